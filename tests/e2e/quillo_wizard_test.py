#!/usr/bin/env python3
"""Real-window test that what the naming wizard shows is what Process does: with each '/'
choice in force for the job, the wizard's sample is the package name the plan uses, no part
keeps the spaces of a " - " joiner, and after OK the plan names the package's first file as the
wizard's preview said. Cancel leaves the naming as it was; a pattern with an unknown variable
is said in the settings bar and above the plan before Process.
Usage: quillo_wizard_test.py BUILD_DIR (under xvfb-run)."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillo_window_test import FIXTURES, TITLE, screenshot  # noqa: E402
from wdclient import (built, find_window, main, quillo_env, session, wait_until,  # noqa: E402
                      writable_copy, xdotool)

SLASH_TITLE = "'/' found in package name"
WIZARD_TITLE = "New naming convention"
# The package whose material, file package and reel names the reader joins with '/'.
PACKAGE = "FFM-C002-INTERVIEW"


def set_select(d, label, value):
    """Chooses `value` in the settings bar's select labelled `label`, as a user's pick does."""
    done = d.script(
        "const l = [...document.querySelectorAll('.settings-bar label')]"
        "  .find(e => e.firstChild && e.firstChild.textContent === arguments[0]);"
        "if (!l) return false;"
        "const s = l.querySelector('select'); s.value = arguments[1];"
        "s.dispatchEvent(new Event('change', {bubbles: true})); return true;", label, value)
    assert done, f"no select {label!r}"


def set_text(d, label, value):
    done = d.script(
        "const l = [...document.querySelectorAll('.settings-bar label')]"
        "  .find(e => e.firstChild && e.firstChild.textContent === arguments[0]);"
        "if (!l) return false;"
        "const f = l.querySelector('input'); f.value = arguments[1];"
        "f.dispatchEvent(new Event('input', {bubbles: true})); return true;", label, value)
    assert done, f"no field {label!r}"


def press(d, text):
    """Clicks the open dialog's button of that text."""
    done = d.script("const b = [...document.querySelectorAll('.modal-actions .btn')]"
                    "  .find(e => e.textContent === arguments[0]);"
                    "if (!b) return false; b.click(); return true;", text)
    assert done, f"no button {text!r}"


def modal_title(d):
    titles = d.texts(".modal-title")
    return titles[0] if titles else None


def answer_slash_dialogs(d):
    """Keeps the choice in force for every '/' name the analysis asks about."""
    deadline = time.time() + 20
    while time.time() < deadline:
        if modal_title(d) == SLASH_TITLE:
            press(d, "OK")
            time.sleep(0.3)
        elif d.texts(".group-card .package-name"):
            time.sleep(0.5)
            if modal_title(d) != SLASH_TITLE:
                return
        else:
            time.sleep(0.2)
    raise AssertionError("the analysis did not settle")


def wizard(d):
    """The open wizard: its sample, its parts and its preview."""
    subs = d.texts(".modal .modal-sub")
    parts = d.texts(".modal .slash-preview")
    preview = next(s for s in subs if s.startswith("Preview: "))[len("Preview: "):]
    return subs[1], parts, preview


def first_rows(d):
    """Each card's package name and its first row's new name."""
    return d.script(
        "const out = {};"
        "for (const c of document.querySelectorAll('.group-card')) {"
        "  const n = c.querySelector('.new-name');"
        "  out[c.querySelector('.package-name').textContent] = n ? n.textContent : null; }"
        "return out;")


def raw_package(d):
    """The FFM-C002 clip's package name as its files carry it."""
    names = [n for n in d.texts(".group-card .package-name") if "C002" in n]
    assert len(names) == 1, names
    return names[0]


def resolved(raw, mode):
    """The name the plan uses with `mode` for '/' (the default separator " - ")."""
    sides = [p.strip() for p in raw.split("/")]
    return {"left": sides[0], "right": sides[-1], "combine": " - ".join(sides)}[mode]


def wizard_samples(d):
    """Every sample the wizard offers in turn, Skip after each; the wizard closes after."""
    d.click(".column-header .header-btn")
    time.sleep(1.5)  # no name to offer: no wizard at all
    samples = []
    while modal_title(d) == WIZARD_TITLE:
        samples.append(wizard(d)[0])
        press(d, "Skip")
        wait_until("the next sample", lambda: modal_title(d) != WIZARD_TITLE or
                   wizard(d)[0] != samples[-1])
    return samples


