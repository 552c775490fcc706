#!/usr/bin/env python3
"""Real-window test that names can be told apart: file names of one clip that share a long
start and end still show the part that differs at 1440x900 and 1100x700, the full name is the
tooltip, a control character in a name shows as its visible symbol, and the conflict banner
says how a duplicate target is resolved. Usage: quillo_names_test.py BUILD_DIR (xvfb-run)."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillo_window_test import FIXTURES, TITLE, screenshot  # noqa: E402
from wdclient import (built, find_window, main, quillo_env, session, wait_until,  # noqa: E402
                      xdotool)

START = "SHOWNAME_EPISODE_101_SCENE_14_CAMERA_A_"
END = "_INTERVIEW_WIDE_SHOT_RECORDED_ON_LOCATION_2026.mxf"


def long_named_copy(tmp):
    """One clip's files (its picture twice) under names that differ only in their middle, and
    one clip whose names hold a tab and a line break."""
    folder = os.path.join(tmp, "long_names")
    os.mkdir(folder)
    reel = os.path.join(FIXTURES, "mxf", "reel_HiRes")
    for name in sorted(os.listdir(reel)):
        if not name.endswith(".mxf"):
            continue
        clip, track = name.split(".")[0], name.split(".")[1]
        if clip.endswith("TK03"):
            shutil.copy(os.path.join(reel, name), os.path.join(folder, f"{START}{track}{END}"))
            if track == "V01":  # a second copy of the picture: both want one new name
                shutil.copy(os.path.join(reel, name),
                            os.path.join(folder, f"{START}{track}b{END}"))
        elif clip.endswith("TK04"):
            shutil.copy(os.path.join(reel, name), os.path.join(folder, f"TK04\tTAKE\n.{track}.mxf"))
    os.chmod(folder, 0o755)
    return folder


def old_names(d):
    """Each old name: its text, its tooltip and the text of its kept part with its width."""
    return d.script(
        "return Array.from(document.querySelectorAll('.old-name'), n => {"
        "  const t = n.querySelector('.tail');"
        "  return [n.textContent, n.getAttribute('title'), t.textContent,"
        "          t.getBoundingClientRect().width,"
        "          t.getBoundingClientRect().right <= n.getBoundingClientRect().right + 1]; });")


def check_names(d, build, size):
    names = wait_until("seven old names", lambda: (lambda n: n if len(n) == 7 else None)(
        old_names(d)))
    long_ones = [n for n in names if n[0].startswith(START)]
    assert len(long_ones) == 4, names
    for text, title, kept, width, inside in long_ones:
        assert title == text, (title, text)
        # The track is what differs: it is the kept part and on screen.
        assert kept in ("A01", "A02", "V01", "V01b"), (size, kept)
        assert width > 0 and inside, (size, text, width, inside)
    controls = [n[0] for n in names if n[0].startswith("TK04")]
    assert controls and all("\u2409" in t and "\u240a" in t for t in controls), controls
    assert not any("\t" in n[0] or "\n" in n[0] for n in names), names
    screenshot(d, os.path.join(build, f"quillo_names_{size}.png"))


def answer_slash_dialogs(d):
    """Keeps the choice in force for every '/' name the analysis asks about."""
    wait_until("the cards", lambda: d.texts(".group-card .package-name"))
    for _ in range(10):
        time.sleep(0.5)
        if "'/' found in package name" not in d.texts(".modal-title"):
            return
        d.click(".modal-actions .btn.primary")
    raise AssertionError("the '/' dialogs keep coming")


def run(build):
    binary = built(build, "ui", "quillo")
    tmp = tempfile.mkdtemp(prefix="quillo-names-")
    env = quillo_env(tmp)
    try:
        folder = long_named_copy(tmp)
        with session(binary, env, args=[folder]) as d:
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            wait_until("the page at 1440x900", lambda: d.script(
                "return [window.innerWidth, window.innerHeight];") == [1440, 900])
            answer_slash_dialogs(d)
            check_names(d, build, "1440")
            xdotool("windowsize", wid, 1100, 700)
            wait_until("the window at 1100x700", lambda: d.script(
                "return [window.innerWidth, window.innerHeight];") == [1100, 700])
            time.sleep(0.5)
            check_names(d, build, "1100")
            # The two copies of the picture want one name: the banner says what to do.
            hints = d.texts(".conflict-hint")
            assert len(hints) == 1 and hints[0].startswith("Duplicate targets: ") and \
                "use Variables mode with a variable that differs" in hints[0], hints
        print("quillo names: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo names", run)
