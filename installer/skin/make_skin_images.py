#!/usr/bin/python3
"""Draws the installer skin's images into installer/skin/themes/default/images/.

The same dusk-harbour look as the launcher (deep teal and navy, lantern gold), built from the
launcher's own drawing functions (tools/assets/make_launcher_images.py) plus the pieces only the
installer has: the lower band, the path field, the folder button, the progress track and fill,
and hot/pushed/disabled states of every button. Run by hand and commit the output with it:

    /usr/bin/python3 installer/skin/make_skin_images.py

Needs python3-pil, python3-numpy and fonts-noto-cjk. The drawing is seeded, so a rerun gives the
same files.
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageEnhance

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "tools", "assets")))
import make_launcher_images as L  # noqa: E402

OUT = os.path.join(HERE, "themes", "default", "images")


def save(image, name):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, optimize=True)


def brighter(image, factor):
    """A hover or press state: the same picture, lighter or darker, alpha kept."""
    alpha = image.getchannel("A")
    rgb = ImageEnhance.Brightness(image.convert("RGB")).enhance(factor)
    out = rgb.convert("RGBA")
    out.putalpha(alpha)
    return out


def greyed(image):
    alpha = image.getchannel("A").point(lambda v: int(v * 0.8))
    rgb = ImageEnhance.Color(image.convert("RGB")).enhance(0.15)
    rgb = ImageEnhance.Brightness(rgb).enhance(0.55)
    out = rgb.convert("RGBA")
    out.putalpha(alpha)
    return out


def states(image, name):
    save(image, name + ".png")
    save(brighter(image, 1.18), name + "_hot.png")
    save(brighter(image, 0.82), name + "_pushed.png")


def bottom_band():
    """A dark veil under the controls so text stays readable over the sea."""
    w, h = L.WIDTH, 286
    ys = np.linspace(0.0, 1.0, h)[:, None]
    alpha = np.clip(ys * 1.6, 0, 1) ** 1.3 * 215
    alpha = np.repeat(alpha, w, axis=1)
    rgb = np.zeros((h, w, 3)) + np.asarray((4, 12, 22), float)
    image = L.to_image(rgb, alpha)
    d = ImageDraw.Draw(image)
    # A thin gold rule with a lantern knot, where the veil turns solid.
    y = 22
    d.line((150, y, w / 2 - 16, y), fill=L.GOLD + (90,), width=1)
    d.line((w / 2 + 16, y, w - 150, y), fill=L.GOLD + (90,), width=1)
    d.polygon([(w / 2, y - 6), (w / 2 + 6, y), (w / 2, y + 6), (w / 2 - 6, y)], fill=L.LANTERN + (200,))
    return image


def path_field():
    size = (64, 48)
    w, h = size
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 0, w - 1, h - 1), radius=9, fill=(8, 22, 34, 210), outline=L.GOLD + (150,), width=1)
    d.rounded_rectangle((3, 3, w - 4, h - 4), radius=7, outline=(170, 196, 204, 40), width=1)
    return image


def browse_button():
    size = (44, 44)
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((2, 2, 41, 41), radius=8, fill=(18, 44, 60, 230), outline=L.GOLD + (200,), width=2)
    colour = (244, 230, 196, 255)
    # A folder.
    d.polygon([(11, 15), (18, 15), (21, 18), (33, 18), (33, 30), (11, 30)], outline=colour, width=2)
    d.line((11, 21, 33, 21), fill=colour, width=2)
    return image


def progress_track():
    size = (64, 32)
    w, h = size
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 8, w - 1, 23), radius=7, fill=(6, 16, 26, 220), outline=L.GOLD + (120,), width=1)
    d.line((6, 11, w - 7, 11), fill=(170, 196, 204, 30), width=1)
    return image


def progress_fill():
    size = (32, 32)
    w, h = size
    rgb = L.vertical_stops(h, w, [(0.0, (255, 214, 128)), (0.5, (228, 154, 56)), (1.0, (150, 80, 24))])
    alpha = np.zeros((h, w))
    alpha[11:21, 2:w - 2] = 235
    alpha[12:20, 1:w - 1] = 235
    return L.to_image(rgb, alpha)


def main():
    save(L.background(), "bg_install.png")
    save(bottom_band(), "band_bottom.png")
    save(L.logo_game(), "logo_game.png")
    states(L.window_button("minimize"), "btn_min")
    states(L.window_button("close"), "btn_close")
    states(browse_button(), "btn_browse")
    save(path_field(), "path_field.png")
    save(L.checkbox(False), "checkbox.png")
    save(brighter(L.checkbox(False), 1.3), "checkbox_hot.png")
    save(L.checkbox(True), "checkbox_checked.png")
    save(brighter(L.checkbox(True), 1.15), "checkbox_checked_hot.png")
    strong = L.main_button(False)
    states(strong, "btn_strong")
    save(greyed(strong), "btn_strong_disabled.png")
    states(L.dialog_button(True), "btn_confirm")
    states(L.dialog_button(False), "btn_cancel")
    save(L.dialog_panel(), "bg_dialog.png")
    save(progress_track(), "progress_track.png")
    save(progress_fill(), "progress_fill.png")
    save(L.progress_highlight(), "progress_highlight.png")
    for i in range(30):
        save(L.bullet_frame(i), "bullet/bullet_%d.png" % (60 + 2 * i))


if __name__ == "__main__":
    main()
