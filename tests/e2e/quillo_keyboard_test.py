#!/usr/bin/env python3
"""Real-window test that every dialog answers the keyboard, with real key presses (xdotool):
the '/' dialog opens on OK with the choice in force selected, Enter confirms the shown choice,
the arrow keys move the side, and two quick Enters after a click on OK never answer the next
name with another side; the rename-history dialog driven by keys alone rolls back to a middle
point, and Escape keeps the current names.
Usage: quillo_keyboard_test.py BUILD_DIR (under xvfb-run)."""
import json
import os
import sys
import tempfile
import shutil
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillo_window_test import FIXTURES, TITLE, screenshot, select_job  # noqa: E402
from wdclient import (built, find_window, geometry, main, quillo_env, session,  # noqa: E402
                      wait_until, writable_copy, xdotool)

SLASH_TITLE = "'/' found in package name"
HISTORY_TITLE = "Quillo rename history found"


def key(*names):
    xdotool("key", "--delay", "40", *names)
    time.sleep(0.3)  # the page hears the key, the program answers, the page redraws


def active(d):
    """What has the focus: its text, its role and whether it is checked."""
    return d.script("const a = document.activeElement;"
                    "return a ? [a.textContent, a.getAttribute('role'),"
                    "  a.getAttribute('aria-checked')] : null;")


def slash_state(d):
    """The open '/' dialog: its name and the label of the chosen side, or None."""
    if d.texts(".modal-title") != [SLASH_TITLE]:
        return None
    return d.script("return [document.querySelector('.modal .modal-sub').textContent,"
                    " document.querySelector('.slash-option.selected .btn.option').textContent];")


def wait_slash(d, name):
    return wait_until(f"the '/' dialog for {name}",
                      lambda: (lambda s: s if s and s[0] == name else None)(slash_state(d)))


def wait_focus(d, text):
    return wait_until(f"the focus on {text!r}",
                      lambda: (lambda a: a if a and a[0] == text else None)(active(d)))


def click_at(d, wid, css, text):
    x, y = d.script(
        "const b = [...document.querySelectorAll(arguments[0])]"
        "  .find(e => e.textContent === arguments[1]);"
        "const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
        css, text)
    wx, wy, _, _ = geometry(wid)
    xdotool("mousemove", wx + int(x), wy + int(y))
    time.sleep(0.2)
    xdotool("click", "1")


def names_by_package(d):
    return d.script(
        "const out = {};"
        "for (const c of document.querySelectorAll('.group-card')) {"
        "  out[c.querySelector('.package-name').textContent] ="
        "    Array.from(c.querySelectorAll('.new-name'), e => e.textContent).sort(); }"
        "return out;")


def check_slash_keys(d, wid, card):
    names = ["PRJ_A001_0115_10h20m30s-2 / A001", "PRJ_A001_0116_10h24m02s-1 / A001",
             "PRJ_A001_0117_10h31m15s-1 / A001C017.MXF", "SHOW-EP12-C1 / SHOW-EP12"]
    # The dialog opens on OK, the choice in force (Combine, the default) selected.
    assert wait_slash(d, names[0])[1] == "Combine"
    wait_focus(d, "OK")
    screenshot(d, os.path.join(BUILD, "quillo_keyboard_slash.png"))
    key("Return")
    assert wait_slash(d, names[1])[1] == "Combine"
    wait_focus(d, "OK")
    # Back to the sides: the chosen one has the focus; an arrow moves the choice.
    key("shift+Tab")
    assert active(d) == ["Combine", "radio", "true"], active(d)
    key("Up")
    assert active(d) == ["Take Right", "radio", "true"], active(d)
    assert slash_state(d) == [names[1], "Take Right"], slash_state(d)
    key("Up", "Up")
    assert active(d) == ["Combine", "radio", "true"], "the arrows wrap around"
    key("Down")
    assert active(d) == ["Take Left", "radio", "true"], active(d)
    key("Down")
    screenshot(d, os.path.join(BUILD, "quillo_keyboard_slash_radio.png"))
    # Enter on a side confirms the side shown.
    key("Return")
    assert wait_slash(d, names[2])[1] == "Take Right"
    wait_focus(d, "OK")
    # A click on OK, then two quick Enters: whatever they answer, it is the side shown.
    click_at(d, wid, ".modal-actions .btn", "OK")
    xdotool("key", "--delay", "30", "Return", "Return")
    time.sleep(1.0)
    state = slash_state(d)
    if state is not None:
        assert state == [names[3], "Take Right"], state
        wait_focus(d, "OK")
        key("Return")
    wait_until("the '/' dialogs closed", lambda: slash_state(d) is None)
    select_job(d, "card_A")
    shown = wait_until("card_A's names", lambda: (lambda n: n if len(n) == 4 else None)(
        names_by_package(d)))
    expected = {
        names[0]: "PRJ_A001_0115_10h20m30s-2 - A001",
        names[1]: "A001",
        names[2]: "A001C017.MXF",
        names[3]: "SHOW-EP12",
    }
    for package, stem in expected.items():
        assert shown[package] == [f"{stem}_Lo_{t}.mxf" for t in ("A01", "A02", "V01")], \
            (package, shown[package])


