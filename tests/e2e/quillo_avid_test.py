#!/usr/bin/env python3
"""Real-window test of an Avid media folder: a copy of a reel laid out as
Avid MediaFiles/MXF/1 with the two media database files is dropped on the window; the
analysis column must say that it is an Avid media folder; with "Set Avid databases aside"
chosen, Process moves the two files into a dated subfolder, and the rollback from the
processed column puts them back.
Usage: quillo_avid_test.py BUILD_DIR (run under xvfb-run)."""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillo_window_test import (FIXTURES, TITLE, close_open_dialogs,  # noqa: E402
                                drop_folders, job_chip, looked_at_reason, media_names,
                                processed_chip, screenshot, select_job, with_window,
                                writable_copy)
from wdclient import find_window, main, wait_until  # noqa: E402

NOTICE = ("This is an Avid media folder: close the editing system first; "
          "its media database will be rebuilt")
DATABASES = ["msmFMID.pmr", "msmMMOB.mdb"]


def notices(d):
    return d.texts(".folder-notice .banner-title")


def on_set_aside_box(d, js):
    # Runs `js` with `box`, the checkbox of the set-aside setting; returns what it returns.
    return d.script("for (const l of document.querySelectorAll('.settings-bar label'))"
                    "  if (l.textContent.includes('Set Avid databases aside')) {"
                    "    const box = l.querySelector('input');"
                    f"    {js}"
                    "  }"
                    "return null;")


def check_avid_folder(d, build, wid, tmp):
    media = os.path.join(tmp, "Avid MediaFiles", "MXF", "1")
    os.makedirs(os.path.dirname(media))
    writable_copy(os.path.join(FIXTURES, "mxf", "reel_proxy"), media)
    for name in DATABASES:
        with open(os.path.join(media, name), "w") as f:
            f.write(f"placeholder {name}\n")
    original = media_names(media)

    drop_folders(d, build, wid, [media])
    wait_until("the job ready", lambda: job_chip(d, "1") == "Ready")
    close_open_dialogs(d)
    select_job(d, "1")
    assert wait_until("the notice", lambda: notices(d)) == [NOTICE], notices(d)
    assert on_set_aside_box(d, "return box.checked;") is False, "off unless chosen"
    on_set_aside_box(d, "box.click(); return true;")
    wait_until("the set-aside notice", lambda: len(notices(d)) == 2)
    assert notices(d)[1].startswith("After processing, msmMMOB.mdb and msmFMID.pmr"), notices(d)
    screenshot(d, os.path.join(build, "quillo_avid_notice.png"))

    assert looked_at_reason(d) == [False, None], looked_at_reason(d)
    d.click(".action-bar .btn.primary")
    wait_until("the job done", lambda: job_chip(d, "1") == "Done", timeout=60)
    for name in DATABASES:
        assert not os.path.exists(os.path.join(media, name)), name
    aside = glob.glob(os.path.join(media, "Quillo set aside *"))
    assert len(aside) == 1, aside
    assert sorted(os.listdir(aside[0])) == DATABASES, os.listdir(aside[0])
    screenshot(d, os.path.join(build, "quillo_avid_processed.png"))

    d.click(".columns > .column:last-child .job-card .result-actions .btn.danger")
    wait_until("rolled back", lambda: processed_chip(d, "1") == "Rolled back", timeout=60)
    for name in DATABASES:
        with open(os.path.join(media, name)) as f:
            assert f.read() == f"placeholder {name}\n", name
    assert not glob.glob(os.path.join(media, "Quillo set aside *"))
    assert media_names(media) == original, media_names(media)


def run(build):
    def body(d, _binary, _env, tmp):
        wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
        check_avid_folder(d, build, wid, tmp)
        print("quillo avid: ok")

    with_window(build, "quillo-avid-", body)


if __name__ == "__main__":
    main("quillo avid", run)
