#!/usr/bin/env python3
"""Real-window test of the Quillo window: starts build/ui/quillo through WebKitWebDriver
(plain HTTP), checks the window's title and sizes, that clicks reach the program, then drops
two copied media folders onto the jobs column with a real native drag, processes one job,
checks the files on disk and rolls it back from the processed column.
Usage: quillo_window_test.py BUILD_DIR (run under xvfb-run)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wdclient import (built, drag, find_window, geometry, main, quillo_env,  # noqa: E402
                      session, wait_until, writable_copy, xdotool)

FIXTURES = os.environ.get(
    "QUILLO_FIXTURES_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
TITLE = "Pellix | Quillo"
# The disabled reason while the targets are being looked at on disk.
CHECKING = "checking the targets on disk"


def screenshot(d, path):
    d.screenshot(path)
    print(f"quillo window: screenshot {path}")


def inner_size(d):
    return tuple(d.script("return [window.innerWidth, window.innerHeight];"))


def is_report(name):
    return name.startswith("quillo-report-") and name.endswith(".csv")


def media_names(folder):
    # What a run leaves beside the media besides the renamed files: its history and report.
    return sorted(n for n in os.listdir(folder) if n != "rollback.quillo" and not is_report(n))


def check_window(d):
    wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
    assert xdotool("getwindowname", wid).strip() == TITLE
    assert inner_size(d) == (1440, 900), inner_size(d)
    _, _, w, h = geometry(wid)
    assert (w, h) == (1440, 900), (w, h)

    xdotool("windowsize", wid, 800, 500)
    time.sleep(1.0)
    _, _, w, h = geometry(wid)
    assert w >= 1100 and h >= 700, ("shrunk below the minimum", w, h)
    iw, ih = inner_size(d)
    assert iw >= 1100 and ih >= 700, ("page shrunk below the minimum", iw, ih)
    xdotool("windowsize", wid, 1440, 900)
    wait_until("the size restored", lambda: inner_size(d) == (1440, 900))
    return wid


def check_app_and_clicks(d, build):
    assert d.texts(".brand-pellix") == ["Pellix"]
    assert d.texts(".project-display")[0].startswith("Default"), d.texts(".project-display")
    assert d.texts(".column-header h2") == ["Jobs", "Analysis", "Processed"]
    assert d.script("return document.querySelectorAll('.modal-overlay').length;") == 0
    notice = d.texts(".status-bar")[0]
    assert notice.startswith("© " + time.strftime("%Y")), notice
    # The typeface and the icons are ours, embedded: the fonts must load.
    d.script("return document.fonts.ready.then(() => true);")
    loaded = d.script("return [document.fonts.check('14px Outfit'),"
                      " document.fonts.check('13px \"Material Icons Outlined\"')];")
    print(f"quillo window: fonts loaded {loaded}")

    # A click in the page reaches the program: the switcher opens the project dialog.
    d.click(".project-display")
    wait_until("the project dialog", lambda: d.texts(".modal-title") == ["Project"])
    # A fresh store holds no show of its own; the default one is always there to go back to.
    assert d.texts(".project-option-name") == ["Default"], d.texts(".project-option-name")
    create = d.find(".project-new .btn.primary")
    assert d.s("GET", f"/element/{create}/enabled") is False, "Create needs a name"
    # Typing goes through the page's input events to the program, and back.
    d.s("POST", f"/element/{d.find('.project-new input')}/value", {"text": "Show <1> & Co"})
    wait_until("Create enabled", lambda: d.s("GET", f"/element/{create}/enabled") is True)
    wait_until("the typed name", lambda: (lambda v: v == "Show <1> & Co" or (False, v))(
        d.script("return document.querySelector('.project-new input').value;")) is True)
    time.sleep(0.5)  # the last keystrokes' events are still on their way to the program
    screenshot(d, os.path.join(build, "quillo_project_dialog.png"))
    d.click(".project-new .btn.primary")
    wait_until("the dialog closed",
               lambda: d.script("return document.querySelectorAll('.modal').length;") == 0)
    label = d.texts(".project-display")[0]
    assert label == "Show <1> & Coexpand_more", label


def drop_folders(d, build, wid, folders):
    source = os.path.abspath(os.path.join(build, "webui", "webui_drag_source"))
    if not os.access(source, os.X_OK):
        raise AssertionError(f"{source} is not built")
    proc = subprocess.Popen([source, *folders])
    try:
        src = wait_until("the drag source", lambda: find_window("webui drag source"))
        sx, sy, _, _ = geometry(src)
        dx, dy, _, _ = geometry(wid)
        zone = d.script("const r = document.querySelector('.dropzone').getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2];")
        tx, ty = dx + int(zone[0]), dy + int(zone[1])
        drag((sx + 60, sy + 40), (tx, ty), d, ".dropzone")
        # Linger over the zone so the toolkit has fetched the dragged paths before the drop.
        for dx_ in (3, -3, 0):
            xdotool("mousemove", tx + dx_, ty)
            time.sleep(0.2)
        time.sleep(0.5)
        xdotool("mouseup", "1")
        wait_until("the drop to end", lambda: "dragging" not in d.script(
            "return document.querySelector('.dropzone').className;"))
    finally:
        proc.kill()
        proc.wait(timeout=10)


def close_open_dialogs(d):
    # Analysis may ask about incomplete packages; this media has none, but a dialog left
    # open would block every click below.
    for _ in range(5):
        titles = d.texts(".modal-title")
        if not titles:
            return
        print(f"quillo window: closing dialog {titles[-1]!r}")
        d.click(".modal-overlay:last-of-type .modal-actions .btn.primary")
        time.sleep(0.3)
    raise AssertionError(f"dialogs stay open: {d.texts('.modal-title')}")


def job_chip(d, title):
    return d.script(
        "for (const c of document.querySelectorAll('.columns > .column:first-child .job-card'))"
        "  if (c.querySelector('.job-title').textContent.endsWith(arguments[0]))"
        "    return c.querySelector('.chip').textContent;"
        "return null;", title)


def processed_chip(d, title):
    return d.script(
        "for (const c of document.querySelectorAll('.columns > .column:last-child .job-card'))"
        "  if (c.querySelector('.job-title').textContent === arguments[0])"
        "    return c.querySelector('.chip').textContent;"
        "return null;", title)


def select_job(d, folder):
    d.script("for (const c of document.querySelectorAll('.job-card.selectable'))"
             "  if (c.querySelector('.job-title').textContent.endsWith(arguments[0])) c.click();",
             folder)
    wait_until(f"{folder} selected", lambda: d.texts(".job-card.selected .job-title") and
               d.texts(".job-card.selected .job-title")[0].endswith(folder))


def rename_rows(d):
    return d.script("return Array.from(document.querySelectorAll('.rename-row'), r =>"
                    " [r.querySelector('.old-name').textContent,"
                    "  r.querySelector('.new-name').textContent,"
                    "  r.classList.contains('conflict')]);")


def process_reason(d):
    return d.script("const b = document.querySelector('.action-bar .btn.primary');"
                    "const r = document.querySelector('.action-bar .summary-line');"
                    "return [b.disabled, r ? r.textContent : null];")


def looked_at_reason(d):
    """process_reason once the view's targets have been looked at on disk (another thread
    does that after the names change or a job is shown)."""
    return wait_until("the targets looked at", lambda: (lambda r: r if r[1] != CHECKING else None)(
        process_reason(d)))


def check_card(d, card, original):
    select_job(d, "card_A")
    wait_until("card_A's rows", lambda: len(rename_rows(d)) == 12)
    # Conflict marks are there once the targets were looked at.
    reason = looked_at_reason(d)
    rows = rename_rows(d)
    assert sorted(old for old, _, _ in rows) == original, rows
    assert all(new.endswith(".mxf") and new != old for old, new, _ in rows), rows
    packages = d.texts(".group-card .package-name")
    # Each package has a group per resolution class.
    assert len(set(packages)) == 4, packages
    print(f"quillo window: card_A packages {sorted(set(packages))}")
    # When two files are planned to the same name, they are marked, listed and block Process.
    if any(conflict for _, _, conflict in rows):
        assert d.texts(".banner.amber .banner-title") == [
            "Naming conflicts — resolve before processing"]
        assert reason == [True, "naming conflicts must be resolved"], reason
    else:
        assert reason == [False, None], reason


def check_process_and_rollback(d, build, wid, tmp):
    card = os.path.join(tmp, "card_A")
    # A folder name that is markup and quotes must stay a name, on the page and on disk.
    reel_name = 'reel <HiRes> & "x"'
    reel = os.path.join(tmp, reel_name)
    writable_copy(os.path.join(FIXTURES, "mxf", "card_A"), card)
    writable_copy(os.path.join(FIXTURES, "mxf", "reel_HiRes"), reel)
    card_names = sorted(os.listdir(card))
    original = sorted(os.listdir(reel))

    drop_folders(d, build, wid, [card, reel])
    titles = wait_until("two jobs", lambda: (lambda t: t if len(t) == 2 else None)(
        d.texts(".job-card.selectable .job-title")))
    assert titles == ["JOB:000 · card_A", f"JOB:001 · {reel_name}"], titles
    assert d.script("return document.querySelector('.job-card b, .job-card HiRes') === null;")
    wait_until("card_A ready", lambda: job_chip(d, "card_A") == "Ready")
    wait_until("the reel ready", lambda: job_chip(d, reel_name) == "Ready")
    close_open_dialogs(d)
    subs = d.texts(".job-card.selectable .job-sub")
    assert subs == ["12 files", "6 files"], subs
    check_card(d, card, card_names)
    screenshot(d, os.path.join(build, "quillo_analysis.png"))

    select_job(d, reel_name)
    rows = wait_until("the reel's rows", lambda: (lambda r: r if len(r) == 6 else None)(
        rename_rows(d)))
    assert sorted(old for old, _, _ in rows) == original, rows
    assert not any(conflict for _, _, conflict in rows), rows
    assert looked_at_reason(d) == [False, None], process_reason(d)

    d.click(".action-bar .btn.primary")
    wait_until("the reel done", lambda: job_chip(d, reel_name) == "Done", timeout=60)
    now = sorted(n for n in os.listdir(reel) if not is_report(n))
    expected = sorted([new for _, new, _ in rows] + ["rollback.quillo"])
    assert now == expected, (now, expected)
    reports = [n for n in os.listdir(reel) if is_report(n)]
    assert len(reports) == 1, reports
    line = d.texts(".columns > .column:last-child .report-path")
    assert line == [f"Report: {os.path.join(reel, reports[0])} Open folder"], line
    assert sorted(os.listdir(card)) == card_names, "the other job's files were touched"
    summary = d.texts(".columns > .column:last-child .job-card .summary-line")
    assert summary and summary[0] == "6 succeeded · 0 failed", summary
    cls = d.script("return document.querySelector("
                   "'.columns > .column:last-child .job-card').className;")
    assert cls == "job-card done", cls
    marks = d.texts(".columns > .column:last-child .result-row .mark.ok")
    assert len(marks) == 6, marks
    # The processed job keeps its groups; Process stays off.
    assert process_reason(d) == [True, "job is not ready"], process_reason(d)
    screenshot(d, os.path.join(build, "quillo_processed.png"))

    # Roll back from the processed column.
    d.click(".columns > .column:last-child .job-card .result-actions .btn.danger")
    wait_until("the reel rolled back",
               lambda: processed_chip(d, reel_name) == "Rolled back", timeout=60)
    back = media_names(reel)
    assert back == original, back
    assert not d.script("return document.querySelector("
                        "'.columns > .column:last-child .result-actions') !== null;")

    # The project's history lists the run once expanded.
    d.click(".history-section .collapse-toggle")
    entries = wait_until("the history entry", lambda: d.texts(".history-entry-main .path"))
    assert entries == [reel_name], entries
    screenshot(d, os.path.join(build, "quillo_rolled_back.png"))

    # Dropped again, the folder's history is found and the user is asked first.
    drop_folders(d, build, wid, [reel])
    wait_until("the history dialog",
               lambda: d.texts(".modal-title") == ["Quillo rename history found"])
    assert d.texts(".rollback-folder-dir") == [reel], d.texts(".rollback-folder-dir")
    # As it is drawn, too: a path is case-sensitive, so it is never shown in upper case.
    drawn = d.script("return Array.from(document.querySelectorAll('.rollback-folder-dir'),"
                     " e => e.innerText);")
    assert drawn == [reel], drawn
    labels = d.texts(".rollback-point-label")
    assert len(labels) == 2 and labels[0].endswith(" — original names") and \
        labels[1] == "Don't roll back", labels
    chip = d.texts(".job-card.selected .chip")
    assert chip == ["Rollback file found"], chip
    screenshot(d, os.path.join(build, "quillo_history_dialog.png"))
    zone = d.script("return document.querySelector('.dropzone').className;")
    assert zone == "dropzone", zone
    # Everything was rolled back already: nothing is offered for undoing, Continue is the answer.
    assert d.texts(".modal-actions .btn.primary") == ["Continue"], d.texts(".modal-actions .btn")
    assert d.script("return document.querySelector('.rollback-folder .slash-option.selected')"
                    ".textContent;").startswith("Don't roll back")
    d.click(".modal-actions .btn.primary")
    # The analysis that follows may ask about the '/' names at once.
    wait_until("the dialog closed",
               lambda: "Quillo rename history found" not in d.texts(".modal-title"))
    wait_until("the new job ready", lambda: d.texts(".job-card.selected .chip") == ["Ready"])
    assert media_names(reel) == original


def with_window(build, prefix, body):
    """Starts the window with a fresh home and store in a temporary folder, waits for its
    page, and runs body(d, binary, env, tmp); the folder goes afterwards."""
    binary = built(build, "ui", "quillo")
    tmp = tempfile.mkdtemp(prefix=prefix)
    env = quillo_env(tmp)
    try:
        with session(binary, env) as d:
            wait_until("the page",
                       lambda: d.script("return document.querySelector('.app') !== null;"))
            body(d, binary, env, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(build):
    def body(d, binary, env, tmp):
        # An unknown option is refused with the usage text.
        bad = subprocess.run([binary, "--bogus"], env=env, capture_output=True, text=True,
                             timeout=20)
        assert bad.returncode == 2 and "usage" in bad.stderr, (bad.returncode, bad.stderr)
        wid = check_window(d)
        check_app_and_clicks(d, build)
        screenshot(d, os.path.join(build, "quillo_window.png"))
        check_process_and_rollback(d, build, wid, tmp)
        print("quillo window: ok")

    with_window(build, "quillo-window-", body)

if __name__ == "__main__":
    main("quillo window", run)