def write_runs(folder, runs):
    history = [{"created_utc": when, "operation": "move",
                "entries": [{"original_path": os.path.join(folder, old),
                             "new_path": os.path.join(folder, new), "status": "Done"}]}
               for when, old, new in runs]
    with open(os.path.join(folder, "rollback.quillo"), "w") as f:
        json.dump({"runs": history}, f)


def history_folder(tmp, name):
    """A folder renamed three times: a.mxf -> b.mxf -> c.mxf -> d.mxf."""
    folder = os.path.join(tmp, name)
    os.mkdir(folder)
    with open(os.path.join(folder, "d.mxf"), "w") as f:
        f.write("x")
    write_runs(folder, [("2025-01-15T10:00:00Z", "a.mxf", "b.mxf"),
                        ("2025-01-16T10:00:00Z", "b.mxf", "c.mxf"),
                        ("2025-01-17T10:00:00Z", "c.mxf", "d.mxf")])
    return folder


def media(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".mxf"))


def point_labels(d):
    return d.script("return Array.from(document.querySelectorAll('.rollback-point'), p =>"
                    " [p.querySelector('.rollback-point-label').textContent,"
                    "  p.closest('[role=radio]').getAttribute('aria-checked')]);")


def check_history_keys(d, first, second):
    wait_until("the history dialog", lambda: d.texts(".rollback-folder-dir") == [first])
    # Opens on Roll Back, with the oldest point chosen (newest is listed first).
    wait_focus(d, "Roll Back")
    assert [c for _, c in point_labels(d)] == ["false", "false", "true", "false"], point_labels(d)
    key("shift+Tab")
    assert active(d)[0] == "Continue", active(d)
    key("shift+Tab")
    assert active(d)[1:] == ["radio", "true"], active(d)
    key("Up")
    assert [c for _, c in point_labels(d)] == ["false", "true", "false", "false"], point_labels(d)
    screenshot(d, os.path.join(BUILD, "quillo_keyboard_history.png"))
    key("Return")
    # Undoing the last two runs brings back the name from before the middle one.
    wait_until("the middle point restored", lambda: media(first) == ["b.mxf"])
    # The second job's dialog: Escape keeps its names.
    wait_until("the second history dialog", lambda: d.texts(".rollback-folder-dir") == [second])
    wait_focus(d, "Roll Back")
    key("Escape")
    wait_until("the history dialogs closed", lambda: HISTORY_TITLE not in d.texts(".modal-title"))
    time.sleep(1.0)
    assert media(second) == ["d.mxf"], media(second)


def run(build):
    global BUILD
    BUILD = build
    binary = built(build, "ui", "quillo")
    tmp = tempfile.mkdtemp(prefix="quillo-keyboard-")
    env = quillo_env(tmp)
    try:
        card = os.path.join(tmp, "card_A")
        writable_copy(os.path.join(FIXTURES, "mxf", "card_A"), card)
        with session(binary, env, args=[card]) as d:
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            xdotool("windowfocus", "--sync", wid)
            check_slash_keys(d, wid, card)
        first, second = history_folder(tmp, "H1"), history_folder(tmp, "H2")
        with session(binary, env, args=[first, second]) as d:
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            xdotool("windowfocus", "--sync", wid)
            check_history_keys(d, first, second)
        print("quillo keyboard: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo keyboard", run)
