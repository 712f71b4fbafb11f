#!/usr/bin/python3
"""Draws Wexmoor's artwork: the splash picture korvane.bmp (600 x 300, 24-bit)
and the program icon wexmoor.ico (256, 128, 64, 48, 32 and 16 px, 32-bit).

Not part of the build: run it after changing the drawing and commit the
generated files. Needs only Debian packages: python3-pil and fonts-dejavu-core.
Usage: make_art.py [OUTPUT_DIR]   (default: the folder of this script)
"""
import os
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

# The shared dark-fantasy skin.
BG_DARK = (0x0F, 0x12, 0x18)
BG_LIGHT = (0x1C, 0x22, 0x2D)
GOLD = (0xC9, 0xA4, 0x5C)
GOLD_HIGHLIGHT = (0xE8, 0xCF, 0x8F)
GOLD_SHADOW = (0x7A, 0x5F, 0x2E)
EMBER = (0xE0, 0x7A, 0x2F)
EMBER_LIGHT = (0xF2, 0xA0, 0x44)
WHITE = (0xFF, 0xFF, 0xFF)

SERIF_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"
SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# The Korvane mark in unit coordinates (radius 1 around its centre): a
# hexagonal shield with a rune inside.
SHIELD = [(0.0, -1.0), (0.82, -0.56), (0.82, 0.44), (0.0, 1.04), (-0.82, 0.44), (-0.82, -0.56)]
RUNE_STROKES = [
    [(-0.26, -0.62), (-0.26, 0.64)],           # the stave
    [(-0.24, 0.04), (0.36, -0.58)],            # upper branch
    [(-0.06, -0.14), (0.36, 0.62)],            # lower branch
]
EYE = [(0.36, -0.07), (0.45, 0.02), (0.36, 0.11), (0.27, 0.02)]


