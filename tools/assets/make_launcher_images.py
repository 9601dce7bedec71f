#!/usr/bin/python3
"""Draws the launcher window's images into launcher/qml/images/.

One look for the whole set: a misty harbour at dusk, deep teal and navy, with warm lantern-gold
accents. Every image is drawn here from shapes, gradients and the Noto CJK faces of Debian's
fonts-noto-cjk (SIL Open Font License); nothing is loaded from elsewhere. Run by hand and
commit the output together with this script:

    /usr/bin/python3 tools/assets/make_launcher_images.py

Needs python3-pil and python3-numpy. The drawing is seeded, so a rerun gives the same files.
"""
import math
import os
import random

import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "launcher", "qml", "images"))
NOTO = "/usr/share/fonts/opentype/noto"
SERIF_BOLD = (os.path.join(NOTO, "NotoSerifCJK-Bold.ttc"), 2)   # the SC face of the collection
SANS_BOLD = (os.path.join(NOTO, "NotoSansCJK-Bold.ttc"), 2)
DEJAVU_SERIF = ("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 0)

WIDTH, HEIGHT = 1280, 730
NAVY = (9, 22, 38)
TEAL = (29, 78, 95)
MIST = (170, 196, 204)
GOLD = (242, 192, 99)
AMBER = (232, 160, 58)
LANTERN = (255, 214, 128)
PARCHMENT = (236, 226, 200)


def font(face, size):
    path, index = face
    return ImageFont.truetype(path, size, index=index)


def save(image, name):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, optimize=True)


def to_image(rgb, alpha=None):
    rgb = np.clip(rgb, 0, 255).astype(np.uint8)
    image = Image.fromarray(rgb, "RGB").convert("RGBA")
    if alpha is not None:
        image.putalpha(Image.fromarray(np.clip(alpha, 0, 255).astype(np.uint8), "L"))
    return image


def lerp(a, b, t):
    return np.asarray(a, float) + (np.asarray(b, float) - np.asarray(a, float)) * t


def vertical_stops(height, width, stops):
    """An RGB array whose rows blend through (position 0..1, colour) stops."""
    ys = np.linspace(0.0, 1.0, height)
    rows = np.zeros((height, 3))
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        mask = (ys >= p0) & (ys <= p1)
        t = ((ys[mask] - p0) / max(p1 - p0, 1e-9))[:, None]
        rows[mask] = lerp(c0, c1, t)
    return np.repeat(rows[:, None, :], width, axis=1)


def glow(size, centre, radius, colour, strength):
    """A soft radial light as an RGBA layer."""
    w, h = size
    yy, xx = np.mgrid[0:h, 0:w]
    d = np.sqrt(((xx - centre[0]) / radius[0]) ** 2 + ((yy - centre[1]) / radius[1]) ** 2)
    a = np.clip(1.0 - d, 0, 1) ** 2 * 255 * strength
    rgb = np.zeros((h, w, 3)) + np.asarray(colour, float)
    return to_image(rgb, a)


def ridge(rng, width, base, amplitude, roughness, step=8):
    """Points of a mountain or roof line across the width."""
    points = []
    height = base
    for x in range(-step, width + 2 * step, step):
        height += rng.uniform(-roughness, roughness)
        height = min(max(height, base - amplitude), base + amplitude * 0.3)
        points.append((x, height))
    return points


def fog_layer(rng, size, count, y_range, colour, alpha, blur):
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    for _ in range(count):
        cx = rng.uniform(-100, size[0] + 100)
        cy = rng.uniform(*y_range)
        rx = rng.uniform(160, 420)
        ry = rng.uniform(14, 40)
        d.ellipse((cx - rx, cy - ry, cx + rx, cy + ry), fill=colour + (alpha,))
    return layer.filter(ImageFilter.GaussianBlur(blur))


# --- window background --------------------------------------------------------------------

