#!/usr/bin/python3
"""Writes the launcher's two resource fonts into launcher/qml/.

The faces come from Debian's fonts-noto-cjk (SIL Open Font License), the Simplified Chinese
face of each collection, cut down to the characters in launcher_chars.txt and given TrueType
outlines, so each file stays small. Run by hand after the launcher's texts change:

    /usr/bin/python3 tools/assets/make_fonts.py

and commit launcher_chars.txt with the fonts. The uninstaller's main font is cut the same way
from its own characters:

    /usr/bin/python3 tools/assets/make_fonts.py --chars uninstaller_chars.txt \
        --out uninstaller/qml --only MainFont.ttf

Needs python3-fonttools.
"""
import argparse
import os
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, newTable

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(HERE, "..", "..", "launcher", "qml")
NOTO_DIR = "/usr/share/fonts/opentype/noto"
FACE_FAMILY = "Noto Sans CJK SC"

# The main font is only ever drawn demi-bold (buttons, tabs); the progress texts use the
# regular face.
FONTS = [
    ("MainFont.ttf", "NotoSansCJK-Bold.ttc"),
    ("SourceHanSansSC-Normal.ttf", "NotoSansCJK-Regular.ttc"),
]
MAX_BYTES = 2 * 1024 * 1024


def family_names(font):
    names = font["name"]
    return {str(n) for n in names.names if n.nameID in (1, 16)}


def simplified_chinese_face(collection_path):
    collection = TTCollection(collection_path, lazy=False)
    for font in collection.fonts:
        if FACE_FAMILY in family_names(font):
            return font
    sys.exit(f"{collection_path}: no face of the family {FACE_FAMILY}")


def characters(list_file):
    with open(os.path.join(HERE, list_file), encoding="utf-8") as f:
        return {ord(c) for c in f.read() if c not in "\r\n"}


def cut_down(font, codepoints):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.desubroutinize = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)


def to_truetype_outlines(font):
    """Replaces the cubic CFF outlines by quadratic glyf outlines."""
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    quadratic = {}
    for name in order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
        quadratic[name] = pen.glyph()

    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = quadratic
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    for tag in ("CFF ", "VORG"):
        if tag in font:
            del font[tag]

    maxp = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.numGlyphs = len(order)
    for field in ("maxZones",):
        setattr(maxp, field, 1)
    for field in ("maxPoints", "maxContours", "maxCompositePoints", "maxCompositeContours",
                  "maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements",
                  "maxComponentDepth"):
        setattr(maxp, field, 0)
    font["maxp"] = maxp

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\x00\x01\x00\x00"

    # Left side bearings follow the new outlines' bounds.
    glyf.compile(font)
    hmtx = font["hmtx"]
    for name in order:
        glyph = quadratic[name]
        glyph.recalcBounds(glyf)
        width, _ = hmtx[name]
        hmtx[name] = (width, getattr(glyph, "xMin", 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chars", default="launcher_chars.txt", help="character list beside this script")
    parser.add_argument("--out", default=None, help="output folder (from the repository root)")
    parser.add_argument("--only", default=None, help="write only this one of the fonts")
    args = parser.parse_args()
    out_dir = os.path.join(HERE, "..", "..", args.out) if args.out else OUT_DIR
    codepoints = characters(args.chars)
    for target, collection in FONTS:
        if args.only and target != args.only:
            continue
        font = simplified_chinese_face(os.path.join(NOTO_DIR, collection))
        cut_down(font, codepoints)
        to_truetype_outlines(font)
        path = os.path.normpath(os.path.join(out_dir, target))
        font.save(path)
        size = os.path.getsize(path)
        if size >= MAX_BYTES:
            sys.exit(f"{path}: {size} bytes, more than the {MAX_BYTES} allowed")
        print(f"{path}: {len(font.getGlyphOrder())} glyphs, {size} bytes")


if __name__ == "__main__":
    main()
