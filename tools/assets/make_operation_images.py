#!/usr/bin/python3
"""Draws the operation panels' images (community pop-ups, banner frame and arrows, indicator
dots, news box, tabs and the selected tab's text mask) into launcher/qml/operation/img/, in the look of the window's set
(make_launcher_images.py: deep teal and navy, lantern-gold lines and knots). Run by hand and
commit the output together with this script:

    /usr/bin/python3 tools/assets/make_operation_images.py

Needs python3-pil and python3-numpy.
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_launcher_images import (GOLD, LANTERN, glow, rounded_mask, to_image,  # noqa: E402
                                  vertical_stops)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "launcher", "qml", "operation", "img"))
CLEAR = (0, 0, 0, 0)


def save(image, name):
    os.makedirs(OUT, exist_ok=True)
    image.save(os.path.join(OUT, name), optimize=True)


def knot(d, cx, cy, r, fill):
    d.polygon([(cx, cy - r), (cx + r, cy), (cx, cy + r), (cx - r, cy)], fill=fill)


def panel(size, radius, top, bottom, alpha=235):
    """A rounded navy panel with a double gold rim and corner knots."""
    w, h = size
    outer = rounded_mask(size, radius)
    image = to_image(vertical_stops(h, w, [(0.0, top), (1.0, bottom)]))
    image.putalpha(outer.point(lambda v: v * alpha // 255))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 0, w - 1, h - 1), radius=radius, outline=GOLD + (210,), width=2)
    d.rounded_rectangle((5, 5, w - 6, h - 6), radius=max(radius - 4, 2), outline=GOLD + (60,), width=1)
    for cx, cy in [(5, 5), (w - 6, 5), (5, h - 6), (w - 6, h - 6)]:
        knot(d, cx, cy, 4, GOLD + (220,))
    return image


def community_panel(kind):
    size = (200, 180)
    w, h = size
    image = panel(size, 10, (26, 58, 72), (8, 20, 32))
    d = ImageDraw.Draw(image)
    if kind in ("both", "qrcode"):
        # The white card the QR image (109 x 109, 30 px from the top) lies on.
        d.rounded_rectangle((w / 2 - 60, 24, w / 2 + 60, 145), radius=6, fill=(250, 246, 232, 255))
        d.rounded_rectangle((w / 2 - 60, 24, w / 2 + 60, 145), radius=6, outline=GOLD + (200,), width=1)
    if kind == "both":
        # A band for the title under the code.
        d.line((34, 163, 64, 163), fill=GOLD + (160,), width=1)
        d.line((w - 65, 163, w - 35, 163), fill=GOLD + (160,), width=1)
    if kind == "url":
        image.alpha_composite(Image.composite(glow(size, (w / 2, h / 2), (110, 60), (255, 196, 110), 0.25),
                                              Image.new("RGBA", size, CLEAR), rounded_mask(size, 10)))
        d.line((40, 50, w - 41, 50), fill=GOLD + (120,), width=1)
        knot(d, w / 2, 50, 5, LANTERN + (230,))
    return image


def arrow_go():
    size = (16, 16)
    image = Image.new("RGBA", size, CLEAR)
    d = ImageDraw.Draw(image)
    d.line((3, 8, 12, 8), fill=(255, 251, 232, 255), width=2)
    d.line((8, 3, 13, 8), fill=(255, 251, 232, 255), width=2)
    d.line((8, 13, 13, 8), fill=(255, 251, 232, 255), width=2)
    return image


def banner_mask():
    """The frame over the banner pictures: clear where the 490 x 246 picture shows."""
    size = (512, 272)
    w, h = size
    left, top = (w - 490) // 2, (h - 246) // 2 - 4
    image = Image.new("RGBA", size, CLEAR)
    shadow = Image.new("L", size, 0)
    ImageDraw.Draw(shadow).rounded_rectangle((left - 4, top - 3, left + 494, top + 252), radius=8, fill=200)
    shadow = shadow.filter(ImageFilter.GaussianBlur(5))
    hole = Image.new("L", size, 0)
    ImageDraw.Draw(hole).rounded_rectangle((left, top, left + 489, top + 245), radius=6, fill=255)
    image.putalpha(Image.fromarray(np.clip(np.asarray(shadow, int) - np.asarray(hole, int), 0, 255).astype(np.uint8)))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((left - 1, top - 1, left + 490, top + 246), radius=7, outline=GOLD + (220,), width=2)
    d.rounded_rectangle((left + 4, top + 4, left + 485, top + 241), radius=4, outline=(255, 236, 190, 60), width=1)
    for cx, cy in [(left, top), (left + 489, top), (left, top + 245), (left + 489, top + 245)]:
        knot(d, cx, cy, 6, GOLD + (235,))
        knot(d, cx, cy, 2, LANTERN + (255,))
    return image


def arrow(direction):
    size = (26, 32)
    w, h = size
    image = Image.new("RGBA", size, CLEAR)
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 0, w - 1, h - 1), radius=5, fill=(8, 20, 32, 170), outline=GOLD + (190,), width=1)
    tip, back = (9, 17) if direction == "left" else (17, 9)
    d.line((back, 9, tip, 16), fill=(255, 236, 196, 255), width=3)
    d.line((tip, 16, back, 23), fill=(255, 236, 196, 255), width=3)
    return image


def indicator_band():
    size = (490, 69)
    w, h = size
    alpha = np.linspace(0, 190, h)[:, None].repeat(w, axis=1)
    return to_image(np.zeros((h, w, 3)) + np.asarray((4, 12, 22), float), alpha)


def indicator(active):
    size = (18, 10)
    image = Image.new("RGBA", size, CLEAR)
    d = ImageDraw.Draw(image)
    if active:
        d.rounded_rectangle((0, 2, 17, 7), radius=3, fill=LANTERN + (255,))
        d.rounded_rectangle((0, 2, 17, 7), radius=3, outline=(160, 96, 30, 255), width=1)
    else:
        d.ellipse((5, 1, 12, 8), fill=(236, 226, 200, 150))
    return image


def news_container():
    size = (493, 172)
    image = panel(size, 10, (20, 46, 60), (6, 16, 26), alpha=215)
    d = ImageDraw.Draw(image)
    # The tab row's base line.
    d.line((14, 38, size[0] - 15, 38), fill=GOLD + (110,), width=1)
    return image


def text_mask():
    """The selected news tab's name is painted through this: pale lantern light above, deep amber
    below, with a bright seam just under the middle as on the window's gold titles."""
    size = (112, 38)
    w, h = size
    stops = [(0.0, (255, 248, 224)), (0.30, (255, 236, 180)), (0.50, (250, 214, 140)),
             (0.56, (255, 240, 196)), (0.62, (240, 182, 92)), (1.0, (214, 136, 48))]
    return to_image(vertical_stops(h, w, stops), np.full((h, w), 255.0))