def background():
    rng = random.Random(7)
    size = (WIDTH, HEIGHT)
    horizon = 402

    # Dusk sky over a dark sea.
    sky = vertical_stops(HEIGHT, WIDTH, [
        (0.00, (7, 16, 31)),
        (0.28, (18, 44, 66)),
        (0.46, (58, 88, 100)),
        (horizon / HEIGHT, (176, 142, 104)),
        (horizon / HEIGHT + 0.001, (52, 78, 86)),
        (0.75, (18, 40, 54)),
        (1.00, (5, 12, 22)),
    ])
    image = to_image(sky)

    # The last light of the sun behind the haze, low on the right.
    image.alpha_composite(glow(size, (860, horizon - 10), (760, 230), (236, 150, 96), 0.85))
    image.alpha_composite(glow(size, (860, horizon - 6), (420, 110), (255, 190, 120), 0.9))
    image.alpha_composite(glow(size, (860, horizon - 4), (150, 40), (255, 232, 180), 0.9))

    # A few stars in the top of the sky.
    stars = Image.new("RGBA", size, (0, 0, 0, 0))
    sd = ImageDraw.Draw(stars)
    for _ in range(90):
        x, y = rng.uniform(0, WIDTH), rng.uniform(0, 200)
        a = int(rng.uniform(40, 150) * (1 - y / 220))
        sd.point((x, y), fill=(230, 236, 255, a))
    image.alpha_composite(stars)

    # Distant ranges, paler the farther they are, each half sunk in mist.
    ranges = [
        (horizon - 48, 70, 9, (70, 98, 110)),
        (horizon - 22, 46, 7, (44, 70, 84)),
        (horizon - 4, 24, 5, (26, 48, 62)),
    ]
    for base, amplitude, roughness, colour in ranges:
        layer = Image.new("RGBA", size, (0, 0, 0, 0))
        points = ridge(rng, WIDTH, base, amplitude, roughness)
        ImageDraw.Draw(layer).polygon(points + [(WIDTH + 20, horizon + 2), (-20, horizon + 2)],
                                      fill=colour + (255,))
        image.alpha_composite(layer)
        image.alpha_composite(fog_layer(rng, size, 10, (base - 10, horizon), (190, 200, 200), 70, 14))

    # The harbour town on the left shore: roofs, a pagoda, lit windows.
    town = Image.new("RGBA", size, (0, 0, 0, 0))
    td = ImageDraw.Draw(town)
    silhouette = (14, 28, 40, 255)
    x = -10
    windows = []
    while x < 470:
        w = rng.randint(26, 54)
        h = rng.randint(16, 46)
        top = horizon - h
        td.rectangle((x, top, x + w, horizon + 6), fill=silhouette)
        # Curved eaves.
        td.polygon([(x - 6, top + 2), (x + w / 2, top - 10), (x + w + 6, top + 2)], fill=silhouette)
        for _ in range(rng.randint(0, 3)):
            wx = x + rng.uniform(5, w - 8)
            wy = top + rng.uniform(6, h - 4)
            windows.append((wx, wy))
        x += w + rng.randint(-4, 6)
    # Pagoda.
    px, pbase = 250, horizon - 40
    for level in range(4):
        half = 26 - level * 5
        y = pbase - level * 20
        td.rectangle((px - half + 6, y - 16, px + half - 6, y), fill=silhouette)
        td.polygon([(px - half - 8, y - 12), (px, y - 24), (px + half + 8, y - 12)], fill=silhouette)
    td.line((px, pbase - 96, px, pbase - 76), fill=silhouette, width=2)
    image.alpha_composite(town)
    lights = Image.new("RGBA", size, (0, 0, 0, 0))
    ld = ImageDraw.Draw(lights)
    for wx, wy in windows:
        ld.rectangle((wx, wy, wx + 3, wy + 4), fill=LANTERN + (235,))
    halo = lights.filter(ImageFilter.GaussianBlur(5))
    image.alpha_composite(halo)
    image.alpha_composite(halo)
    image.alpha_composite(lights)

    # The lighthouse on its rock at the right, with a beam cutting through the haze.
    beam = Image.new("RGBA", size, (0, 0, 0, 0))
    lamp = (1143, horizon - 116)
    for i in range(60):
        t = i / 60
        x = lamp[0] - t * 560
        spread = 4 + t * 46
        y = lamp[1] - t * 120
        ImageDraw.Draw(beam).ellipse((x - 12, y - spread, x + 12, y + spread),
                                     fill=(255, 226, 160, int(34 * (1 - t) ** 1.2)))
    image.alpha_composite(beam.filter(ImageFilter.GaussianBlur(8)))
    lh = Image.new("RGBA", size, (0, 0, 0, 0))
    hd = ImageDraw.Draw(lh)
    hd.polygon([(1080, horizon + 8), (1110, horizon - 40), (1190, horizon - 36), (1230, horizon + 8)],
               fill=(12, 24, 34, 255))
    hd.polygon([(1130, horizon - 36), (1156, horizon - 36), (1151, horizon - 110), (1135, horizon - 110)],
               fill=(18, 32, 44, 255))
    hd.rectangle((1133, horizon - 122, 1153, horizon - 110), fill=LANTERN + (255,))
    hd.polygon([(1129, horizon - 122), (1157, horizon - 122), (1143, horizon - 136)], fill=(18, 32, 44, 255))
    image.alpha_composite(glow(size, (1143, horizon - 116), (60, 60), (255, 210, 130), 0.9))
    image.alpha_composite(lh)

    # Junks at anchor, each with a lantern at the stern.
    boats = Image.new("RGBA", size, (0, 0, 0, 0))
    bd = ImageDraw.Draw(boats)
    lanterns = []
    for bx, by, scale in [(560, horizon + 30, 1.0), (720, horizon + 16, 0.7), (930, horizon + 52, 1.3),
                          (400, horizon + 70, 1.5)]:
        hull = [(bx - 40 * scale, by - 6 * scale), (bx + 44 * scale, by - 8 * scale),
                (bx + 30 * scale, by + 6 * scale), (bx - 30 * scale, by + 6 * scale)]
        bd.polygon(hull, fill=(10, 20, 30, 255))
        bd.polygon([(bx - 4 * scale, by - 8 * scale), (bx - 4 * scale, by - 58 * scale),
                    (bx + 26 * scale, by - 50 * scale), (bx + 22 * scale, by - 12 * scale)],
                   fill=(18, 30, 42, 235))
        bd.line((bx - 6 * scale, by - 6 * scale, bx - 6 * scale, by - 64 * scale),
                fill=(10, 20, 30, 255), width=max(1, int(2 * scale)))
        lanterns.append((bx - 36 * scale, by - 16 * scale, scale))
    image.alpha_composite(boats)
    for lx, ly, scale in lanterns:
        image.alpha_composite(glow(size, (lx, ly), (26 * scale, 26 * scale), (255, 190, 100), 0.9))
        ImageDraw.Draw(image).ellipse((lx - 2.5 * scale, ly - 3.5 * scale, lx + 2.5 * scale, ly + 3.5 * scale),
                                      fill=LANTERN + (255,))

    # Reflections of the sun and the lanterns, broken by the swell.
    reflections = Image.new("RGBA", size, (0, 0, 0, 0))
    rd = ImageDraw.Draw(reflections)
    for _ in range(260):
        y = rng.uniform(horizon + 4, HEIGHT - 60)
        depth = (y - horizon) / (HEIGHT - horizon)
        spread = 60 + depth * 260
        x = 880 + rng.gauss(0, spread * 0.45)
        length = rng.uniform(10, 40) * (1 + depth * 2)
        a = int(150 * (1 - depth) ** 1.5)
        rd.line((x - length / 2, y, x + length / 2, y), fill=(255, 206, 140, a), width=1)
    for lx, ly, scale in lanterns:
        for i in range(14):
            y = ly + 22 * scale + i * 5 * scale
            w = rng.uniform(3, 10) * scale
            rd.line((lx - w, y, lx + w, y), fill=(255, 200, 120, max(0, 150 - i * 10)), width=1)
    image.alpha_composite(reflections.filter(ImageFilter.GaussianBlur(0.6)))

    # Sea fog, thick near the shore and thinning towards the viewer.
    image.alpha_composite(fog_layer(rng, size, 16, (horizon - 30, horizon + 40), (200, 210, 212), 90, 22))
    image.alpha_composite(fog_layer(rng, size, 10, (horizon + 60, HEIGHT - 120), (150, 176, 186), 40, 30))

    # Floating lantern bokeh for warmth.
    bokeh = Image.new("RGBA", size, (0, 0, 0, 0))
    kd = ImageDraw.Draw(bokeh)
    for _ in range(26):
        x, y = rng.uniform(0, WIDTH), rng.uniform(horizon + 40, HEIGHT)
        r = rng.uniform(3, 9)
        kd.ellipse((x - r, y - r, x + r, y + r), fill=(255, 196, 110, int(rng.uniform(30, 90))))
    image.alpha_composite(bokeh.filter(ImageFilter.GaussianBlur(2.5)))

    # Darken the lower band, most of all under the launch controls, and the edges.
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    lower = np.clip((yy - 470) / 260.0, 0, 1) ** 1.3 * 200
    controls = np.clip((yy - 520) / 120.0, 0, 1) * np.clip((xx - 420) / 260.0, 0, 1) * 70
    vignette = np.clip(np.sqrt(((xx - WIDTH / 2) / (WIDTH * 0.62)) ** 2 +
                               ((yy - HEIGHT * 0.45) / (HEIGHT * 0.75)) ** 2) - 0.6, 0, 1) * 260
    shade = np.clip(lower + controls + vignette, 0, 235)
    image.alpha_composite(to_image(np.zeros((HEIGHT, WIDTH, 3)) + np.asarray(NAVY, float) * 0.4, shade))

    return image.convert("RGB")


