#!/usr/bin/env python3
"""Real-window test of the native folder picker of the web UI layer's demo: clicking the drop
zone opens the picker; cancelling adds nothing, choosing a folder delivers its path to the
page. Usage: webui_picker_test.py BUILD_DIR (run under xvfb-run)."""
import contextlib
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdclient import (find_window, main, session, wait_until, window_origin,  # noqa: E402
                      xdotool)

PICKER = "^webui_demo$"  # an untitled picker is named after the program


def dropped(d):
    return d.script(
        "return Array.from(document.querySelectorAll('#dropped li'), e => e.textContent);")


def open_picker(d):
    d.s("POST", f"/element/{d.find('#dropzone')}/click", {})
    wid = wait_until("the folder picker", lambda: find_window(PICKER))
    xdotool("windowfocus", "--sync", wid)
    time.sleep(0.5)
    return wid


def run(build):
    demo = os.path.abspath(os.path.join(build, "webui", "webui_demo"))
    if not os.access(demo, os.X_OK):
        raise AssertionError(f"{demo} is not built")
    tmp = tempfile.mkdtemp(prefix="webui-picker-")
    folder = os.path.join(tmp, "Reel 7 & <co>")
    os.mkdir(folder)
    stack = contextlib.ExitStack()
    try:
        d = stack.enter_context(session(demo))
        wait_until("the drop zone", lambda: d.find("#dropzone"))

        open_picker(d)
        xdotool("key", "Escape")
        wait_until("the picker to close", lambda: find_window(PICKER) is None)
        time.sleep(0.3)
        assert dropped(d) == [], dropped(d)

        open_picker(d)
        px, py = window_origin(PICKER)
        xdotool("mousemove", px + 57, py + 59, "click", "1")  # "Home" in the side bar
        time.sleep(0.5)
        xdotool("key", "ctrl+l")
        time.sleep(0.3)
        xdotool("type", "--delay", "20", folder)
        time.sleep(0.5)
        xdotool("key", "Return")
        items = wait_until("the chosen folder", lambda: dropped(d))
        assert items == [folder], items
        print("webui picker: ok")
    finally:
        stack.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("webui picker", run)
