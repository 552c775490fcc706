#!/usr/bin/env python3
"""Real-window test that the Quillo window tells the truth: Tab stays in an open dialog and
Enter creates a project; a double click (and clicks sent before the page updated) answers only
the history dialog it was drawn for; a rollback result with a failure stays on the job after
the analysis that follows; Process refused because a target appeared says why; a run with a
failed item is "Done with errors"; rolling back a copy run says it deletes and asks twice; a
failed page patch redraws the page; a file taken away after the analysis leaves its package
whole and "Retry failed" finishes the run once it is back.
Usage: quillo_truth_test.py BUILD_DIR (under xvfb-run)."""
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillo_window_test import (FIXTURES, TITLE, close_open_dialogs,  # noqa: E402
                                drop_folders, job_chip, looked_at_reason, process_reason,
                                rename_rows, screenshot, select_job, writable_copy)
from wdclient import find_window, geometry, main, session, wait_until, xdotool  # noqa: E402

TAB = "\ue004"
ENTER = "\ue007"


def write_history(folder, operation, pairs):
    runs = [{"created_utc": "2025-01-15T10:20:30Z", "operation": operation,
             "entries": [{"original_path": o, "new_path": n, "status": "Done"}
                         for o, n in pairs]}]
    with open(os.path.join(folder, "rollback.quillo"), "w") as f:
        json.dump({"runs": runs}, f)


def touch(path, text="x"):
    with open(path, "w") as f:
        f.write(text)


def active_in_dialog(d):
    return d.script("const a = document.activeElement;"
                    "return !!a && a !== document.body && !!a.closest('[aria-modal=\"true\"]');")


def send_keys(d, keys):
    active = d.s("GET", "/element/active")
    el = active["element-6066-11e4-a52e-4f735466cecf"]
    d.s("POST", f"/element/{el}/value", {"text": keys})


def check_focus_trap_and_enter(d):
    d.click(".project-display")
    wait_until("the project dialog", lambda: d.texts(".modal-title") == ["Project"])
    wait_until("the focus in the dialog", lambda: active_in_dialog(d))
    for i in range(12):
        send_keys(d, TAB)
        assert active_in_dialog(d), f"Tab {i + 1} left the dialog"
    d.s("POST", f"/element/{d.find('.project-new input')}/value", {"text": "Show T"})
    wait_until("Create enabled", lambda: d.s(
        "GET", f"/element/{d.find('.project-new .btn.primary')}/enabled") is True)
    time.sleep(0.5)  # the keystrokes' events reach the program before the Enter
    d.s("POST", f"/element/{d.find('.project-new input')}/value", {"text": ENTER})
    wait_until("the dialog closed by Enter", lambda: d.texts(".modal-title") == [])
    assert d.texts(".project-display")[0].startswith("Show T"), d.texts(".project-display")


def history_folders(tmp):
    """Three folders, each renamed once before; the first also lost one renamed file, so its
    rollback restores one entry and fails the other."""
    dirs = []
    for i in range(3):
        f = os.path.join(tmp, f"H{i}")
        os.mkdir(f)
        touch(os.path.join(f, "new.mxf"))
        pairs = [(os.path.join(f, "old.mxf"), os.path.join(f, "new.mxf"))]
        if i == 0:
            pairs.append((os.path.join(f, "old2.mxf"), os.path.join(f, "new2.mxf")))
        write_history(f, "move", pairs)
        dirs.append(f)
    return dirs


def dialog_folder(d):
    return d.texts(".rollback-folder-dir")


def real_double_click(d, wid, css_text):
    x, y = d.script(
        "const b = [...document.querySelectorAll('.modal-actions .btn')]"
        "  .find(e => e.textContent === arguments[0]);"
        "const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
        css_text)
    wx, wy, _, _ = geometry(wid)
    xdotool("mousemove", wx + int(x), wy + int(y))
    time.sleep(0.2)
    xdotool("click", "--repeat", "2", "--delay", "60", "1")


