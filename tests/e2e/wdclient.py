"""What the real-window tests share: a plain-HTTP WebKitWebDriver client, a session that
starts the program under test, waiting, and xdotool for the window itself."""
import base64
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
STEP_TIMEOUT = 30  # seconds for any single wait
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def built(build, *parts):
    """The absolute path of a binary of the build; fails the test when it is not built."""
    path = os.path.abspath(os.path.join(build, *parts))
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{path} is not built")
    return path


def quillo_env(tmp):
    """The environment for a Quillo under test: its own home and memory database in `tmp`."""
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                QUILLO_MEMORY_DB=os.path.join(tmp, "quillo.db"))


def writable_copy(src, dst):
    # The fixtures are read-only; the copies must be renamable and removable.
    shutil.copytree(src, dst)
    os.chmod(dst, 0o755)
    for name in os.listdir(dst):
        os.chmod(os.path.join(dst, name), 0o644)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=STEP_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with NO_PROXY.open(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def find(self, css):
        return self.s("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.s("POST", f"/element/{self.find(css)}/click", {})

    def text(self, el):
        return self.s("GET", f"/element/{el}/text")

    def script(self, js, *args):
        return self.s("POST", "/execute/sync", {"script": js, "args": list(args)})

    def texts(self, css):
        return self.script("return Array.from(document.querySelectorAll(arguments[0]),"
                           " e => e.textContent);", css)

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))


def wait_until(what, check, timeout=STEP_TIMEOUT):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = check()
            if last:
                return last
        except (RuntimeError, OSError) as e:
            last = e
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


@contextlib.contextmanager
def session(binary, env=None, args=(), cwd=None):
    """Starts WebKitWebDriver, which starts `binary --automation ARGS...` in `cwd`; yields the
    Driver and always ends the session and the driver. The driver's output is shown on
    failure."""
    port = free_port()
    log = tempfile.TemporaryFile()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=log,
                                   stderr=subprocess.STDOUT, env=env, cwd=cwd)
    d = Driver(port)
    ok = False
    try:
        wait_until("WebKitWebDriver", lambda: d.call("GET", "/status", timeout=2))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]}}}}
        d.session = d.call("POST", "/session", caps, timeout=60)["sessionId"]
        yield d
        ok = True
    finally:
        if d.session:
            try:
                d.call("DELETE", f"/session/{d.session}", timeout=10)
            except Exception:
                pass
        driver_proc.kill()
        driver_proc.wait(timeout=10)
        log.seek(0)
        tail = log.read()[-2000:].decode(errors="replace")
        if not ok and tail.strip():
            print("WebKitWebDriver output (tail):\n" + tail)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True, timeout=20).stdout


def find_window(pattern):
    """The first visible window whose name matches the regular expression, or None."""
    try:
        return xdotool("search", "--onlyvisible", "--name", pattern).split()[0]
    except (subprocess.CalledProcessError, IndexError):
        return None


def geometry(wid):
    vals = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell",
                                                        wid).split())
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def window_origin(pattern):
    wid = wait_until(f"window {pattern!r}", lambda: find_window(pattern))
    x, y, _, _ = geometry(wid)
    return x, y


def drag(start, target, d, zone_css):
    """Presses at `start`, carries the pointer in steps to `target` (screen points) and waits
    until the page styles the drop zone as dragged over; the caller releases the button."""
    sx, sy = start
    tx, ty = target
    xdotool("mousemove", sx, sy)
    time.sleep(0.3)
    xdotool("mousedown", "1")
    for i in range(1, 11):  # a drag needs motion before it starts, and motion to land
        xdotool("mousemove", sx + (tx - sx) * i // 10, sy + (ty - sy) * i // 10)
        time.sleep(0.1)
    wait_until("the dragging style",
               lambda: "dragging" in d.script(
                   "return document.querySelector(arguments[0]).className;", zone_css))


def main(label, run):
    """The scripts' entry: `SCRIPT BUILD_DIR`; a failed check exits non-zero with its text."""
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} BUILD_DIR")
    try:
        run(sys.argv[1])
    except AssertionError as e:
        sys.exit(f"{label}: FAILED: {e}")
