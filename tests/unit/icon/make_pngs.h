/*
 * Supplies the decoder tests with PNGs whose right answer is computed apart from any PNG reader.
 * Each case helper starts from plain sample values, works out the RGBA they stand for, and passes
 * both to write(), which packs the samples into rows, puts the chunks together and saves the
 * picture beside its answer. The two header-only files at the end come without an answer, since
 * they exist to be refused. The output folder must already exist, as the program does not create
 * it.
 */
#pragma once
// A python3 program (run as `python3 -c`) that writes test PNGs of every colour type and depth
// into the folder given as its argument, each "{name}.png" with the RGBA the PNG format says it
// holds in "{name}.rgba" and its size in "{name}.size". Written with zlib and struct only, so the
// files come from an encoder independent of libpng.

namespace ec::test {

// The raw literal hands escapes such as \x89 to Python untouched. Grey samples below 8 bits are
// scaled to 255: at depth 4 the factor is 255 // 15 = 17, so 5 becomes 85. Samples of 16 bits keep
// their high byte, but the transparent colour is matched on all 16 bits: 0x1234 and 0x1235 both
// show as 0x12, and only the first is transparent. A transparent pixel keeps its colour in the
// expected bytes. Palette entries past the end of the alpha list are opaque. Rows that do not fill
// their last byte are padded with zero bits.
inline constexpr const char* kMakePngs = R"PY(
import os, struct, sys, zlib

out = sys.argv[1]

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

def pack(samples, depth):
    if depth == 16:
        return b''.join(struct.pack('>H', s) for s in samples)
    if depth == 8:
        return bytes(samples)
    per = 8 // depth
    row = bytearray()
    for i in range(0, len(samples), per):
        group = samples[i:i + per] + [0] * (per - len(samples[i:i + per]))
        byte = 0
        for s in group:
            byte = (byte << depth) | s
        row.append(byte)
    return bytes(row)

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

def adam7(rows, w, h):
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    parts = []
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            parts.append(rows[y][x0::dx])
    return [p for p in parts if p]

def write(name, w, h, depth, ctype, rows, extra=b'', interlace=0, expected=None):
    """rows: lists of samples, CHANNELS[ctype] samples per pixel."""
    ch = CHANNELS[ctype]
    if interlace:
        pixel_rows = [[r[i * ch:(i + 1) * ch] for i in range(w)] for r in rows]
        data_rows = [sum(p, []) for p in adam7(pixel_rows, w, h)]
    else:
        data_rows = rows
    raw = b''.join(b'\0' + pack(r, depth) for r in data_rows)
    ihdr = struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, interlace)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(os.path.join(out, name + '.png'), 'wb').write(png)
    if expected is not None:
        open(os.path.join(out, name + '.rgba'), 'wb').write(bytes(expected))
        open(os.path.join(out, name + '.size'), 'w').write('%d %d' % (w, h))

def grey_case(name, depth, rows, trns=None):
    scale = 255 // ((1 << depth) - 1) if depth < 8 else 1
    exp = []
    for r in rows:
        for s in r:
            g = s >> 8 if depth == 16 else s * scale
            a = 0 if trns is not None and s == trns else 255
            exp += [g, g, g, a]
    extra = chunk(b'tRNS', struct.pack('>H', trns)) if trns is not None else b''
    write(name, len(rows[0]), len(rows), depth, 0, rows, extra, expected=exp)

grey_case('grey1', 1, [[0, 1, 1, 0, 1], [1, 0, 0, 1, 0]])
grey_case('grey2', 2, [[0, 1, 2, 3, 2], [3, 3, 0, 1, 1]])
grey_case('grey4', 4, [[0, 5, 15], [9, 1, 14]])
grey_case('grey4_trns', 4, [[0, 5, 15], [5, 1, 14]], trns=5)
grey_case('grey8_trns', 8, [[7, 8, 255], [0, 7, 128]], trns=7)
grey_case('grey16_trns', 16, [[0x1234, 0x1235, 0xff00], [0x00ff, 0x1234, 0xffff]], trns=0x1234)

