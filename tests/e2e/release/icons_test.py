"""The launcher's icons in launcher/icons, read back by readers that share nothing with
tools/make-icons.sh: pngcheck, icotool (icoutils), Pillow, and the .icns layout read with struct.
Run by ctest with Debian's python3 (python3-pil)."""
import io
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from PIL import Image, ImageChops

ICONS = os.path.join(os.environ.get("EC_SOURCE_DIR", "."), "launcher", "icons")

# What the bundle's icon.icns holds: each type with its pixel size (the @2x types hold twice
# the pixels of their point size).
ICNS_MEMBERS = {"icp4": 16, "icp5": 32, "icp6": 64, "ic07": 128, "ic08": 256, "ic09": 512,
                "ic10": 1024, "ic11": 32, "ic12": 64, "ic13": 256, "ic14": 512}


def path(name):
    return os.path.join(ICONS, name)


def png_size(data):
    """Width and height from a PNG's IHDR, after checking the signature."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


class PngIcons(unittest.TestCase):
    def test_each_png_is_valid_and_of_its_size(self):
        for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
            with self.subTest(name):
                check = subprocess.run(["pngcheck", path(name)], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                with Image.open(path(name)) as image:
                    self.assertEqual(image.size, (size, size))
                    self.assertEqual(image.mode, "RGBA")
                    # The tile's corners are transparent, its middle is not.
                    self.assertEqual(image.getpixel((0, 0))[3], 0)
                    self.assertEqual(image.getpixel((size // 2, size // 2))[3], 255)


class Icns(unittest.TestCase):
    def setUp(self):
        with open(path("icon.icns"), "rb") as f:
            self.data = f.read()

    def members(self):
        magic, length = struct.unpack(">4sI", self.data[:8])
        self.assertEqual(magic, b"icns")
        self.assertEqual(length, len(self.data))
        pos, found = 8, {}
        while pos < len(self.data):
            kind, size = struct.unpack(">4sI", self.data[pos:pos + 8])
            self.assertGreater(size, 8)
            self.assertLessEqual(pos + size, len(self.data))
            found[kind.decode()] = self.data[pos + 8:pos + size]
            pos += size
        self.assertEqual(pos, len(self.data))
        return found

    def test_holds_a_png_of_every_standard_size(self):
        found = self.members()
        self.assertEqual(sorted(found), sorted(ICNS_MEMBERS))
        for kind, data in found.items():
            with self.subTest(kind):
                self.assertEqual(png_size(data), (ICNS_MEMBERS[kind], ICNS_MEMBERS[kind]))

    def test_pillow_reads_every_size(self):
        expected = {(16, 16, 1), (16, 16, 2), (32, 32, 1), (32, 32, 2), (64, 64, 1),
                    (128, 128, 1), (128, 128, 2), (256, 256, 1), (256, 256, 2), (512, 512, 1),
                    (512, 512, 2)}
        with Image.open(path("icon.icns")) as image:
            self.assertEqual(image.format, "ICNS")
            self.assertEqual(set(image.info["sizes"]), expected)
            for size in sorted(expected):
                with self.subTest(size):
                    image.size = size
                    image.load()
                    self.assertEqual(image.size, (size[0] * size[2], size[1] * size[2]))


class Ico(unittest.TestCase):
    def test_icotool_lists_16_32_48_and_256(self):
        listed = subprocess.run(["icotool", "--list", path("icon.ico")], capture_output=True,
                                text=True, check=True).stdout.split("\n")
        entries = [dict(part.lstrip("-").split("=") for part in line.split()[1:])
                   for line in listed if line.startswith("--icon")]
        self.assertEqual([e["width"] for e in entries], ["16", "32", "48", "256"])
        self.assertEqual([e["height"] for e in entries], ["16", "32", "48", "256"])
        self.assertTrue(all(e["bit-depth"] == "32" for e in entries))

    def test_icotool_extracts_each_image(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["icotool", "--extract", "--output", out, path("icon.ico")], check=True)
            sizes = []
            for name in os.listdir(out):
                with Image.open(os.path.join(out, name)) as image:
                    sizes.append(image.size)
        sizes.sort()
        self.assertEqual(sizes, [(16, 16), (32, 32), (48, 48), (256, 256)])

    def test_its_32_pixel_image_is_the_32_pixel_png(self):
        with Image.open(path("icon.ico")) as ico, Image.open(path("32x32.png")) as png:
            self.assertEqual(set(ico.info["sizes"]), {(16, 16), (32, 32), (48, 48), (256, 256)})
            ico.size = (32, 32)
            ico.load()
            diff = ImageChops.difference(ico.convert("RGBA"), png.convert("RGBA"))
        self.assertIsNone(diff.getbbox())


@unittest.skipUnless(shutil.which("rsvg-convert"), "rsvg-convert (librsvg2-bin) is missing")
class DrawnFromTheSvg(unittest.TestCase):
    """The committed files are the drawing as it is now (tools/make-icons.sh was run)."""

    def test_pngs_match_the_drawing(self):
        for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
            with self.subTest(name):
                drawn = subprocess.run(
                    ["rsvg-convert", "--width", str(size), "--height", str(size),
                     "--format", "png", path("icon.svg")], capture_output=True, check=True).stdout
                with Image.open(io.BytesIO(drawn)) as now, Image.open(path(name)) as kept:
                    diff = ImageChops.difference(now.convert("RGBA"), kept.convert("RGBA"))
                # A renderer of another version may round a few values differently.
                self.assertLessEqual(max(high for _, high in diff.getextrema()), 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
