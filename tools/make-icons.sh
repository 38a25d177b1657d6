#!/usr/bin/env bash
# Draws the launcher's icons in launcher/icons/ from launcher/icons/icon.svg:
#   32x32.png, 128x128.png, 128x128@2x.png   the window's and the bundle's PNG icons
#   icon.icns   PNG members from 16 to 1024 pixels (icp4 … ic14), the bundle's icon
#   icon.ico    16, 32 and 48 pixels as 32-bit bitmaps, 256 pixels as PNG
# Needs rsvg-convert (Debian: librsvg2-bin) and python3. The files are committed; run this again
# after changing the drawing. The output depends only on the drawing, so a second run changes
# nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's python3 (tools/install-deps.sh) when it is there: it starts at once.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for tool in rsvg-convert "$python"; do
  command -v "$tool" >/dev/null || { echo "make-icons: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done

icons=launcher/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --format png "$icons/icon.svg" --output "$work/$size.png"
done

"$python" - "$work" "$icons" <<'PY'
import os, struct, sys, zlib

work, icons = sys.argv[1], sys.argv[2]


def png(size):
    with open(os.path.join(work, f"{size}.png"), "rb") as f:
        return f.read()


def rgba(data):
    """The pixels of an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes), row by row."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(cur))
        prev = cur
    return width, height, rows


def bitmap(size):
    """A 32-bit BGRA device-independent bitmap with its AND mask, as an .ico entry holds it."""
    width, height, rows = rgba(png(size))
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels, mask = b"", b""
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):  # bottom row first
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def write(name, data):
    path = os.path.join(icons, name)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


write("32x32.png", png(32))
write("128x128.png", png(128))
write("128x128@2x.png", png(256))

# icns: "icns", the file's length, then per member its type, its length with the 8-byte head
# and a PNG. Retina members (ic11 … ic14, ic10) hold twice the pixels of their point size.
members = [("icp4", 16), ("ic11", 32), ("icp5", 32), ("ic12", 64), ("icp6", 64), ("ic07", 128),
           ("ic13", 256), ("ic08", 256), ("ic14", 512), ("ic09", 512), ("ic10", 1024)]
body = b"".join(kind.encode() + struct.pack(">I", 8 + len(png(size))) + png(size)
                for kind, size in members)
write("icon.icns", b"icns" + struct.pack(">I", 8 + len(body)) + body)

# ico: the directory (6 bytes), one 16-byte entry per image, then the images; a size of 256 is
# written as 0 in the entry's one-byte width and height.
images = [(16, bitmap(16)), (32, bitmap(32)), (48, bitmap(48)), (256, png(256))]
directory = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in images:
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
write("icon.ico", directory + b"".join(data for _, data in images))
PY

echo "make-icons: wrote $icons/32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico"
