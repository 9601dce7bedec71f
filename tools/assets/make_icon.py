#!/usr/bin/python3
"""Draws the launcher's window and program icon into launcher/qml/icon.ico.

A lighthouse on a rock under a foggy night sky, drawn at 256 px and stored in the usual icon
sizes. Run by hand and commit the result:

    /usr/bin/python3 tools/assets/make_icon.py

Needs python3-pil. The drawing is deterministic, so a rerun gives the same file.
"""
import os

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "launcher", "qml", "icon.ico"))
SIZE = 256
ICON_SIZES = [(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)]


def vertical_gradient(size, top, bottom):
    image = Image.new("RGBA", (size, size))
    pixels = image.load()
    for y in range(size):
        t = y / (size - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
        for x in range(size):
            pixels[x, y] = colour
    return image


def draw():
    # Rounded tile with a night-sea gradient.
    tile = vertical_gradient(SIZE, (18, 40, 74), (44, 104, 128))
    mask = Image.new("L", (SIZE, SIZE), 0)
    ImageDraw.Draw(mask).rounded_rectangle((8, 8, SIZE - 9, SIZE - 9), radius=48, fill=255)
    icon = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    icon.paste(tile, (0, 0), mask)

    # The lamp's glow, blurred, behind everything else.
    glow = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse((78, 20, 178, 120), fill=(255, 214, 120, 170))
    glow = glow.filter(ImageFilter.GaussianBlur(18))
    icon.alpha_composite(Image.composite(glow, Image.new("RGBA", glow.size), mask))

    # Beams, blended over the sky.
    beams = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    bd = ImageDraw.Draw(beams)
    bd.polygon([(128, 76), (8, 48), (8, 104)], fill=(255, 230, 160, 80))
    bd.polygon([(128, 76), (248, 48), (248, 104)], fill=(255, 230, 160, 80))
    icon.alpha_composite(Image.composite(beams, Image.new("RGBA", beams.size), mask))

    d = ImageDraw.Draw(icon)
    # Tower with red bands, lamp room and roof.
    d.polygon([(106, 196), (150, 196), (142, 86), (114, 86)], fill=(240, 236, 226))
    for top in (110, 150):
        d.polygon([(113 - (top - 86) * 0.08, top), (143 + (top - 86) * 0.08, top),
                   (144 + (top + 18 - 86) * 0.08, top + 18), (112 - (top + 18 - 86) * 0.08, top + 18)],
                  fill=(196, 58, 52))
    d.rectangle((110, 66, 146, 86), fill=(255, 222, 130))
    d.rectangle((106, 84, 150, 90), fill=(54, 54, 62))
    d.polygon([(104, 68), (152, 68), (128, 44)], fill=(196, 58, 52))
    # Rock and sea.
    d.polygon([(60, 214), (92, 186), (164, 186), (200, 214)], fill=(52, 58, 66))
    d.rectangle((8, 206, SIZE - 9, SIZE - 9), fill=(24, 62, 92))

    # Fog drifting across the lower half.
    fog = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
    fd = ImageDraw.Draw(fog)
    fd.ellipse((-30, 168, 150, 222), fill=(220, 232, 240, 120))
    fd.ellipse((110, 182, 290, 236), fill=(220, 232, 240, 110))
    fog = fog.filter(ImageFilter.GaussianBlur(8))
    icon.alpha_composite(Image.composite(fog, Image.new("RGBA", fog.size), mask))

    # Keep the rounded outline crisp after the fog.
    icon.putalpha(Image.composite(icon.getchannel("A"), Image.new("L", icon.size, 0), mask))
    return icon


def main():
    icon = draw()
    icon.save(OUT, format="ICO", sizes=ICON_SIZES)
    print(f"{OUT}: {os.path.getsize(OUT)} bytes")


if __name__ == "__main__":
    main()