def tag_footer():
    size = (36, 6)
    image = Image.new("RGBA", size, CLEAR)
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 1, 35, 4), radius=2, fill=GOLD + (255,))
    knot(d, 18, 3, 3, LANTERN + (255,))
    return image


def news_separator():
    size = (464, 6)
    w, h = size
    alpha = np.zeros((h, w))
    xs = np.linspace(-1, 1, w)
    alpha[3, :] = (1 - np.abs(xs) ** 2) * 120
    image = to_image(np.zeros((h, w, 3)) + np.asarray(GOLD, float), alpha)
    knot(ImageDraw.Draw(image), w / 2, 3, 2, GOLD + (170,))
    return image


def main():
    save(community_panel("both"), "bg_community_panel.png")
    save(community_panel("qrcode"), "bg_community_panel_qrcode_only.png")
    save(community_panel("url"), "bg_community_panel_url_only.png")
    save(arrow_go(), "icon_arrow_go.png")
    save(banner_mask(), "banner_mask.png")
    save(arrow("left"), "arrow_left.png")
    save(arrow("right"), "arrow_right.png")
    save(indicator_band(), "indicator_bg.png")
    save(indicator(True), "indicator_active.png")
    save(indicator(False), "indicator_no_active.png")
    save(news_container(), "news_container_bg.png")
    save(text_mask(), "text_mask.png")
    save(tag_footer(), "tag_footer.png")
    save(news_separator(), "news_separator.png")


if __name__ == "__main__":
    main()