def backdrop(width, height):
    """Blue-slate ground, lighter in the middle, with a fine grain."""
    radial = Image.radial_gradient("L").resize((width, height), Image.BICUBIC)
    ground = Image.composite(Image.new("RGB", (width, height), BG_DARK),
                             Image.new("RGB", (width, height), BG_LIGHT), radial)
    grain = Image.effect_noise((width, height), 18)
    grain = Image.merge("RGB", [grain] * 3)
    ground = Image.blend(ground, ImageChops.add(ground, grain, 1.0, -128), 0.35)
    # Vignette: the corners fall off towards the darkest slate.
    vignette = radial.point(lambda v: max(0, v - 150) * 255 // 105)
    ground = Image.composite(Image.new("RGB", (width, height), (6, 7, 10)), ground,
                             vignette.point(lambda v: v * 6 // 10))
    return ground


def gold_fill(size, top, bottom):
    """A vertical gold gradient between rows top and bottom."""
    width, height = size
    column = Image.new("RGB", (1, height))
    stops = [(0.0, GOLD_HIGHLIGHT), (0.45, GOLD), (1.0, GOLD_SHADOW)]
    for y in range(height):
        t = min(1.0, max(0.0, (y - top) / max(1, bottom - top)))
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t0 <= t <= t1:
                k = (t - t0) / (t1 - t0)
                column.putpixel((0, y), tuple(round(a + (b - a) * k) for a, b in zip(c0, c1)))
                break
    return column.resize(size)


def glow(size, centre, radius, colour, strength):
    """A soft round glow of one colour, as an RGBA layer."""
    layer = Image.new("L", size, 0)
    d = ImageDraw.Draw(layer)
    cx, cy = centre
    d.ellipse([cx - radius, cy - radius, cx + radius, cy + radius], fill=strength)
    layer = layer.filter(ImageFilter.GaussianBlur(radius * 0.45))
    out = Image.new("RGBA", size, colour + (0,))
    out.putalpha(layer)
    return out


def emblem_mask(size, centre, radius, line, detail):
    """Coverage of the mark's gold parts and of its ember eye. detail 2 draws
    the double shield, 1 a single one, 0 only the rune (for the smallest icon)."""
    cx, cy = centre

    def at(points, scale=1.0):
        return [(cx + x * radius * scale, cy + y * radius * scale) for x, y in points]

    gold = Image.new("L", size, 0)
    d = ImageDraw.Draw(gold)
    if detail >= 1:
        d.line(at(SHIELD) + at(SHIELD)[:2], fill=255, width=line, joint="curve")
    if detail >= 2:
        d.line(at(SHIELD, 0.84) + at(SHIELD, 0.84)[:2], fill=255, width=max(1, line // 2), joint="curve")
    rune_width = round(line * (1.7 if detail >= 2 else 1.5))
    for stroke in RUNE_STROKES:
        d.line(at(stroke), fill=255, width=rune_width)
    eye = Image.new("L", size, 0)
    ImageDraw.Draw(eye).polygon(at(EYE), fill=255)
    return gold, eye


def draw_emblem(canvas, centre, radius, line, detail=2):
    size = canvas.size
    cx, cy = centre
    canvas.alpha_composite(glow(size, centre, radius * 0.9, EMBER, 70))
    gold, eye = emblem_mask(size, centre, radius, line, detail)
    # Drop shadow first, then the gold, then the ember eye with its own glow.
    shadow = Image.new("RGBA", size, (0, 0, 0, 0))
    shadow.putalpha(gold.filter(ImageFilter.GaussianBlur(max(1, line))).point(lambda v: v * 8 // 10))
    canvas.alpha_composite(shadow, (max(1, line // 2), max(1, line // 2)))
    metal = gold_fill(size, cy - radius, cy + radius).convert("RGBA")
    metal.putalpha(gold)
    canvas.alpha_composite(metal)
    canvas.alpha_composite(glow(size, (cx + 0.36 * radius, cy + 0.02 * radius), radius * 0.22, EMBER_LIGHT, 150))
    ember = Image.new("RGBA", size, EMBER_LIGHT + (0,))
    ember.putalpha(eye)
    canvas.alpha_composite(ember)


def double_frame(draw, box, inset, gap, scale):
    x0, y0, x1, y1 = box
    outer = [x0 + inset, y0 + inset, x1 - inset - 1, y1 - inset - 1]
    inner = [outer[0] + gap, outer[1] + gap, outer[2] - gap, outer[3] - gap]
    draw.rectangle(outer, outline=GOLD + (255,), width=scale)
    draw.rectangle(inner, outline=GOLD_SHADOW + (255,), width=scale)
    # Small gold lozenges on the inner frame's corners.
    r = 4 * scale
    for x, y in [(inner[0], inner[1]), (inner[2], inner[1]), (inner[0], inner[3]), (inner[2], inner[3])]:
        draw.polygon([(x, y - r), (x + r, y), (x, y + r), (x - r, y)], fill=GOLD_HIGHLIGHT + (255,))


def spaced_text(draw, position, text, font, fill, spacing):
    x, y = position
    for ch in text:
        draw.text((x, y), ch, font=font, fill=fill)
        x += draw.textlength(ch, font=font) + spacing
    return x - spacing


def spaced_width(draw, text, font, spacing):
    return sum(draw.textlength(ch, font=font) for ch in text) + spacing * (len(text) - 1)


def splash(path):
    s = 2  # drawn at twice the size, then reduced for smooth edges
    width, height = 600 * s, 300 * s
    canvas = backdrop(width, height).convert("RGBA")
    draw_emblem(canvas, (140 * s, 150 * s), 92 * s, 5 * s)

    draw = ImageDraw.Draw(canvas)
    title_font = ImageFont.truetype(SERIF_BOLD, 44 * s)
    small_font = ImageFont.truetype(SANS_BOLD, 13 * s)
    text_left, text_right = 262 * s, 570 * s
    centre_x = (text_left + text_right) // 2

    title = "KORVANE"
    title_spacing = 5 * s
    tw = spaced_width(draw, title, title_font, title_spacing)
    title_y = 100 * s
    # A faint shadow under the white title keeps it crisp on the glow.
    shadow = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    spaced_text(ImageDraw.Draw(shadow), (centre_x - tw / 2 + 2 * s, title_y + 3 * s), title, title_font,
                (0, 0, 0, 200), title_spacing)
    canvas.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(3 * s)))
    draw = ImageDraw.Draw(canvas)
    spaced_text(draw, (centre_x - tw / 2, title_y), title, title_font, WHITE + (255,), title_spacing)

    # Gold rule with a lozenge, between the title and the subtitle.
    rule_y = 172 * s
    half = tw / 2
    draw.line([(centre_x - half, rule_y), (centre_x - 10 * s, rule_y)], fill=GOLD + (255,), width=s)
    draw.line([(centre_x + 10 * s, rule_y), (centre_x + half, rule_y)], fill=GOLD + (255,), width=s)
    r = 5 * s
    draw.polygon([(centre_x, rule_y - r), (centre_x + r, rule_y), (centre_x, rule_y + r), (centre_x - r, rule_y)],
                 fill=EMBER_LIGHT + (255,), outline=GOLD_HIGHLIGHT + (255,))

    subtitle = "ANTI-CHEAT"
    sub_spacing = 7 * s
    sw = spaced_width(draw, subtitle, small_font, sub_spacing)
    spaced_text(draw, (centre_x - sw / 2, 184 * s), subtitle, small_font, GOLD + (255,), sub_spacing)

    motto = "GUARDING THE REALM OF TORVESSA"
    motto_font = ImageFont.truetype(SANS_BOLD, 9 * s)
    mw = spaced_width(draw, motto, motto_font, 3 * s)
    spaced_text(draw, (centre_x - mw / 2, 226 * s), motto, motto_font, WHITE + (120,), 3 * s)

    double_frame(draw, (0, 0, width, height), 5 * s, 5 * s, s)
    image = canvas.convert("RGB").resize((600, 300), Image.LANCZOS)
    image.save(path, format="BMP")  # BITMAPINFOHEADER, 24 bits, bottom-up


def icon_image(size):
    """One icon size; the small ones drop the inner lines so the mark stays legible."""
    s = 4
    big = size * s
    detail = 2 if size >= 48 else 1 if size >= 32 else 0
    canvas = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    ground = backdrop(big, big).convert("RGBA")
    mask = Image.new("L", (big, big), 0)
    corner = big // 7
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, big - 1, big - 1], radius=corner, fill=255)
    canvas.paste(ground, (0, 0), mask)
    d = ImageDraw.Draw(canvas)
    border = max(s, big // 64)
    d.rounded_rectangle([border, border, big - 1 - border, big - 1 - border], radius=corner - border,
                        outline=GOLD + (255,), width=border)
    if detail >= 2:
        inset = border * 4
        d.rounded_rectangle([inset, inset, big - 1 - inset, big - 1 - inset], radius=max(1, corner - inset),
                            outline=GOLD_SHADOW + (255,), width=max(1, border // 2))
    line = max(2 * s, round(big * (0.028, 0.05, 0.085)[2 - detail]))
    radius = big * (0.33, 0.38, 0.58)[2 - detail]
    emblem = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw_emblem(emblem, (big // 2 - (big // 12 if detail == 0 else 0), big // 2 - big // 40), radius, line, detail)
    emblem.putalpha(ImageChops.multiply(emblem.getchannel("A"), mask))
    canvas.alpha_composite(emblem)
    return canvas.resize((size, size), Image.LANCZOS)


def write_ico(path, images):
    """Every image as a 32-bit BGRA DIB with an all-zero AND mask."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        size = image.width
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        rows = []
        for y in range(size - 1, -1, -1):  # bottom-up
            row = bytearray()
            for x in range(size):
                r, g, b, a = image.getpixel((x, y))
                row += bytes((b, g, r, a))
            rows.append(bytes(row))
        mask_stride = ((size + 31) // 32) * 4
        blob = header + b"".join(rows) + bytes(mask_stride * size)
        dim = 0 if size >= 256 else size
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        f.write(b"".join(entries))
        f.write(b"".join(blobs))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    splash(os.path.join(out, "korvane.bmp"))
    write_ico(os.path.join(out, "wexmoor.ico"), [icon_image(n) for n in (256, 128, 64, 48, 32, 16)])


if __name__ == "__main__":
    main()