def flat(pixels):
    return [v for p in pixels for v in p]

ga = [[(10, 0), (200, 255), (77, 128)], [(0, 1), (255, 254), (3, 3)]]
write('greyalpha8', 3, 2, 8, 4, [flat(r) for r in ga],
      expected=flat([(g, g, g, a) for r in ga for g, a in r]))
ga16 = [[(0x1000, 0x00ff), (0xabcd, 0xffff)], [(0x00ff, 0x8001), (0xffff, 0x0000)]]
write('greyalpha16', 2, 2, 16, 4, [flat(r) for r in ga16],
      expected=flat([(g >> 8, g >> 8, g >> 8, a >> 8) for r in ga16 for g, a in r]))

rgb = [[(1, 2, 3), (4, 5, 6), (1, 2, 4)], [(255, 0, 128), (1, 2, 3), (0, 0, 0)]]
write('rgb8_trns', 3, 2, 8, 2, [flat(r) for r in rgb], chunk(b'tRNS', struct.pack('>HHH', 1, 2, 3)),
      expected=flat([p + ((0,) if p == (1, 2, 3) else (255,)) for r in rgb for p in r]))
key16 = (0x0102, 0x0304, 0x0506)
rgb16 = [[key16, (0x0102, 0x0304, 0x0507)], [(0xffff, 0x8000, 0x00ff), key16]]
write('rgb16_trns', 2, 2, 16, 2, [flat(r) for r in rgb16], chunk(b'tRNS', struct.pack('>HHH', *key16)),
      expected=flat([tuple(c >> 8 for c in p) + ((0,) if p == key16 else (255,)) for r in rgb16 for p in r]))
rgba16 = [[(0xffff, 0x0000, 0x1234, 0x8080), (0x00ff, 0xff00, 0x7f7f, 0xffff)]]
write('rgba16', 2, 1, 16, 6, [flat(r) for r in rgba16], expected=flat([tuple(c >> 8 for c in p) for r in rgba16 for p in r]))

def palette_case(name, depth, rows, palette, alphas):
    extra = chunk(b'PLTE', b''.join(bytes(p) for p in palette))
    if alphas:
        extra += chunk(b'tRNS', bytes(alphas))
    exp = []
    for r in rows:
        for i in r:
            exp += list(palette[i]) + [alphas[i] if i < len(alphas) else 255]
    write(name, len(rows[0]), len(rows), depth, 3, rows, extra, expected=exp)

pal = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 8, 7)] + [(i, 255 - i, i // 2) for i in range(4, 16)]
palette_case('palette1', 1, [[0, 1, 1, 0, 0, 1, 0, 1, 1], [1, 1, 0, 0, 1, 0, 1, 0, 0]], pal[:2], [])
palette_case('palette2_trns', 2, [[0, 1, 2, 3, 3], [2, 1, 0, 3, 0]], pal[:4], [0, 128])
palette_case('palette4', 4, [[15, 0, 7], [3, 12, 1]], pal, [])
palette_case('palette8_trns', 8, [[0, 1, 2], [3, 15, 2]], pal, [10, 20, 30, 40])

# Adam7: 9 x 9 so that every pass has pixels, including the partial last columns.
w = h = 9
pix = [[((x * 29) % 256, (y * 31) % 256, (x * y) % 256) for x in range(w)] for y in range(h)]
write('rgb8_interlaced', w, h, 8, 2, [flat(r) for r in pix], interlace=1,
      expected=flat([p + (255,) for r in pix for p in r]))

# Headers only: sizes that must be refused before any pixel is decoded.
def header_only(name, w, h):
    ihdr = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b'')
    open(os.path.join(out, name + '.png'), 'wb').write(png)

header_only('huge', 0x7fffffff, 0x7fffffff)
header_only('wide2m', 2000000, 1)
)PY";

}  // namespace ec::test