# --- logos ----------------------------------------------------------------------------------

def text_layer(size, position, text, face, fill, anchor="la", stroke=0, stroke_fill=None):
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    ImageDraw.Draw(layer).text(position, text, font=face, fill=fill, anchor=anchor,
                               stroke_width=stroke, stroke_fill=stroke_fill)
    return layer


def gradient_fill(mask, top, bottom):
    """Paints a vertical gradient through an L mask."""
    w, h = mask.size
    rgb = vertical_stops(h, w, [(0.0, top), (1.0, bottom)])
    image = to_image(rgb)
    image.putalpha(mask)
    return image


def logo_maker():
    size = (190, 44)
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    # A lantern-diamond mark.
    cx, cy = 20, 22
    d.polygon([(cx, cy - 15), (cx + 13, cy), (cx, cy + 15), (cx - 13, cy)], outline=GOLD + (255,), width=2)
    d.polygon([(cx, cy - 7), (cx + 6, cy), (cx, cy + 7), (cx - 6, cy)], fill=LANTERN + (255,))
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).text((42, 22), "VYGAME", font=font(DEJAVU_SERIF, 20), anchor="lm", fill=255)
    image.alpha_composite(gradient_fill(mask, (250, 236, 200), (214, 170, 96)))
    d.line((42, 36, 150, 36), fill=GOLD + (120,), width=1)
    return image


