#!/usr/bin/env python3
"""Real-window test of native drops into the web UI layer's demo: a GTK drag source window
(build/webui/webui_drag_source) offers two local paths as text/uri-list, xdotool carries them
onto the demo's drop zone, and the page must list exactly those paths and stay on its page.
Usage: webui_drop_test.py BUILD_DIR (run under xvfb-run)."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdclient import built, drag, main, session, wait_until, window_origin, xdotool  # noqa: E402


def run(build):
    demo = built(build, "webui", "webui_demo")
    source = built(build, "webui", "webui_drag_source")
    tmp = tempfile.mkdtemp(prefix="webui-drop-")
    folder = os.path.join(tmp, "Card \"A\" <&> caf\u00e9")
    os.mkdir(folder)
    single = os.path.join(tmp, "it's a clip #1.mxf")
    open(single, "wb").close()

    stack = contextlib.ExitStack()
    source_proc = None
    try:
        d = stack.enter_context(session(demo))
        wait_until("the drop zone", lambda: d.find("#dropzone"))

        source_proc = subprocess.Popen([source, folder, single])
        sx, sy = window_origin("webui drag source")
        dx, dy = window_origin("webui demo")
        zone = d.script("const r = document.getElementById('dropzone').getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2];")
        tx, ty = dx + int(zone[0]), dy + int(zone[1])

        drag((sx + 60, sy + 40), (tx, ty), d, "#dropzone")
        xdotool("mouseup", "1")

        items = wait_until("the dropped paths", lambda: d.script(
            "return Array.from(document.querySelectorAll('#dropped li'), e => e.textContent);"))
        assert items == [folder, single], items
        cls = d.script("return document.getElementById('dropzone').className;")
        assert cls == "dropzone", cls
        # Still our page: nothing was loaded in its place.
        assert d.script("return document.getElementById('counter') !== null;")
        print("webui drop: ok")
    finally:
        if source_proc:
            source_proc.kill()
            source_proc.wait(timeout=10)
        stack.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("webui drop", run)