def check_double_clicks(d, build, wid, tmp):
    h = history_folders(tmp)
    drop_folders(d, build, wid, h)
    wait_until("the first history dialog", lambda: dialog_folder(d) == [h[0]])
    # Two clicks in one turn of the page: both reach the program before it draws the next
    # dialog, and the button's node is kept for later.
    d.script("const b = [...document.querySelectorAll('.modal-actions .btn')]"
             "  .find(e => e.textContent === 'Roll Back');"
             "window.__oldRollBack = b; b.click(); b.click();")
    wait_until("the second history dialog", lambda: dialog_folder(d) == [h[1]])
    # A click on the first dialog's button node, now gone from the page.
    d.script("window.__oldRollBack.click();")
    time.sleep(1.0)
    assert dialog_folder(d) == [h[1]], dialog_folder(d)
    assert os.path.exists(os.path.join(h[1], "new.mxf")), "the second folder was rolled back"
    # A real double click on the second dialog's Roll Back: the second click meets the third
    # dialog's buttons, not a rollback of the third folder.
    real_double_click(d, wid, "Roll Back")
    wait_until("the third history dialog", lambda: dialog_folder(d) == [h[2]])
    wait_until("the second folder rolled back",
               lambda: os.path.exists(os.path.join(h[1], "old.mxf")))
    time.sleep(1.0)
    assert dialog_folder(d) == [h[2]], dialog_folder(d)
    assert os.path.exists(os.path.join(h[2], "new.mxf")), "the third folder was rolled back"
    d.script("[...document.querySelectorAll('.modal-actions .btn')]"
             "  .find(e => e.textContent === 'Continue').click();")
    wait_until("the history dialogs closed",
               lambda: "Quillo rename history found" not in d.texts(".modal-title"))
    assert os.path.exists(os.path.join(h[0], "old.mxf"))
    assert os.path.exists(os.path.join(h[2], "new.mxf"))
    return h


def check_rollback_result_stays(d, h):
    # The first folder's rollback failed for one entry; its analysis has run since.
    wait_until("H0 analysed", lambda: job_chip(d, "H0") == "Ready")
    outcome = d.script(
        "for (const c of document.querySelectorAll('.job-card.selectable'))"
        "  if (c.querySelector('.job-title').textContent.endsWith('H0')) {"
        "    const o = c.querySelector('.job-outcome'); return o && [o.className, o.textContent];"
        "  }"
        "return null;")
    assert outcome == ["job-outcome partial", "Rollback complete: 1 restored, 1 failed"], outcome
    select_job(d, "H0")
    banner = wait_until("the outcome banner", lambda: d.texts(".outcome-banner"))
    assert "Rollback complete: 1 restored, 1 failed" in banner[0], banner
    assert os.path.join(h[0], "new2.mxf") in banner[0], banner


def check_refused_process(d, build, reel):
    select_job(d, os.path.basename(reel))
    rows = wait_until("the reel's rows", lambda: (lambda r: r if len(r) == 6 else None)(
        rename_rows(d)))
    assert looked_at_reason(d) == [False, None], process_reason(d)
    plan_line = d.texts(".action-bar .process-plan")
    assert plan_line == ["Rename 6 files in place"], plan_line
    before = sorted(os.listdir(reel))
    # A target appears after the view was drawn; Process is pressed at once.
    taken = os.path.join(reel, rows[0][1])
    touch(taken, "someone else's file")
    d.click(".action-bar .btn.primary")
    wait_until("the conflict listed", lambda: any(
        "target exists: " + taken in t for t in d.texts(".banner.amber li")))
    assert process_reason(d) == [True, "naming conflicts must be resolved"], process_reason(d)
    assert job_chip(d, os.path.basename(reel)) == "Ready"
    assert sorted(os.listdir(reel)) == sorted(before + [rows[0][1]])
    screenshot(d, os.path.join(build, "quillo_refused.png"))
    os.remove(taken)
    # The folder changed again: the view looks again by itself.
    wait_until("the conflict gone", lambda: process_reason(d) == [False, None])
    return rows


