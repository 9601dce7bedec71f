#!/usr/bin/python3
"""Writes the demo's content-server folder: the panel switch (every panel on), two community
entries with QR codes, three banners, two news tabs (the first with two pages of articles) and
the pictures they name, for zu_content_server --content DIR.

    /usr/bin/python3 tools/content_server/make_demo_content.py --out DIR

Needs python3-pil and python3-qrcode. Pictures are drawn in the window's misty-harbour look.
"""
import argparse
import json
import os

import qrcode
from PIL import Image, ImageDraw, ImageFont

NOTO_BOLD = ("/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc", 2)
NOTO_SANS = ("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", 2)
GOLD = (242, 192, 99)
LANTERN = (255, 214, 128)
WINDOW = "2020-01-01 00:00:00,2099-12-31 23:59:59"


def font(face, size):
    return ImageFont.truetype(face[0], size, index=face[1])


def gradient(size, top, bottom):
    w, h = size
    image = Image.new("RGBA", size)
    d = ImageDraw.Draw(image)
    for y in range(h):
        t = y / max(h - 1, 1)
        d.line((0, y, w, y), fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
    return image


def banner_picture(title, subtitle, top, bottom, seed):
    size = (490, 246)
    w, h = size
    image = gradient(size, top, bottom)
    d = ImageDraw.Draw(image)
    # Hills, water and a lantern-lit boat, simple shapes.
    d.polygon([(0, 170), (90, 120 + seed * 6), (180, 150), (300, 105 - seed * 4), (420, 140), (490, 125),
               (490, 190), (0, 190)], fill=(20, 48, 62, 255))
    d.rectangle((0, 185, w, h), fill=(10, 26, 40, 255))
    for i in range(8):
        y = 195 + i * 6
        d.line((40 + i * 30, y, 200 + i * 40, y), fill=LANTERN + (40,), width=1)
    bx = 330 - seed * 60
    d.polygon([(bx, 188), (bx + 70, 188), (bx + 58, 200), (bx + 10, 200)], fill=(6, 14, 22, 255))
    d.line((bx + 35, 140, bx + 35, 188), fill=(6, 14, 22, 255), width=3)
    d.polygon([(bx + 37, 145), (bx + 66, 170), (bx + 37, 182)], fill=(30, 40, 48, 255))
    d.ellipse((bx + 4, 176, bx + 12, 184), fill=LANTERN + (255,))
    d.text((28, 38), title, font=font(NOTO_BOLD, 40), fill=(255, 240, 200, 255), stroke_width=2,
           stroke_fill=(40, 24, 10, 255))
    d.text((30, 96), subtitle, font=font(NOTO_SANS, 18), fill=(236, 226, 200, 255))
    return image


def community_icon(kind, selected):
    size = (60, 40)
    image = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    fill = (58, 108, 122, 255) if selected else (16, 40, 54, 220)
    d.rounded_rectangle((10, 0, 49, 39), radius=10, fill=fill, outline=GOLD + (255 if selected else 180,), width=2)
    colour = LANTERN + (255,) if selected else (236, 226, 200, 255)
    if kind == "chat":
        d.ellipse((18, 9, 38, 27), outline=colour, width=3)
        d.polygon([(22, 25), (20, 32), (28, 27)], fill=colour)
    else:
        d.polygon([(22, 10), (40, 20), (22, 30)], outline=colour, width=3)
    return image


def qr_picture(text):
    code = qrcode.QRCode(border=2, box_size=4)
    code.add_data(text)
    code.make(fit=True)
    return code.make_image(fill_color="black", back_color="white").convert("RGBA").resize((109, 109), Image.NEAREST)


def reply(data):
    return {"code": 0, "message": "", "data": data}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    out = parser.parse_args().out
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)

    def write(name, value):
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, indent=1)

    def picture(image, name):
        image.save(os.path.join(files, name), optimize=True)
        return "{{base}}/files/" + name

    write("switch.json", reply({"data": [{"module": {"community": 1, "banner": 1, "information": 1}}]}))

    community = []
    for kind, title, url in [("chat", "扫码加入玩家群", "https://example.com/mistharbor/group"),
                             ("video", "扫码关注官方频道", "https://example.com/mistharbor/channel")]:
        community.append({
            "icon": picture(community_icon(kind, False), "icon_%s.png" % kind),
            "selectedIcon": picture(community_icon(kind, True), "icon_%s_selected.png" % kind),
            "qrcode": picture(qr_picture(url), "qr_%s.png" % kind),
            "qrcodeTitle": title,
            "linkTitle": "",
            "linkUrl": url,
        })
    write("community.json", reply({"data": community}))

    banners = []
    for i, (title, subtitle, top, bottom) in enumerate([
            ("雾港夜航", "新版本「灯塔之约」现已开放", (28, 62, 86), (120, 96, 70)),
            ("灯会开幕", "限时活动：点亮港口的千盏灯", (40, 30, 60), (150, 90, 50)),
            ("远航商队", "新伙伴加入，开启贸易之旅", (18, 52, 64), (70, 110, 118))]):
        banners.append({"image": picture(banner_picture(title, subtitle, top, bottom, i), "banner_%d.png" % (i + 1)),
                        "targetUrl": "https://example.com/mistharbor/events/%d" % (i + 1), "time": WINDOW})
    write("banner.json", reply({"data": banners}))

    write("news_labels.json", reply({"data": [{"label": {
        "11": {"name": "公告", "enable": True, "order": 1},
        "12": {"name": "活动", "enable": True, "order": 2},
        "13": {"name": "测试", "enable": False, "order": 3}}}]}))

    def article(title, day, label):
        return {"title": title, "startTime": "2026-12-%02d 10:00:00" % day, "endTime": "", "label": label,
                "link": "https://example.com/mistharbor/news/%s/%d" % (label, day)}

    notices = [article("12月14日停服维护公告", 14, "11"), article("「灯塔之约」版本更新说明", 12, "11"),
               article("关于港口商店价格调整的说明", 10, "11"), article("新手指引：第一次出海", 8, "11"),
               article("客户端下载与安装常见问题", 5, "11")]
    write("news_list_11_1.json", reply({"data": notices[:3], "pageNum": 1, "pages": 2}))
    write("news_list_11_2.json", reply({"data": notices[3:], "pageNum": 2, "pages": 2}))
    events = [article("灯会开幕：点亮港口赢好礼", 13, "12"), article("远航商队限时招募", 11, "12"),
              article("周末双倍航行经验", 9, "12")]
    write("news_list_12_1.json", reply({"data": events, "pageNum": 1, "pages": 1}))


if __name__ == "__main__":
    main()
