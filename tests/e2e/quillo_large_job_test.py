#!/usr/bin/env python3
"""Real-window test of a large job: drops a generated folder of 3,006 MXF files (1,002
packages) onto the jobs column with a real native drag, then checks that the page holds only
the cards near the viewport while every package stays reachable: by scrolling to the end, by
the keyboard (End, Home, PageDown in the focused column) and by a toggle that renames every
row. Takes screenshots at 1440x900 and 1100x700.
Usage: quillo_large_job_test.py BUILD_DIR (run under xvfb-run)."""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdclient import built, find_window, main, session, wait_until, xdotool  # noqa: E402
from quillo_window_test import (TITLE, close_open_dialogs, drop_folders, job_chip,  # noqa: E402
                                screenshot)

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "bench", "make_media_set.py")
FILES = 3006  # 167 copies of the 18 fixture files: 1,002 whole packages
PACKAGES = 1002
BODY = ".columns > .column:nth-child(2) .column-body"


def remember_slash_choice(db):
    # Every fixture package name holds " / ": answered once for the project, as a user would,
    # so that no dialog asks about each of a thousand packages.
    with sqlite3.connect(db) as c:
        c.execute("CREATE TABLE projects (project TEXT PRIMARY KEY, mode TEXT NOT NULL,"
                  " pattern TEXT NOT NULL, prefix TEXT NOT NULL, res_marker INTEGER NOT NULL,"
                  " in_place INTEGER NOT NULL, operation TEXT NOT NULL,"
                  " slash_mode TEXT NOT NULL, slash_separator TEXT NOT NULL, convention TEXT,"
                  " slash_remembered INTEGER NOT NULL DEFAULT 0)")
        c.execute("INSERT INTO projects VALUES ('_default', 'package_name',"
                  " '{prefix}_{date}_{camera}_{resolution}_{track}', '', 1, 1, 'copy',"
                  " 'combine', ' - ', NULL, 1)")


def list_state(d):
    """[packages in the list, indexes of the rendered cards, element count of the page]."""
    return d.script(
        "const l = document.querySelector(arguments[0] + ' .vlist');"
        "if (!l) return null;"
        "const idx = Array.from(l.querySelectorAll(':scope > [data-vkey]'),"
        "  e => parseInt(e.dataset.vkey.split(':')[1], 10));"
        "return [parseInt(l.dataset.vlist, 10), idx,"
        "  document.getElementsByTagName('*').length];", BODY)


def shows(d, index):
    """True when the card of package `index` is on the page and inside the column's view."""
    return d.script(
        "const b = document.querySelector(arguments[0]);"
        "for (const e of b.querySelectorAll('.vlist > [data-vkey]')) {"
        "  if (parseInt(e.dataset.vkey.split(':')[1], 10) !== arguments[1]) continue;"
        "  const r = e.getBoundingClientRect(), v = b.getBoundingClientRect();"
        "  return r.bottom > v.top && r.top < v.bottom;"
        "}"
        "return false;", BODY, index)


def press(d, key):
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
    d.s("DELETE", "/actions")


END, HOME, PAGE_DOWN = "\ue010", "\ue011", "\ue00f"


def check_large_job(d, build, wid, folder):
    drop_folders(d, build, wid, [folder])
    wait_until("the job ready", lambda: job_chip(d, os.path.basename(folder)) == "Ready",
               timeout=240)
    close_open_dialogs(d)
    count, shown, elements = wait_until("the package list", lambda: list_state(d))
    assert count == PACKAGES, count
    assert 0 < len(shown) < 200 and shown[0] == 0, shown
    assert elements < 5000, f"{elements} elements on the page"
    print(f"quillo large job: {count} packages, {len(shown)} cards and {elements} elements"
          " on the page")
    assert d.script("return document.querySelector(arguments[0]).scrollHeight;", BODY) > \
        60 * PACKAGES, "the list keeps the height of every package"
    screenshot(d, os.path.join(build, "quillo_large_job.png"))

    # Scrolled to the end, the last package comes onto the page, and the first one leaves it.
    d.script("const b = document.querySelector(arguments[0]); b.scrollTop = b.scrollHeight;",
             BODY)
    wait_until("the last package shown", lambda: shows(d, PACKAGES - 1))
    _, shown, elements = list_state(d)
    assert 0 not in shown and elements < 5000, (shown[:3], elements)
    screenshot(d, os.path.join(build, "quillo_large_job_end.png"))

    # The keyboard: Home and End in the focused column, then PageDown moves on.
    d.script("document.querySelector(arguments[0]).focus();", BODY)
    press(d, HOME)
    wait_until("the first package again", lambda: shows(d, 0))
    press(d, END)
    wait_until("the last package by End", lambda: shows(d, PACKAGES - 1))
    press(d, HOME)
    wait_until("the top by Home", lambda: shows(d, 0))
    press(d, PAGE_DOWN)
    wait_until("PageDown moved past the first card", lambda: not shows(d, 0))
    for _ in range(6):
        press(d, PAGE_DOWN)
        time.sleep(0.3)
    wait_until("the first cards leave the page", lambda: min(list_state(d)[1]) > 0)

    # A toggle that renames every row: every card on the page follows it.
    before = d.texts(".rename-row .new-name")
    assert before and all("_Hi_" in n or "_Lo_" in n for n in before), before[:3]
    started = time.time()
    d.click(".settings-bar input[type=checkbox]")
    wait_until("every row renamed", lambda: (lambda names: names and all(
        "_Hi_" not in n and "_Lo_" not in n for n in names))(d.texts(".rename-row .new-name")))
    print(f"quillo large job: marker toggle reached the page in {time.time() - started:.2f} s"
          " (WebDriver polling included)")

    # At the minimum size the list still ends at the last package.
    xdotool("windowsize", wid, 1100, 700)
    wait_until("the minimum size",
               lambda: d.script("return window.innerWidth;") <= 1100)
    d.script("const b = document.querySelector(arguments[0]); b.scrollTop = b.scrollHeight;",
             BODY)
    wait_until("the last package at 1100x700", lambda: shows(d, PACKAGES - 1))
    screenshot(d, os.path.join(build, "quillo_large_job_1100.png"))
    xdotool("windowsize", wid, 1440, 900)


def run(build):
    binary = built(build, "ui", "quillo")
    tmp = tempfile.mkdtemp(prefix="quillo-large-")
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    db = os.path.join(tmp, "quillo.db")
    remember_slash_choice(db)
    folder = os.path.join(tmp, "MXF")
    subprocess.run([sys.executable, GENERATOR, folder, str(FILES)], check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QUILLO_MEMORY_DB=db)
    try:
        with session(binary, env) as d:
            wait_until("the page",
                       lambda: d.script("return document.querySelector('.app') !== null;"))
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            check_large_job(d, build, wid, folder)
            print("quillo large job: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo large job", run)
