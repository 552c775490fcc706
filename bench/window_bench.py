#!/usr/bin/env python3
"""The window under a large drop: starts the Quillo window through WebKitWebDriver, drops one
generated folder of FILES MXF files onto the jobs column with a real native drag (xdotool),
and measures, in the page (performance.now(), so WebDriver's polling adds nothing):

- shown: from the DOM drop event to every package of the job being in the analysis column
  (the virtual list's package count, or the number of group cards where there is no list),
  and `ready`, to the job's chip reading Ready;
- frozen: the longest gap between two ticks of a 5 ms timer in the page (and when it began,
  from the drop), from the drop until
  two seconds after everything was shown (the page could not run script or take input);
- click: the round trip of a click on the History toggle (page event to the program, render,
  patch back), probed every 200 ms from the drop on, and five more once everything is shown;
- select: then a second job of 8 files is dropped beside it, and the round trip of a click on
  each job card in turn, five each (the card selected and the analysis column listing that
  job's packages, from the click event);
- process: last, a press on Process with the large job selected, until the page shows the
  press taken (the button disabled) and until the job's chip reads Processing; the run then
  renames every file in place, and History-toggle clicks probe the window every 200 ms until
  it is done;
- info: `quillo-info` over the same files beforehand (page cache as warm as the window finds
  it), and shown / info;
- memory: the resident set (VmRSS) of the window's process and of its web process, peak
  until the Process press and over the whole run, and at the end, and the proportional set (Pss, shared pages split
  between the processes that map them) at the end.

    bench/window_bench.py BUILD_DIR FILES [FILES...]   (under Xvfb: DISPLAY must be set)

The media sets are made under /tmp with bench/make_media_set.py and removed afterwards.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from wdclient import find_window, session, wait_until  # noqa: E402
from quillo_window_test import TITLE, drop_folders  # noqa: E402
from quillo_large_job_test import remember_slash_choice  # noqa: E402

PROBE = r"""
const b = window.__bench = {drop: null, ready: null, shown: null, gap: 0, gapAt: null, clicks: [],
                            after: [], packages: arguments[0]};
document.addEventListener('drop', () => { if (b.drop === null) b.drop = performance.now(); },
                          true);