def check_partial_run(d, build, reel, rows, aside):
    name = os.path.basename(reel)
    # One file of the last package is taken away after the analysis: that package is left
    # whole, with its reason, and the other one is renamed.
    gone = rows[-1][0]
    package = gone.split(".")[0]
    shutil.move(os.path.join(reel, gone), os.path.join(aside, gone))
    d.click(".action-bar .btn.primary")
    wait_until("the run finished", lambda: job_chip(d, name) == "Done with errors", timeout=60)
    card = d.script("const c = document.querySelector("
                    "  '.columns > .column:last-child .job-card:not(.history-section)');"
                    "return [c.className, c.querySelector('.chip').textContent,"
                    "  c.querySelector('.summary-line').textContent];")
    assert card[0].split()[:2] == ["job-card", "partial"], card
    assert card[1] == "Done with errors" and card[2] == "3 succeeded · 3 failed", card
    colour = d.script("return getComputedStyle(document.querySelector("
                      "'.columns > .column:last-child .job-card .chip')).color;")
    done = d.script("const e = document.createElement('span'); e.className = 'chip done';"
                    "document.body.appendChild(e); const c = getComputedStyle(e).color;"
                    "e.remove(); return c;")
    assert colour != done, ("partial looks like done", colour)
    banner = d.texts(".outcome-banner")
    assert banner and banner[0].startswith("Renamed 3 files in place · 3 failed"), banner
    on_disk = set(os.listdir(reel))
    for old, new, _ in rows:
        if old.startswith(package + "."):
            assert (old in on_disk) == (old != gone) and new not in on_disk, (old, on_disk)
        else:
            assert new in on_disk and old not in on_disk, (old, on_disk)
    failures = d.texts(".columns > .column:last-child .result-row .path")
    assert sum("package left as it is" in f and "gone since the analysis" in f
               for f in failures) == 3, failures
    # The job is analysed again: the renamed files by their new names, the two left ones to
    # be processed at once.
    wait_until("the job analysed again", lambda: (lambda m: m.count("✓") == 3 and
                                                  m.count("✗") == 2)(d.texts(".rename-row .arrow")))
    wait_until("Process back", lambda: process_reason(d)[0] is False)
    d.click(".history-section .collapse-toggle")
    entries = wait_until("the history entries", lambda: d.script(
        "return Array.from(document.querySelectorAll('.history-entry-main'),"
        "  e => [e.querySelector('.path').textContent, e.querySelector('.chip').textContent]);"))
    # The run just made, and the three folders of the history dialogs with what became of them.
    assert sorted(entries) == [["H0", "Rolled back with errors"], ["H1", "Rolled back"],
                               ["H2", "Done"], ["reel", "Done with errors"]], entries
    screenshot(d, os.path.join(build, "quillo_partial.png"))
    d.click(".history-section .collapse-toggle")


def check_retry_failed(d, build, reel, rows, aside):
    name = os.path.basename(reel)
    gone = rows[-1][0]
    package = gone.split(".")[0]
    # The missing file is back; "Retry failed" looks again and selects its package.
    shutil.move(os.path.join(aside, gone), os.path.join(reel, gone))
    d.click(".columns > .column:last-child .job-card .retry-failed")
    selected = wait_until("the failed package selected", lambda: (
        lambda s: s if len(s) == 1 else None)(d.texts(".group-card.selected .package-name")))
    assert package in selected[0] or selected[0] in package, (selected, package)
    wait_until("Process ready", lambda: process_reason(d) == [False, None])
    plan_line = d.texts(".action-bar .process-plan")
    assert plan_line == ["Rename 3 files in place"], plan_line
    screenshot(d, os.path.join(build, "quillo_retry.png"))
    d.click(".action-bar .btn.primary")
    wait_until("the retry done", lambda: job_chip(d, name) == "Done", timeout=60)
    media = sorted(n for n in os.listdir(reel) if n.endswith(".mxf"))
    assert media == sorted(new for _, new, _ in rows), media
    summary = d.texts(".columns > .column:last-child .job-card .summary-line")
    assert summary and summary[0] == "3 succeeded · 0 failed", summary


