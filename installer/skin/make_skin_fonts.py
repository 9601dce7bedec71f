#!/usr/bin/python3
"""Writes the installer's two resource fonts into installer/skin/fonts/.

Each is the Simplified Chinese face of one of Debian's fonts-noto-cjk collections (SIL Open Font
License), cut down to the characters the installer shows (installer_chars.txt and every text in
the skin layouts) with TrueType outlines, as the launcher's fonts are made
(tools/assets/make_fonts.py). Each carries the family name its skin fonts ask for, in Chinese
(zh-CN) in the name table, where the toolkit looks it up:

- serif.ttf: "思源宋体 CN" (the skin's "sc_" fonts), from Noto Serif CJK SC Regular;
- sans.ttf: "思源黑体 Normal" (the skin's "sch_" fonts), from Noto Sans CJK SC Regular.

Run by hand after the installer's texts change, and commit the fonts with the character list:

    /usr/bin/python3 installer/skin/make_skin_fonts.py

Needs python3-fonttools.
"""
import glob
import os
import re
import sys

from fontTools.ttLib import TTCollection

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "tools", "assets")))
import make_fonts  # noqa: E402

NOTO_DIR = "/usr/share/fonts/opentype/noto"
OUT_DIR = os.path.join(HERE, "fonts")
# (file, collection, face family in the collection, Chinese family, English family)
FONTS = [
    ("serif.ttf", "NotoSerifCJK-Regular.ttc", "Noto Serif CJK SC", "思源宋体 CN", "Mistharbor Serif CN"),
    ("sans.ttf", "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC", "思源黑体 Normal", "Mistharbor Sans Normal"),
]
ZH_CN = 0x0804
EN_US = 0x0409
MAX_BYTES = 1024 * 1024


def face(collection_path, family):
    for font in TTCollection(collection_path, lazy=False).fonts:
        if family in make_fonts.family_names(font):
            return font
    sys.exit(f"{collection_path}: no face of the family {family}")


def characters():
    chars = set()
    with open(os.path.join(HERE, "installer_chars.txt"), encoding="utf-8") as f:
        chars |= {c for c in f.read() if c not in "\r\n"}
    for layout in glob.glob(os.path.join(HERE, "themes", "**", "*.xml"), recursive=True):
        with open(layout, encoding="utf-8") as f:
            for value in re.findall(r'="([^"]*)"', f.read()):
                chars |= set(value)
    return {ord(c) for c in chars}


def rename(font, chinese, english):
    """Family, full and typographic family names: Chinese for zh-CN, an own English name."""
    table = font["name"]
    table.names = [n for n in table.names if n.nameID not in (1, 3, 4, 6, 16, 17)]
    postscript = english.replace(" ", "") + "-Regular"
    for lang, family in ((EN_US, english), (ZH_CN, chinese)):
        table.setName(family, 1, 3, 1, lang)
        table.setName(family, 4, 3, 1, lang)
        table.setName(family, 16, 3, 1, lang)
        table.setName("Regular", 17, 3, 1, lang)
    table.setName("Regular", 2, 3, 1, EN_US)
    table.setName(postscript, 3, 3, 1, EN_US)
    table.setName(postscript, 6, 3, 1, EN_US)


def main():
    codepoints = characters()
    os.makedirs(OUT_DIR, exist_ok=True)
    for target, collection, family, chinese, english in FONTS:
        font = face(os.path.join(NOTO_DIR, collection), family)
        make_fonts.cut_down(font, codepoints)
        make_fonts.to_truetype_outlines(font)
        rename(font, chinese, english)
        path = os.path.join(OUT_DIR, target)
        font.save(path)
        size = os.path.getsize(path)
        if size >= MAX_BYTES:
            sys.exit(f"{path}: {size} bytes, more than the {MAX_BYTES} allowed")
        print(f"{path}: {len(font.getGlyphOrder())} glyphs, {size} bytes")


if __name__ == "__main__":
    main()
