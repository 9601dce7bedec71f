#!/usr/bin/python3
"""Draws the uninstaller's own images into uninstaller/qml/images/.

The uninstaller shares the launcher's window (background, logos, window buttons, dialog,
progress bar), so only what the launcher lacks is drawn here, in the same look and with the
launcher script's own drawing helpers: the control bar's band and the cancel button (the uninstall button is the launcher's main
button). Run by hand
and commit the output together with this script:

    /usr/bin/python3 tools/assets/make_uninstaller_images.py

Needs python3-pil and python3-numpy, like make_launcher_images.py.
"""
import os

import numpy as np
from PIL import ImageDraw

import make_launcher_images as look

OUT = os.path.normpath(os.path.join(look.HERE, "..", "..", "uninstaller", "qml", "images"))


def save(image, name):
    os.makedirs(OUT, exist_ok=True)
    image.save(os.path.join(OUT, name), optimize=True)


def controller_band():
    """The bottom band behind the buttons: dark glass over the harbour, a gold rule on top."""
    size = (look.WIDTH, 156)
    w, h = size
    alpha = np.clip(np.linspace(0.0, 1.0, h) * 1.6, 0, 1)[:, None] * 200 + 25
    alpha = np.repeat(alpha, w, axis=1)
    rgb = look.vertical_stops(h, w, [(0.0, (12, 30, 44)), (1.0, (4, 10, 18))])
    image = look.to_image(rgb, alpha)
    image.alpha_composite(look.glow(size, (w / 2, 0), (520, 60), (255, 196, 110), 0.25))
    d = ImageDraw.Draw(image)
    for x0, x1, a in [(0, w, 90), (w * 0.2, w * 0.8, 170)]:
        d.line((x0, 1, x1, 1), fill=look.GOLD + (a,), width=1)
    d.polygon([(w / 2, -5), (w / 2 + 6, 1), (w / 2, 7), (w / 2 - 6, 1)], fill=look.LANTERN + (230,))
    return image


def light_button():
    """The cancel button: parchment, for dark text."""
    size = (200, 56)
    outer = look.rounded_mask(size, 10)
    inner = look.rounded_mask(size, 8, inset=2)
    image = look.gradient_fill(outer, (255, 250, 236), (150, 138, 112))
    image.alpha_composite(look.gradient_fill(inner, (242, 234, 214), (198, 186, 158)))
    look.add_gloss(image, inner, 7, 40)
    d = ImageDraw.Draw(image)
    for x in (12, size[0] - 13):
        d.polygon([(x, 23), (x + 4, 28), (x, 33), (x - 4, 28)], fill=(120, 98, 60, 170))
    return image


def main():
    save(controller_band(), "installController_bg.png")
    save(light_button(), "btn_cancel.png")


if __name__ == "__main__":
    main()