def logo_game():
    size = (440, 210)
    title_face = font(SERIF_BOLD, 92)
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).text((220, 88), "雾港传说", font=title_face, anchor="mm", fill=255)

    # Dark halo for contrast against the sky, then a warm outer glow.
    shadow = Image.new("RGBA", size, (0, 0, 0, 0))
    shadow.putalpha(mask.filter(ImageFilter.MaxFilter(9)).filter(ImageFilter.GaussianBlur(8)))
    shadow = Image.composite(Image.new("RGBA", size, (4, 12, 22, 200)), Image.new("RGBA", size, (0, 0, 0, 0)),
                             shadow.getchannel("A"))
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    image.alpha_composite(shadow)
    outer = Image.new("RGBA", size, (255, 190, 90, 0))
    outer.putalpha(mask.filter(ImageFilter.GaussianBlur(12)).point(lambda v: int(v * 0.55)))
    image.alpha_composite(outer)

    # Gold face with a dark rim.
    rim = mask.filter(ImageFilter.MaxFilter(5))
    image.alpha_composite(gradient_fill(rim, (60, 38, 16), (30, 20, 10)))
    image.alpha_composite(gradient_fill(mask, (255, 240, 196), (214, 150, 60)))

    # Subtitle between two ornaments.
    d = ImageDraw.Draw(image)
    sub = font(DEJAVU_SERIF, 17)
    d.text((220, 166), "M I S T H A R B O R   T A L E S", font=sub, anchor="mm", fill=(236, 222, 186, 235))
    for sign in (-1, 1):
        x0 = 220 + sign * 170
        d.line((x0, 166, x0 + sign * 30, 166), fill=GOLD + (200,), width=1)
        d.polygon([(x0, 162), (x0 + sign * 4, 166), (x0, 170), (x0 - sign * 4, 166)], fill=GOLD + (230,))
    return image


