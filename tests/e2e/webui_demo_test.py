#!/usr/bin/env python3
"""Real-window test of the web UI layer's demo: drives build/webui/webui_demo through
WebKitWebDriver over plain HTTP. Usage: webui_demo_test.py BUILD_DIR (run under xvfb-run)."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdclient import main, session, wait_until  # noqa: E402


def run(build):
    binary = os.path.abspath(os.path.join(build, "webui", "webui_demo"))
    if not os.access(binary, os.X_OK):
        raise AssertionError(f"{binary} is not built")
    with session(binary) as d:

        counter = wait_until("the counter button", lambda: d.find("#counter"))
        assert d.text(counter) == "Clicked 0 times", d.text(counter)
        for n in (1, 2, 3):
            d.s("POST", f"/element/{counter}/click", {})
            wait_until(f"count {n}", lambda: d.text(d.find("#counter")) == f"Clicked {n} times")

        # Typing updates the mirror; the patch leaves the focused field's caret where it was.
        field = d.find("#name")
        d.s("POST", f"/element/{field}/value", {"text": "ab<&\"c"})
        wait_until("the echo", lambda: d.text(d.find("#echo")) == "ab<&\"c")
        d.script("const f = document.getElementById('name'); f.focus(); f.setSelectionRange(1, 2);")
        d.s("POST", f"/element/{counter}/click", {})  # a render that does not touch the field
        wait_until("count 4", lambda: d.text(d.find("#counter")) == "Clicked 4 times")
        sel = d.script("const f = document.getElementById('name');"
                       "return [f.value, f.selectionStart, f.selectionEnd];")
        assert sel == ["ab<&\"c", 1, 2], sel

        # Typing on while the native side renders an older keystroke: its echo must not undo
        # the newer text or move the caret. The script blocks the page long enough for the
        # first render to come back before the second keystroke is reported.
        d.script(
            "const f = document.getElementById('name'); f.focus();"
            "f.value = 'q1'; f.setSelectionRange(2, 2);"
            "f.dispatchEvent(new Event('input', {bubbles: true}));"
            "const until = Date.now() + 400; while (Date.now() < until) {}"
            "f.value = 'q12'; f.setSelectionRange(3, 3);"
            "f.dispatchEvent(new Event('input', {bubbles: true}));")
        wait_until("the echo of q12", lambda: d.text(d.find("#echo")) == "q12")
        time.sleep(0.3)  # let any late patch land
        caret = d.script("const f = document.getElementById('name');"
                         "return [f.value, f.selectionStart, f.selectionEnd];")
        assert caret == ["q12", 3, 3], caret

        # A field whose model rewrites the text: the new value lands while it has focus, and the
        # caret stays where the user typed.
        upper = d.find("#upper")
        d.s("POST", f"/element/{upper}/value", {"text": "abc"})
        wait_until("upper case", lambda: d.script(
            "return document.getElementById('upper').value;") == "ABC")
        d.script("const f = document.getElementById('upper'); f.setSelectionRange(1, 1);")
        d.s("POST", f"/element/{upper}/value", {"text": "x"})
        wait_until("the rewritten value", lambda: d.script(
            "return document.getElementById('upper').value;") == "AXBC")
        caret = d.script("const f = document.getElementById('upper');"
                         "return [document.activeElement === f, f.selectionStart, f.selectionEnd];")
        assert caret == [True, 2, 2], caret

        # A click stopped at the inner button never reaches the card's own handler.
        d.s("POST", f"/element/{d.find('#card-remove')}/click", {})
        wait_until("the button's click", lambda: d.text(d.find("#card-state")) == "button clicked")
        time.sleep(0.3)
        assert d.text(d.find("#card-state")) == "button clicked"
        d.s("POST", f"/element/{d.find('#card-state')}/click", {})
        wait_until("the card's click", lambda: d.text(d.find("#card-state")) == "card clicked")

        # Background work reports through the channel.
        d.s("POST", f"/element/{d.find('#work')}/click", {})
        wait_until("the worker", lambda: d.text(d.find("#progress")) == "done")

        # The page cannot fetch anything remote or leave itself.
        blocked = d.script("try { const x = new XMLHttpRequest();"
                           " x.open('GET', 'http://127.0.0.1:1/', false); x.send(); return 'sent'; }"
                           " catch (e) { return 'blocked'; }")
        assert blocked == "blocked", blocked

        out = os.path.join(build, "webui_demo.png")
        d.screenshot(out)
        print(f"webui demo: ok, screenshot {out}")

if __name__ == "__main__":
    main("webui demo", run)
