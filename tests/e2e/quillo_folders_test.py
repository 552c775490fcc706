#!/usr/bin/env python3
"""Real-window test of starting Quillo with folders: `quillo --automation A B` (as the desktop
entry's %F does) opens the window with one job per folder, in order, analysed as a drop of
them would be; a relative path is taken from the working folder; command-line mistakes get the
usage text and exit status 2 without opening a window; a folder with a file missing names the
missing track.
Usage: quillo_folders_test.py BUILD_DIR (run under xvfb-run)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdclient import built, main, quillo_env, session, wait_until, writable_copy  # noqa: E402

FIXTURES = os.environ.get(
    "QUILLO_FIXTURES_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))


def job_chips(d):
    return d.script("return Array.from(document.querySelectorAll('.job-card.selectable'), c =>"
                    " [c.querySelector('.job-title').textContent,"
                    "  c.querySelector('.chip').textContent,"
                    "  c.querySelector('.job-sub').textContent]);")


def check_command_line_mistakes(binary, env, tmp):
    cases = [
        (["--bogus"], "unknown option --bogus"),
        (["--automation", "-x", tmp], "unknown option -x"),
        ([os.path.join(tmp, "not-there")], "no such file or folder: " + os.path.join(tmp, "not-there")),
    ]
    for args, message in cases:
        r = subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=20)
        assert r.returncode == 2, (args, r.returncode, r.stderr)
        assert r.stderr.startswith(f"quillo: {message}\nusage: quillo "), (args, r.stderr)
        assert r.stdout == "", (args, r.stdout)
    r = subprocess.run([binary, "--help"], env=env, capture_output=True, text=True, timeout=20)
    assert r.returncode == 0 and r.stdout.startswith("usage: quillo "), (r.returncode, r.stdout)


def run(build):
    binary = built(build, "ui", "quillo")
    tmp = tempfile.mkdtemp(prefix="quillo-folders-")
    env = quillo_env(tmp)
    try:
        check_command_line_mistakes(binary, env, tmp)
        media = os.path.join(tmp, "media")
        os.mkdir(media)
        for name in ("card_A", "reel_HiRes", "incomplete"):
            writable_copy(os.path.join(FIXTURES, "mxf", name), os.path.join(media, name))
        # The second folder is given relative to the working folder, with a trailing slash.
        with session(binary, env, args=[os.path.join(media, "card_A"), "reel_HiRes/",
                                        "incomplete"], cwd=media) as d:
            jobs = wait_until("the jobs ready", lambda: (lambda j: j if [c for _, c, _ in j] ==
                                                         ["Ready"] * 3 else None)(
                job_chips(d)), timeout=60)
            assert jobs == [["JOB:000 · card_A", "Ready", "12 files"],
                            ["JOB:001 · reel_HiRes", "Ready", "6 files"],
                            ["JOB:002 · incomplete", "Ready", "2 files"]], jobs
            # The page is the usual one, and card_A's package names ask about '/' as after a
            # drop.
            assert d.texts(".column-header h2") == ["Jobs", "Analysis", "Processed"]
            assert d.texts(".modal-title") == ["'/' found in package name"], \
                d.texts(".modal-title")
            path = os.path.join(build, "quillo_started_with_folders.png")
            d.screenshot(path)
            print(f"quillo folders: screenshot {path}")
            gaps = None
            for _ in range(6):  # one dialog per package with a '/', one for the missing file
                titles = d.texts(".modal-title")
                if not titles:
                    break
                if titles[-1] == "Incomplete packages":
                    gaps = d.texts(".essence-gap-detail")
                d.click(".modal-overlay:last-of-type .modal-actions .btn.primary")
                time.sleep(0.3)
            assert d.texts(".modal-title") == [], d.texts(".modal-title")
            # The folder holds V01 and A01 of a clip whose material package lists A02 too.
            assert gaps == ["LoRes — 1 of 3 essences missing: A02"], gaps
            wait_until("the jobs still ready", lambda: [c for _, c, _ in job_chips(d)] ==
                       ["Ready"] * 3)
            path = os.path.join(build, "quillo_started_with_folders_ready.png")
            d.screenshot(path)
            print(f"quillo folders: screenshot {path}")
        print("quillo folders: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo folders", run)