# --- buttons --------------------------------------------------------------------------------

def rounded_mask(size, radius, inset=0):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((inset, inset, size[0] - 1 - inset, size[1] - 1 - inset),
                                           radius=radius, fill=255)
    return mask


def add_gloss(image, inner, radius, alpha):
    """A soft highlight over the upper half, inside the button's body."""
    w, h = image.size
    gloss = Image.new("RGBA", image.size, (0, 0, 0, 0))
    ImageDraw.Draw(gloss).rounded_rectangle((4, 3, w - 5, h / 2), radius=radius, fill=(255, 255, 255, alpha))
    image.alpha_composite(Image.composite(gloss, Image.new("RGBA", image.size, (0, 0, 0, 0)), inner))


def main_button(stopped):
    size = (200, 56)
    w, h = size
    if stopped:
        stops = [(0.0, (88, 120, 128)), (0.5, (48, 78, 88)), (1.0, (28, 50, 60))]
        rim_top, rim_bottom = (170, 196, 200), (70, 96, 104)
    else:
        stops = [(0.0, (255, 214, 128)), (0.45, (228, 154, 56)), (1.0, (160, 86, 26))]
        rim_top, rim_bottom = (255, 240, 196), (120, 64, 20)
    outer = rounded_mask(size, 10)
    inner = rounded_mask(size, 8, inset=2)
    image = gradient_fill(outer, rim_top, rim_bottom)
    rgb = vertical_stops(h, w, stops)
    body = to_image(rgb)
    body.putalpha(inner)
    image.alpha_composite(body)
    add_gloss(image, inner, 7, 26 if stopped else 46)
    # Small diamonds at both ends, like lantern tassels.
    d = ImageDraw.Draw(image)
    ornament = (255, 246, 220, 200) if not stopped else (200, 220, 222, 170)
    for x in (12, w - 13):
        d.polygon([(x, h / 2 - 5), (x + 4, h / 2), (x, h / 2 + 5), (x - 4, h / 2)], fill=ornament)
    return image


def window_button(kind):
    size = (44, 44)
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.ellipse((3, 3, 40, 40), fill=(10, 26, 40, 170), outline=GOLD + (190,), width=2)
    colour = (244, 230, 196, 255)
    if kind == "close":
        d.line((15, 15, 28, 28), fill=colour, width=3)
        d.line((28, 15, 15, 28), fill=colour, width=3)
    elif kind == "minimize":
        d.line((14, 22, 29, 22), fill=colour, width=3)
    else:
        # A wrench.
        d.line((15, 29, 25, 19), fill=colour, width=4)
        d.ellipse((22, 11, 32, 21), outline=colour, width=3)
        d.rectangle((27, 12, 31, 16), fill=(10, 26, 40, 255))
    return image


