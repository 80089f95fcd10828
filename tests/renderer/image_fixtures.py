#!/usr/bin/env python3
"""Writes the image readers' test pictures with writers that are not ours: Pillow for
every format it writes, and Python's own zlib and struct for the PNG and BMP kinds
Pillow does not write (interlaced, odd depths, 16-bit colour, every filter type, split
image data). Beside each picture NAME.EXT goes NAME.rgba: the expected pixels as two
little-endian 32-bit sides and then RGBA bytes, top row first."""
import io
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def picture(w, h, seed, alpha=True):
    """A deterministic RGBA picture with runs (for RLE) and varied colours."""
    px = []
    for y in range(h):
        for x in range(w):
            if (x // 3 + y) % 4 == 0:
                px.append((200, 40, 10, 255))
            else:
                v = (x * 37 + y * 91 + seed * 13) & 0xFF
                px.append((v, (v * 7 + y) & 0xFF, (255 - v) & 0xFF, ((x * 29 + y * 5) & 0xFF) if alpha else 255))
    return px


def expect(name, w, h, px):
    data = struct.pack("<II", w, h) + bytes(c for p in px for c in p)
    (out / (name + ".rgba")).write_bytes(data)


def rgba_of(im):
    im = im.convert("RGBA")
    return list(im.getdata())


def save_pillow(name, ext, im, **options):
    im.save(out / (name + "." + ext), **options)
    expect(name, im.width, im.height, rgba_of(im))


def image_from(px, w, h, mode="RGBA"):
    im = Image.new("RGBA", (w, h))
    im.putdata(px)
    return im.convert(mode)


# ---- TGA (Pillow): uncompressed and run-length, true colour and grey.
save_pillow("tga_rgb", "tga", image_from(picture(5, 3, 1, False), 5, 3, "RGB"))
save_pillow("tga_rgba", "tga", image_from(picture(6, 4, 2), 6, 4))
save_pillow("tga_rle_rgba", "tga", image_from(picture(37, 5, 3), 37, 5), compression="tga_rle")
save_pillow("tga_rle_rgb", "tga", image_from(picture(131, 3, 4, False), 131, 3, "RGB"), compression="tga_rle")
save_pillow("tga_grey", "tga", image_from(picture(7, 5, 5, False), 7, 5, "L"))
# Colour-mapped: refused.
image_from(picture(4, 4, 6, False), 4, 4, "RGB").convert("P").save(out / "tga_colourmap.tga")

# ---- BMP (Pillow): 24-bit and 8-bit with widths whose rows need padding, 32-bit.
save_pillow("bmp_rgb", "bmp", image_from(picture(5, 3, 7, False), 5, 3, "RGB"))
save_pillow("bmp_palette", "bmp", image_from(picture(7, 4, 8, False), 7, 4, "RGB").convert("P"))
save_pillow("bmp_grey", "bmp", image_from(picture(3, 6, 9, False), 3, 6, "L"))


def bmp_file(w, h, bits, rows):
    """A plain BITMAPINFOHEADER file around packed rows (bottom row first), padded."""
    stride = (w * bits + 31) // 32 * 4
    body = b"".join(r + b"\0" * (stride - len(r)) for r in rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(body), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return head + info + body


def bmp16(v):
    return ((((v >> 10) & 31) << 3), (((v >> 5) & 31) << 3), ((v & 31) << 3), 255)


values = [[0x7C00, 0x001F, 0x03E0], [0x7FFF, 0x1234, 0x0000]]  # top row first
(out / "bmp_16.bmp").write_bytes(bmp_file(3, 2, 16, [struct.pack("<3H", *r) for r in reversed(values)]))
expect("bmp_16", 3, 2, [bmp16(v) for r in values for v in r])
px32 = picture(3, 2, 10)
(out / "bmp_32.bmp").write_bytes(
    bmp_file(3, 2, 32, [bytes(c for p in px32[y * 3:y * 3 + 3] for c in (p[2], p[1], p[0], p[3])) for y in (1, 0)]))
expect("bmp_32", 3, 2, px32)

# ---- PCX (Pillow): 8-bit palette and grey, one plane; 24-bit (three planes) is refused.
save_pillow("pcx_palette", "pcx", image_from(picture(9, 5, 11, False), 9, 5, "RGB").convert("P"))
save_pillow("pcx_grey", "pcx", image_from(picture(70, 3, 12, False), 70, 3, "L"))
image_from(picture(4, 2, 13, False), 4, 2, "RGB").save(out / "pcx_rgb.pcx")

# ---- PNG (Pillow): the common kinds.
save_pillow("png_rgb", "png", image_from(picture(9, 7, 14, False), 9, 7, "RGB"))
save_pillow("png_rgba", "png", image_from(picture(8, 5, 15), 8, 5))
save_pillow("png_grey", "png", image_from(picture(10, 3, 16, False), 10, 3, "L"))
save_pillow("png_grey_alpha", "png", image_from(picture(5, 5, 17), 5, 5, "LA"))
save_pillow("png_bilevel", "png", image_from(picture(11, 3, 18, False), 11, 3, "1"))
pal = image_from(picture(6, 6, 19, False), 6, 6, "RGB").convert("P", palette=Image.ADAPTIVE, colors=12)
pal.info["transparency"] = 0
pal.save(out / "png_palette_trns.png", bits=4, transparency=0)
expect("png_palette_trns", 6, 6, rgba_of(Image.open(out / "png_palette_trns.png")))


# ---- PNG (zlib and struct): interlacing, odd depths, 16-bit colour, every filter.
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(rows, bpp):
    """Each row with filter type (row index % 5) applied."""
    outb, prev = b"", bytes(len(rows[0])) if rows else b""
    for i, r in enumerate(rows):
        t = i % 5
        f = bytearray()
        for j, x in enumerate(r):
            a = r[j - bpp] if j >= bpp else 0
            b = prev[j]
            c = prev[j - bpp] if j >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][t]
            f.append((x - pred) & 0xFF)
        outb += bytes([t]) + bytes(f)
        prev = r
    return outb


def pack_row(samples, depth):
    if depth >= 8:
        return b"".join(s.to_bytes(depth // 8, "big") for s in samples)
    bits = "".join(format(s, "0%db" % depth) for s in samples)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_file(w, h, colour, depth, pixel_samples, interlace=0, extra=b"", idat_split=None):
    """pixel_samples[y][x] is a tuple of samples; extra chunks go before IDAT."""
    per = len(pixel_samples[0][0])
    bpp = max(1, per * depth // 8)
    if interlace:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            rows = [pack_row([s for x in range(x0, w, dx) for s in pixel_samples[y][x]], depth)
                    for y in range(y0, h, dy)]
            rows = [r for r in rows if r]
            if rows:
                raw += filtered(rows, bpp)
    else:
        raw = filtered([pack_row([s for p in row for s in p], depth) for row in pixel_samples], bpp)
    z = zlib.compress(raw, 9)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace)
    parts = [z] if idat_split is None else [z[:idat_split], z[idat_split:]]
    idats = b"".join(chunk(b"IDAT", p) for p in parts)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + idats + chunk(b"IEND", b"")


def rgb_samples(w, h, seed, depth=8):
    px = picture(w, h, seed, False)
    scale = 257 if depth == 16 else 1
    return [[tuple(c * scale + (x if depth == 16 else 0) for c in px[y * w + x][:3]) for x in range(w)]
            for y in range(h)]


def expect_rgb(name, w, h, samples, depth=8, key=None):
    px = []
    for row in samples:
        for s in row:
            hi = tuple((c >> 8) if depth == 16 else c for c in s)
            px.append(hi + ((0,) if key is not None and s == key else (255,)))
    expect(name, w, h, px)


s = rgb_samples(13, 11, 20)
(out / "png_interlaced.png").write_bytes(png_file(13, 11, 2, 8, s, interlace=1))
expect_rgb("png_interlaced", 13, 11, s)
s = rgb_samples(1, 1, 21)
(out / "png_interlaced_1x1.png").write_bytes(png_file(1, 1, 2, 8, s, interlace=1))
expect_rgb("png_interlaced_1x1", 1, 1, s)
s = rgb_samples(7, 6, 22, 16)
key = s[2][3]
(out / "png_rgb16_trns.png").write_bytes(png_file(7, 6, 2, 16, s, extra=chunk(b"tRNS", struct.pack(">3H", *key))))
expect_rgb("png_rgb16_trns", 7, 6, s, 16, key)
s = rgb_samples(9, 8, 23)
(out / "png_split_idat.png").write_bytes(png_file(9, 8, 2, 8, s, idat_split=20))
expect_rgb("png_split_idat", 9, 8, s)
grey2 = [[((x + y) % 4,) for x in range(9)] for y in range(3)]
(out / "png_grey2.png").write_bytes(png_file(9, 3, 0, 2, grey2, interlace=1))
expect("png_grey2", 9, 3, [(g * 85, g * 85, g * 85, 255) for row in grey2 for (g,) in row])
# Two image-data chunks with a text chunk between them: only the first is used, and the load fails.
whole = png_file(9, 8, 2, 8, rgb_samples(9, 8, 24), idat_split=20)
first_end = whole.index(b"IDAT") - 4 + 12 + 20
(out / "png_idat_gap.png").write_bytes(whole[:first_end] + chunk(b"tEXt", b"k\0v") + whole[first_end:])

# ---- JPEG (Pillow over libjpeg): colour, grey, progressive; CMYK cannot become RGB.
# The expected pixels are Pillow's own decoding of each file.
for name, im, options in [
    ("jpeg_colour", image_from(picture(33, 17, 25, False), 33, 17, "RGB"), {"quality": 90}),
    ("jpeg_grey", image_from(picture(16, 9, 26, False), 16, 9, "L"), {"quality": 80}),
    ("jpeg_progressive", image_from(picture(20, 20, 27, False), 20, 20, "RGB"), {"quality": 75, "progressive": True}),
]:
    buffer = io.BytesIO()
    im.save(buffer, "JPEG", **options)
    (out / (name + ".jpg")).write_bytes(buffer.getvalue())
    expect(name, im.width, im.height, rgba_of(Image.open(io.BytesIO(buffer.getvalue())).convert("RGB")))
image_from(picture(8, 8, 28, False), 8, 8, "RGB").convert("CMYK").save(out / "jpeg_cmyk.jpg", quality=90)
(out / "stamp").write_text("ok\n")
