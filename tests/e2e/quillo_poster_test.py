#!/usr/bin/env python3
"""Real-window test of the poster frames: drops copies of the bmx and ffmpeg fixture folders
and a folder whose picture file no longer decodes; the cards of picture packages show their
first frame (a 640x360 JPEG that is not blank), the undecodable one a plain placeholder with
its names unchanged; hovering a poster, and clicking it, shows it larger; the posters are kept
in the user's cache folder. Takes screenshots at 1440x900 and 1100x700.
Usage: quillo_poster_test.py BUILD_DIR (under xvfb-run)."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillo_window_test import (FIXTURES, TITLE, close_open_dialogs,  # noqa: E402
                                drop_folders, job_chip, screenshot, select_job, writable_copy)
from wdclient import find_window, geometry, main, session, wait_until, xdotool  # noqa: E402

# The posters of the selected job: per card, its package name and what its slot holds; for a
# picture, the JPEG's own size and the spread of its luma drawn on a canvas (a blank or flat
# frame has next to none).
POSTERS = r"""
return Array.from(document.querySelectorAll('.group-card'), card => {
  const slot = card.querySelector('.poster');
  const name = card.querySelector('.package-name');
  const out = {name: name ? name.textContent : '', kind: null,
               rows: card.querySelectorAll('.rename-row').length};
  if (!slot) return out;
  const img = slot.querySelector('img');
  if (slot.classList.contains('placeholder')) out.kind = 'placeholder';
  else if (slot.classList.contains('loading')) out.kind = 'loading';
  else if (slot.classList.contains('sound')) out.kind = 'sound';
  else if (img) out.kind = 'picture';
  if (img && img.complete && img.naturalWidth > 0) {
    out.width = img.naturalWidth;
    out.height = img.naturalHeight;
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let s = 0, s2 = 0, n = 0;
    for (let i = 0; i < px.length; i += 16) {
      const y = 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2];
      s += y; s2 += y * y; n++;
    }
    out.spread = Math.sqrt(s2 / n - (s / n) * (s / n));
  }
  return out;
});
"""

SHOWN_WIDTH = ("const i = document.querySelector('.group-card .poster[tabindex] img');"
               "return i ? i.getBoundingClientRect().width : 0;")


def zero_essence(path):
    # The header stays readable, so the file is analysed as before; its frames do not decode.
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(bytes.fromhex("060e2b34010201"), 1024)
    assert at > 0, "no essence key"
    data[at + 24:] = bytes(len(data) - at - 24)
    with open(path, "wb") as f:
        f.write(data)


def posters_in(d, folder, pictures):
    select_job(d, folder)
    return wait_until(f"the posters of {folder}", lambda: (lambda p: p if sum(
        1 for c in p if c["kind"] == "picture" and "width" in c) >= pictures and not any(
        c["kind"] == "loading" for c in p) else None)(d.script(POSTERS)), timeout=60)


def check_pictures(d, folder, pictures):
    cards = posters_in(d, folder, pictures)
    print(f"quillo posters: {folder}: {cards}")
    for c in cards:
        assert c["kind"] == "picture", c
        assert (c["width"], c["height"]) == (640, 360), c
        assert c["spread"] > 20, c


def check_enlarged(d, build, wid):
    small = d.script(SHOWN_WIDTH)
    assert 60 < small < 130, small
    # Hover: the pointer over the poster.
    x, y, _, _ = geometry(wid)
    r = d.script("const r = document.querySelector('.group-card .poster[tabindex]')"
                 ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
    xdotool("mousemove", x + int(r[0]), y + int(r[1]))
    wait_until("the poster larger on hover", lambda: d.script(SHOWN_WIDTH) >= 600)
    time.sleep(0.5)  # painted, not only laid out
    screenshot(d, os.path.join(build, "quillo_poster_hovered.png"))
    # Away: back in its card.
    xdotool("mousemove", x + 5, y + 5)
    wait_until("the poster small again", lambda: d.script(SHOWN_WIDTH) == small)
    # A click focuses it, which keeps it larger with the pointer gone, until the focus moves on.
    xdotool("mousemove", x + int(r[0]), y + int(r[1]))
    xdotool("click", "1")
    xdotool("mousemove", x + 5, y + 5)
    wait_until("the poster focused", lambda: d.script(
        "return document.activeElement.classList.contains('poster');"))
    assert d.script(SHOWN_WIDTH) >= 600, d.script(SHOWN_WIDTH)
    d.script("document.activeElement.blur();")
    wait_until("the poster small after the click", lambda: d.script(SHOWN_WIDTH) == small)


def run(build):
    binary = os.path.abspath(os.path.join(build, "ui", "quillo"))
    if not os.access(binary, os.X_OK):
        raise AssertionError(f"{binary} is not built")
    tmp = tempfile.mkdtemp(prefix="quillo-poster-")
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    cache = os.path.join(tmp, "cache")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=cache, QUILLO_MEMORY_DB=os.path.join(tmp, "quillo.db"))
    try:
        card = os.path.join(tmp, "card_A")
        ffm = os.path.join(tmp, "ffmpeg_opatom")
        broken = os.path.join(tmp, "undecodable")
        writable_copy(os.path.join(FIXTURES, "mxf", "card_A"), card)
        writable_copy(os.path.join(FIXTURES, "mxf", "ffmpeg_opatom"), ffm)
        os.mkdir(broken)
        for name in os.listdir(ffm):
            if name.startswith("FFM_C001_0001."):
                shutil.copy(os.path.join(ffm, name), broken)
        zero_essence(os.path.join(broken, "FFM_C001_0001.V01.60DF1E75.mxf"))
        with session(binary, env) as d:
            wait_until("the page",
                       lambda: d.script("return document.querySelector('.app') !== null;"))
            wid = wait_until("the window", lambda: find_window(f"^{TITLE}$"))
            drop_folders(d, build, wid, [card, ffm, broken])
            for folder in ("card_A", "ffmpeg_opatom", "undecodable"):
                wait_until(f"{folder} ready", lambda: job_chip(d, folder) == "Ready")
            close_open_dialogs(d)

            check_pictures(d, "ffmpeg_opatom", 2)
            cards = posters_in(d, "undecodable", 0)
            assert [c["kind"] for c in cards] == ["placeholder"], cards
            assert cards[0]["name"].startswith("FFM_C001_0001") and cards[0]["rows"] == 3, cards
            check_pictures(d, "card_A", 4)
            check_enlarged(d, build, wid)

            for w, h in ((1440, 900), (1100, 700)):
                xdotool("windowsize", wid, w, h)
                wait_until(f"the page at {w}x{h}", lambda: d.script(
                    "return [window.innerWidth, window.innerHeight];") == [w, h])
                time.sleep(0.5)
                screenshot(d, os.path.join(build, f"quillo_posters_{w}x{h}.png"))
            xdotool("windowsize", wid, 1440, 900)

            kept = os.listdir(os.path.join(cache, "Quillo", "posters"))
            # Four bmx and two ffmpeg picture files, and the one that does not decode.
            assert len([n for n in kept if not n.startswith(".")]) >= 7, kept
            print("quillo posters: ok")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main("quillo posters", run)