def dialog_button(confirm):
    size = (140, 44)
    w, h = size
    outer = rounded_mask(size, 8)
    inner = rounded_mask(size, 6, inset=2)
    if confirm:
        image = gradient_fill(outer, (255, 236, 186), (128, 70, 22))
        body = gradient_fill(inner, (234, 170, 74), (166, 94, 30))
    else:
        image = gradient_fill(outer, (255, 250, 236), (150, 138, 112))
        body = gradient_fill(inner, (240, 232, 212), (200, 188, 160))
    image.alpha_composite(body)
    add_gloss(image, inner, 5, 40)
    return image


def checkbox(checked):
    size = (21, 21)
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.ellipse((1, 1, 19, 19), fill=(10, 26, 40, 200), outline=GOLD + (220,), width=2)
    if checked:
        d.ellipse((6, 6, 14, 14), fill=LANTERN + (255,))
    return image


# --- dialog -----------------------------------------------------------------------------------

def dialog_panel():
    size = (519, 320)
    w, h = size
    outer = rounded_mask(size, 14)
    image = to_image(vertical_stops(h, w, [(0.0, (28, 62, 76)), (0.4, (16, 38, 52)), (1.0, (8, 20, 32))]))
    image.putalpha(outer)
    # Faint waves across the lower half.
    waves = Image.new("RGBA", size, (0, 0, 0, 0))
    wd = ImageDraw.Draw(waves)
    for row in range(6):
        y0 = 200 + row * 18
        points = [(x, y0 + 4 * math.sin(x / 22.0 + row)) for x in range(0, w + 1, 4)]
        wd.line(points, fill=(150, 200, 210, 16), width=1)
    image.alpha_composite(Image.composite(waves, Image.new("RGBA", size, (0, 0, 0, 0)), outer))
    # The lamp's glow behind the title.
    image.alpha_composite(Image.composite(glow(size, (w / 2, 84), (200, 60), (255, 196, 110), 0.35),
                                          Image.new("RGBA", size, (0, 0, 0, 0)), outer))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 0, w - 1, h - 1), radius=14, outline=GOLD + (220,), width=2)
    d.rounded_rectangle((7, 7, w - 8, h - 8), radius=10, outline=GOLD + (70,), width=1)
    # Corner knots and a header flourish.
    for cx, cy in [(7, 7), (w - 8, 7), (7, h - 8), (w - 8, h - 8)]:
        d.polygon([(cx, cy - 6), (cx + 6, cy), (cx, cy + 6), (cx - 6, cy)], fill=GOLD + (230,))
    for sign in (-1, 1):
        x0 = w / 2 + sign * 24
        d.line((x0, 40, x0 + sign * 120, 40), fill=GOLD + (150,), width=1)
    d.polygon([(w / 2, 32), (w / 2 + 8, 40), (w / 2, 48), (w / 2 - 8, 40)], fill=LANTERN + (240,))
    return image


def dialog_mask():
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
    d = np.sqrt(((xx - WIDTH / 2) / WIDTH) ** 2 + ((yy - HEIGHT / 2) / HEIGHT) ** 2)
    alpha = 150 + np.clip(d, 0, 1) * 90
    return to_image(np.zeros((HEIGHT, WIDTH, 3)) + np.asarray((3, 10, 18), float), alpha)


# --- progress bar -----------------------------------------------------------------------------

def progress_highlight():
    size = (24, 10)
    w, h = size
    alpha = np.zeros((h, w))
    rgb = np.zeros((h, w, 3))
    for y in range(h):
        core = 1.0 - abs(y - (h - 1) / 2) / (h / 2)
        alpha[y, :] = np.clip(core, 0, 1) ** 1.2 * 255
        rgb[y, :] = lerp((214, 140, 48), (255, 236, 180), core ** 2)
    return to_image(rgb, alpha)