def check_copy_rollback_asks(d, build, wid, tmp):
    src = os.path.join(tmp, "card")
    dest = os.path.join(tmp, "delivery")
    os.mkdir(src)
    os.mkdir(dest)
    touch(os.path.join(src, "A001.mxf"), "media")
    touch(os.path.join(dest, "A001_copy.mxf"), "media")
    write_history(dest, "copy", [(os.path.join(src, "A001.mxf"),
                                  os.path.join(dest, "A001_copy.mxf"))])
    drop_folders(d, build, wid, [dest])
    wait_until("the history dialog", lambda: dialog_folder(d) == [dest])
    sub = d.texts(".rollback-point-sub")[0]
    assert sub == f"Deletes 1 copy in this folder; the originals in {src} stay", sub
    screenshot(d, os.path.join(build, "quillo_copy_history.png"))
    real_double_click(d, wid, "Roll Back")
    wait_until("the confirmation", lambda: d.texts(".modal-title") == ["Delete the copies?"])
    time.sleep(1.0)
    assert os.path.exists(os.path.join(dest, "A001_copy.mxf")), "deleted without asking twice"
    screenshot(d, os.path.join(build, "quillo_copy_confirm.png"))
    d.script("[...document.querySelectorAll('.modal-actions .btn')]"
             "  .find(e => e.textContent === 'Delete 1 copy').click();")
    wait_until("the copy deleted", lambda: not os.path.exists(os.path.join(dest, "A001_copy.mxf")))
    assert os.path.exists(os.path.join(src, "A001.mxf")), "the original is gone"


def check_failed_patch_redraws(d):
    d.script("document.querySelector('.app').setAttribute('data-stale', '1');")
    # A patch naming a node the page does not have fails as a real one would.
    d.script("window.__webui.apply([['x', 987654321, 'nothing']]);")
    wait_until("the page drawn again", lambda: d.script(
        "const a = document.querySelector('.app');"
        "return a !== null && !a.hasAttribute('data-stale');"))
    # And it still answers.
    d.click(".project-display")
    wait_until("the project dialog", lambda: d.texts(".modal-title") == ["Project"])
    d.click(".modal-actions .btn.danger")
    wait_until("closed", lambda: d.texts(".modal-title") == [])


def screenshots_at_sizes(d, build, wid):
    select_job(d, "reel")
    for w, h in ((1440, 900), (1100, 700)):
        xdotool("windowsize", wid, w, h)
        wait_until(f"the page at {w}x{h}", lambda: d.script(
            "return [window.innerWidth, window.innerHeight];") == [w, h])
        time.sleep(0.5)
        # At the smallest size names are cut in the middle, keeping their endings, and the
        # badges keep their whole text.
        clipped = d.script(
            "return Array.from(document.querySelectorAll('.res-badge')).filter(b => {"
            "  const r = b.getBoundingClientRect();"
            "  const c = b.closest('.group-card').getBoundingClientRect();"
            "  return b.scrollWidth > b.clientWidth + 1 || r.right > c.right + 0.5;"
            "}).length;")
        assert clipped == 0, f"{clipped} badges clipped at {w}x{h}"
        screenshot(d, os.path.join(build, f"quillo_{w}x{h}.png"))
    xdotool("windowsize", wid, 1440, 900)


def run(build):
    binary = os.path.abspath(os.path.join(build, "ui", "quillo"))
    if not os.access(binary, os.X_OK):
        raise AssertionError(f"{binary} is not built")
    tmp = tempfile.mkdtemp(prefix="quillo-truth-")
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QUILLO_MEMORY_DB=os.path.join(tmp, "quillo.db"))
    try:
        with session(binary, env) as d:
            wait_until("the page",
                       lambda: d.script("return document.querySelector('.app') !== null;"))
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            check_focus_trap_and_enter(d)
            h = check_double_clicks(d, build, wid, tmp)
            check_rollback_result_stays(d, h)
            reel = os.path.join(tmp, "reel")
            writable_copy(os.path.join(FIXTURES, "mxf", "reel_HiRes"), reel)
            drop_folders(d, build, wid, [reel])
            wait_until("the reel ready", lambda: job_chip(d, "reel") == "Ready")
            close_open_dialogs(d)
            rows = check_refused_process(d, build, reel)
            aside = os.path.join(tmp, "aside")
            os.mkdir(aside)
            check_partial_run(d, build, reel, rows, aside)
            check_retry_failed(d, build, reel, rows, aside)
            check_copy_rollback_asks(d, build, wid, tmp)
            screenshots_at_sizes(d, build, wid)
            check_failed_patch_redraws(d)
            print("quillo truth: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo truth", run)