function shownCount() {
  const l = document.querySelector('.columns > .column:nth-child(2) .vlist');
  return l ? parseInt(l.dataset.vlist, 10)
           : document.querySelectorAll('.columns > .column:nth-child(2) .group-card').length;
}
let last = performance.now();
setInterval(() => {
  const now = performance.now();
  if (b.drop !== null && (b.shown === null || now < b.shown + 2000)) {
    if (now - last > b.gap) { b.gap = now - last; b.gapAt = last - b.drop; }
  }
  last = now;
  if (b.drop !== null && b.ready === null) {
    const chip = document.querySelector('.job-card.selected .chip');
    if (chip && chip.textContent === 'Ready') b.ready = now;
  }
  if (b.drop !== null && b.shown === null && shownCount() >= b.packages) b.shown = now;
}, 5);
// One click at a time on the History toggle; the answer is its changed tooltip.
let waiting = false;
function click(into) {
  const t = document.querySelector('.history-section .collapse-toggle');
  if (!t || waiting) return;
  waiting = true;
  const was = t.title, t0 = performance.now();
  const check = () => {
    const n = document.querySelector('.history-section .collapse-toggle');
    if (n && n.title !== was) { into.push(performance.now() - t0); waiting = false; return true; }
    return false;
  };
  const obs = new MutationObserver(() => { if (check()) obs.disconnect(); });
  obs.observe(document.querySelector('.columns > .column:last-child'),
              {subtree: true, attributes: true, childList: true});
  t.click();
}
b.clickAfter = () => click(b.after);
b.waiting = () => waiting;
b.runClicks = [];
b.clickRun = () => click(b.runClicks);
// A click on the job card whose title starts with `title` ("JOB:000"); the answer is the card
// selected and the analysis column listing that job's `packages`, patched in together.
// A press on Process with the large job selected: `answer`, until the page shows the press
// taken (the button disabled); `started`, until the job's chip reads Processing (or Done).
b.process = {answer: null, started: null};
b.pressProcess = () => {
  const button = document.querySelector('.action-bar .btn.primary');
  if (!button || button.disabled) return false;
  const t0 = performance.now();
  const check = () => {
    const now = performance.now();
    const bar = document.querySelector('.action-bar .btn.primary');
    if (b.process.answer === null && bar && bar.disabled) b.process.answer = now - t0;
    const chip = document.querySelector('.job-card.selected .chip');
    // A small run may be done before the page ever shows it under way.
    if (b.process.started === null && chip &&
        (chip.textContent.startsWith('Processing') || chip.textContent === 'Done')) {
      b.process.started = now - t0;
      if (b.process.answer === null) b.process.answer = b.process.started;
    }
    return b.process.started !== null;
  };
  const obs = new MutationObserver(() => { if (check()) obs.disconnect(); });
  obs.observe(document.querySelector('.columns'),
              {subtree: true, attributes: true, childList: true, characterData: true});
  button.click();
  return true;
};
b.selects = {};
b.selectJob = (title, packages) => {
  const card = Array.from(document.querySelectorAll('.job-card.selectable'))
                    .find(c => c.querySelector('.job-title').textContent.startsWith(title));
  if (!card || waiting) return false;
  waiting = true;
  const into = b.selects[title] = b.selects[title] || [];
  const t0 = performance.now();
  const check = () => {
    const sel = document.querySelector('.job-card.selected .job-title');
    if (sel && sel.textContent.startsWith(title) && shownCount() === packages) {
      into.push(performance.now() - t0); waiting = false; return true;
    }
    return false;
  };
  const obs = new MutationObserver(() => { if (check()) obs.disconnect(); });
  obs.observe(document.querySelector('.columns'),
              {subtree: true, attributes: true, childList: true, characterData: true});
  card.click();
  return true;
};
setInterval(() => { if (b.drop !== null && b.shown === null) click(b.clicks); }, 200);
"""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    # Shared library pages counted once per process that maps them, not once per process.
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def environ_has(pid, entry):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return entry.encode() in f.read().split(b"\0")
    except OSError:
        return False


def window_tree(db):
    """{"quillo": pid, "web": pid} of this run's window: the quillo process started with this
    run's memory database (other engineers' tests may run windows of their own meanwhile)."""
    out = subprocess.run(["pgrep", "-x", "quillo"], capture_output=True, text=True)
    mine = [int(p) for p in out.stdout.split() if environ_has(int(p), f"QUILLO_MEMORY_DB={db}")]
    if not mine:
        return {}
    app = mine[0]
    tree = {"quillo": app}
    todo = children(app)
    while todo:
        p = todo.pop()
        if comm(p).startswith("WebKitWebProces"):
            tree["web"] = p
        todo += children(p)
    return tree


class MemoryWatch(threading.Thread):
    def __init__(self, db):
        super().__init__(daemon=True)
        self.db = db
        self.peak = {}
        self.stop = False

    def sample(self):
        now = {name: rss_kib(pid) for name, pid in window_tree(self.db).items()}
        for k, v in now.items():
            self.peak[k] = max(self.peak.get(k, 0), v)
        return now

    def run(self):
        while not self.stop:
            self.sample()
            time.sleep(0.2)


def close_dialogs(d):
    for _ in range(10):
        if not d.script("return document.querySelector('.modal-overlay') !== null;"):
            return
        d.script("const b = document.querySelector('.modal-overlay:last-of-type"
                 " .modal-actions .btn.primary'); if (b) b.click();")
        time.sleep(0.3)


def one_run(build, files, tmp):
    # Each run in a folder of its own, so that one call may take the same size twice.
    tmp = tempfile.mkdtemp(prefix=f"run{files}-", dir=tmp)
    folder = os.path.join(tmp, f"set{files}", "MXF")
    subprocess.run([sys.executable, os.path.join(HERE, "make_media_set.py"), folder,
                    str(files), "--holes"], check=True, stdout=subprocess.DEVNULL)
    scan = subprocess.run([os.path.join(build, "tools", "quillo-scan"), folder],
                          capture_output=True, text=True, check=True)
    packages = len(json.loads(scan.stdout)["groups"])
    # The command line reading the same files, as warm as the window will find them.
    t0 = time.monotonic()
    subprocess.run([os.path.join(build, "tools", "quillo-info"), folder],
                   stdout=subprocess.DEVNULL, check=True)
    info_ms = (time.monotonic() - t0) * 1000
    home = os.path.join(tmp, f"home{files}")
    os.makedirs(home)
    db = os.path.join(tmp, f"quillo{files}.db")
    remember_slash_choice(db)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QUILLO_MEMORY_DB=db)
    binary = os.path.abspath(os.path.join(build, "ui", "quillo"))
    watch = MemoryWatch(db)
    with session(binary, env) as d:
        wait_until("the page", lambda: d.script("return document.querySelector('.app') !== null;"))
        wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
        time.sleep(1.0)
        idle = watch.sample()
        watch.start()
        d.script(PROBE, packages)
        drop_folders(d, build, wid, [folder])
        b = wait_until("every package shown",
                       lambda: (lambda v: v if v and v["shown"] is not None else None)(
                           d.script("return window.__bench;")), timeout=600)
        time.sleep(2.5)
        close_dialogs(d)
        for _ in range(5):
            d.script("window.__bench.clickAfter();")
            time.sleep(0.4)
        # A second, small job beside the large one; then clicks back and forth between them.
        small = os.path.join(tmp, f"small{files}", "MXF")
        subprocess.run([sys.executable, os.path.join(HERE, "make_media_set.py"), small, "8"],
                       check=True, stdout=subprocess.DEVNULL)
        small_packages = len(json.loads(subprocess.run(
            [os.path.join(build, "tools", "quillo-scan"), small],
            capture_output=True, text=True, check=True).stdout)["groups"])
        drop_folders(d, build, wid, [small])
        wait_until("the small job ready", lambda: d.script(
            "return Array.from(document.querySelectorAll('.job-card.selectable .chip'))"
            ".filter(c => c.textContent === 'Ready').length;") == 2, timeout=120)
        close_dialogs(d)
        time.sleep(1.0)
        for _ in range(5):
            for title, count in (("JOB:000", packages), ("JOB:001", small_packages)):
                assert d.script(f"return window.__bench.selectJob('{title}', {count});"), title
                wait_until("the click answered", lambda: not d.script(
                    "return window.__bench.waiting();"), timeout=30)
                time.sleep(0.3)
        # Process on the large job, selected once more (kept apart from the five clicks timed
        # above by the title prefix with its space): its files renamed in place.
        assert d.script("return window.__bench.selectJob('JOB:000 ', arguments[0]);", packages)
        wait_until("the large job shown", lambda: not d.script("return window.__bench.waiting();"))
        time.sleep(0.5)
        loaded = {k: round(v / 1024) for k, v in dict(watch.peak).items()}
        assert d.script("return window.__bench.pressProcess();"), "Process is not enabled"
        wait_until("the run started", lambda: d.script(
            "return window.__bench.process.started !== null;"), timeout=60)
        # History-toggle clicks while the run goes on, one at a time.
        deadline = time.time() + 600
        while not d.script("const c = document.querySelector('.job-card.selected .chip');"
                           "return c !== null && c.textContent === 'Done';"):
            assert time.time() < deadline, "the run did not finish"
            d.script("window.__bench.clickRun();")
            time.sleep(0.2)
        b = d.script("return window.__bench;")
        watch.stop = True
        end = watch.sample()
        pss = {name: round(pss_kib(pid) / 1024) for name, pid in window_tree(db).items()}
        nodes = d.script("return document.getElementsByTagName('*').length;")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    shutil.rmtree(os.path.join(tmp, f"small{files}"), ignore_errors=True)
    ms = lambda v: None if v is None else round(v, 0)  # noqa: E731

    def spread(xs):
        xs = sorted(xs)
        if not xs:
            return None
        return {"n": len(xs), "median": round(xs[len(xs) // 2]),
                "p95": round(xs[min(len(xs) - 1, int(len(xs) * 0.95))]), "max": round(xs[-1])}

    result = {
        "files": files, "packages": packages,
        "ready_ms": ms(b["ready"] - b["drop"]) if b["ready"] else None,
        "shown_ms": ms(b["shown"] - b["drop"]),
        "info_ms": ms(info_ms),
        "shown_per_info": round((b["shown"] - b["drop"]) / info_ms, 2),
        "longest_frozen_ms": ms(b["gap"]),
        "frozen_from_ms": ms(b["gapAt"]),
        "click_ms_during": spread(b["clicks"]),
        "click_ms_after": spread(b["after"]),
        "select_ms_large": spread(b["selects"].get("JOB:000", [])),
        "select_ms_small": spread(b["selects"].get("JOB:001", [])),
        "process_ms_answer": ms(b["process"]["answer"]),
        "process_ms_started": ms(b["process"]["started"]),
        "click_ms_during_run": spread(b["runClicks"]),
        "elements": nodes,
        "load": os.getloadavg()[0],
        "rss_mib_idle": {k: round(v / 1024) for k, v in idle.items()},
        "rss_mib_peak_before_run": loaded,
        "rss_mib_peak": {k: round(v / 1024) for k, v in watch.peak.items()},
        "rss_mib_end": {k: round(v / 1024) for k, v in end.items()},
        "pss_mib_end": pss,
    }
    print(json.dumps(result), flush=True)
    return result


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="quillo-window-bench-")
    try:
        for files in sys.argv[2:]:
            one_run(build, int(files), tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