def bullet_frame(index, count=30):
    """The spark at the head of the bar: a lantern flame with a tail of embers, flickering."""
    size = (124, 48)
    w, h = size
    rng = random.Random(1000 + index)
    phase = 2 * math.pi * index / count
    head = (92, h / 2)
    image = Image.new("RGBA", size, (0, 0, 0, 0))

    # Tail: a tapering streak towards the left.
    tail = Image.new("RGBA", size, (0, 0, 0, 0))
    td = ImageDraw.Draw(tail)
    for i in range(40):
        t = i / 40
        x = head[0] - t * 84
        r = 5.5 * (1 - t) + 0.5
        td.ellipse((x - r, head[1] - r * 0.55, x + r, head[1] + r * 0.55),
                   fill=(255, 180, 80, int(140 * (1 - t) ** 1.6)))
    image.alpha_composite(tail.filter(ImageFilter.GaussianBlur(2)))

    # Embers drifting off the tail; each frame moves them along one step of their loop.
    embers = Image.new("RGBA", size, (0, 0, 0, 0))
    ed = ImageDraw.Draw(embers)
    seeds = random.Random(99)
    for _ in range(12):
        base_x = seeds.uniform(20, 84)
        speed = seeds.uniform(0.6, 1.4)
        offset = seeds.uniform(0, 1)
        t = (offset + speed * index / count) % 1.0
        x = base_x - t * 26
        y = head[1] + math.sin(base_x + t * 6) * (4 + t * 10)
        a = int(220 * (1 - t))
        r = 1.4 * (1 - t) + 0.6
        ed.ellipse((x - r, y - r, x + r, y + r), fill=(255, 214, 140, a))
    image.alpha_composite(embers.filter(ImageFilter.GaussianBlur(0.5)))
    image.alpha_composite(embers)

    # The flame: a pulsing halo, a four-point glint that turns slowly, and a white-hot core.
    pulse = 1.0 + 0.12 * math.sin(phase * 2) + 0.05 * rng.uniform(-1, 1)
    image.alpha_composite(glow(size, head, (30 * pulse, 20 * pulse), (255, 176, 72), 0.85))
    glint = Image.new("RGBA", size, (0, 0, 0, 0))
    gd = ImageDraw.Draw(glint)
    angle = phase / 2
    for k in range(4):
        a = angle + k * math.pi / 2
        length = (20 if k % 2 == 0 else 12) * pulse
        tip = (head[0] + math.cos(a) * length, head[1] + math.sin(a) * length * 0.8)
        side = (math.cos(a + math.pi / 2) * 2.2, math.sin(a + math.pi / 2) * 2.2)
        gd.polygon([(head[0] + side[0], head[1] + side[1]), tip, (head[0] - side[0], head[1] - side[1])],
                   fill=(255, 240, 200, 200))
    image.alpha_composite(glint.filter(ImageFilter.GaussianBlur(0.7)))
    image.alpha_composite(glow(size, head, (9 * pulse, 9 * pulse), (255, 250, 232), 1.0))
    return image


def main():
    os.makedirs(OUT, exist_ok=True)
    save(background(), "bg_win.png")
    save(logo_maker(), "logo_morvel.png")
    save(logo_game(), "logo_game.png")
    save(main_button(False), "btn_start_game.png")
    save(main_button(True), "btn_download_stopped.png")
    for kind, name in [("repair", "btn_repair.png"), ("minimize", "btn_minimize.png"),
                       ("close", "btn_close.png")]:
        save(window_button(kind), name)
    save(dialog_button(True), "btn_bg_settings_confirm.png")
    save(dialog_button(False), "btn_bg_settings_cancel.png")
    save(checkbox(False), "icon_checkbox_normal.png")
    save(checkbox(True), "icon_checkbox_checked.png")
    save(dialog_panel(), "bg_dialog.png")
    save(dialog_mask(), "zu_dialog_mask.png")
    save(progress_highlight(), "img_progressbar_highlight.png")
    for i in range(30):
        save(bullet_frame(i), "bullet/bullet_%d.png" % (60 + 2 * i))


if __name__ == "__main__":
    main()