def open_wizard_for(d, package):
    d.click(".column-header .header-btn")
    wait_until("the wizard", lambda: modal_title(d) == WIZARD_TITLE)
    # The wizard offers every delimited name in turn: skip to the one asked about.
    for _ in range(10):
        sample = wizard(d)[0]
        if sample == package:
            return
        press(d, "Skip")
        wait_until("the next sample", lambda: modal_title(d) != WIZARD_TITLE or
                   wizard(d)[0] != sample)
        assert modal_title(d) == WIZARD_TITLE, f"the wizard never offered {package!r}"
    raise AssertionError(f"the wizard never offered {package!r}")


def check_choice(d, mode, build):
    set_select(d, "'/' in name", mode)
    time.sleep(0.5)
    raw = raw_package(d)
    package = resolved(raw, mode)
    if "-" not in package:
        # A name without a delimiter is nothing the wizard can read parts from.
        samples = wizard_samples(d)
        assert package not in samples and resolved(raw, "combine") not in samples, samples
        return package, None, first_rows(d)
    open_wizard_for(d, package)
    sample, parts, preview = wizard(d)
    assert sample == package, (mode, sample, package)
    for part in parts:
        assert part == part.strip(), (mode, "a part keeps a joiner's space", parts)
    screenshot(d, os.path.join(build, f"quillo_wizard_{mode}.png"))
    press(d, "OK")
    wait_until("the wizard closed", lambda: modal_title(d) != WIZARD_TITLE or
               wizard(d)[0] != sample)
    if modal_title(d) == WIZARD_TITLE:  # other names still unread: leave them as they are
        press(d, "Cancel")
        wait_until("the wizard closed", lambda: modal_title(d) != WIZARD_TITLE)
    shown = wait_until("the plan with the convention",
                       lambda: (lambda r: r if r.get(raw) == preview else None)(first_rows(d)))
    return package, preview, shown


def check_cancel_and_pattern(d, build, wid):
    # At the smallest window size the wizard and the settings bar still show everything.
    xdotool("windowsize", wid, 1100, 700)
    wait_until("the window at 1100x700", lambda: d.script(
        "return [window.innerWidth, window.innerHeight];") == [1100, 700])
    set_select(d, "'/' in name", "left")
    time.sleep(0.5)
    before = first_rows(d)
    open_wizard_for(d, resolved(raw_package(d), "left"))
    # Another role for the first part, then Cancel: nothing the plan shows changes.
    d.click(".modal .slash-option .btn.option")
    time.sleep(0.3)
    screenshot(d, os.path.join(build, "quillo_wizard_1100.png"))
    press(d, "Cancel")
    wait_until("the wizard closed", lambda: modal_title(d) != WIZARD_TITLE)
    time.sleep(0.5)
    assert first_rows(d) == before, (before, first_rows(d))
    # A pattern naming no variable is said before Process.
    set_text(d, "Pattern", "{camera}_{nonsense}_{track")
    warning = wait_until("the pattern warning",
                         lambda: (lambda t: t[0] if t else None)(
                             d.texts(".settings-bar .pattern-warning")))
    assert "{nonsense}" in warning and "{track" in warning, warning
    notices = d.texts(".folder-notice .banner-title")
    assert any("{nonsense}" in n for n in notices), notices
    screenshot(d, os.path.join(build, "quillo_wizard_pattern_1100.png"))


def run(build):
    binary = built(build, "ui", "quillo")
    tmp = tempfile.mkdtemp(prefix="quillo-wizard-")
    env = quillo_env(tmp)
    try:
        folder = os.path.join(tmp, "ffmpeg_opatom")
        writable_copy(os.path.join(FIXTURES, "mxf", "ffmpeg_opatom"), folder)
        with session(binary, env, args=[folder]) as d:
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            answer_slash_dialogs(d)
            set_select(d, "Naming", "variables")
            set_text(d, "Pattern", "{project}_{camera}_{rx}_{track}")
            time.sleep(0.5)
            seen = {}
            for mode in ("combine", "left", "right"):
                seen[mode] = check_choice(d, mode, build)
                print(f"quillo wizard: {mode}: {seen[mode][0]!r} -> {seen[mode][1]!r}")
            assert len({p for p, _, _ in seen.values()}) == 3, seen
            check_cancel_and_pattern(d, build, wid)
        print("quillo wizard: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo wizard", run)
