"""The window shows the launcher's own icon when the disc gives none: the window, started under
Xvfb with a fresh HOME (no disc, so no icon drawn from one), carries launcher/icons' 32, 128 and
256 pixel images in its _NET_WM_ICON, as the X server hands them to a window manager (xprop).

  xvfb-run -a python3 window_icon_test.py <build folder>
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

SOURCE = os.environ.get("EC_SOURCE_DIR", ".")
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else "build/dev"


def window_id(title, deadline):
    """The id of the top-level window with this title, once it exists."""
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        found = re.search(r"(0x[0-9a-f]+) \"" + re.escape(title) + "\"", tree)
        if found:
            return found.group(1)
        time.sleep(0.1)
    raise AssertionError(f"no window titled {title!r}")


def icons(window, deadline):
    """The images of the window's _NET_WM_ICON: {(width, height): [ARGB, …]}."""
    while time.monotonic() < deadline:
        text = subprocess.run(["xprop", "-len", "4000000", "-id", window, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                              capture_output=True, text=True).stdout
        if "=" in text:
            numbers = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[1])]
            found, i = {}, 0
            while i + 2 <= len(numbers):
                width, height = numbers[i], numbers[i + 1]
                found[(width, height)] = numbers[i + 2:i + 2 + width * height]
                i += 2 + width * height
            return found
        time.sleep(0.1)
    return {}


class WindowIcon(unittest.TestCase):
    def test_without_a_disc_the_window_shows_the_launchers_icon(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, EC_NO_UPDATE_CHECK="1")
            env.pop("EC_HOST_ROOT", None)
            launcher = subprocess.Popen([os.path.join(BUILD, "ember-crown-launcher")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 60
                found = icons(window_id("Ember Crown recomp", deadline), deadline)
            finally:
                launcher.terminate()
                try:
                    launcher.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    launcher.kill()
                    launcher.wait()
        self.assertEqual(sorted(found), [(32, 32), (128, 128), (256, 256)])
        with Image.open(os.path.join(SOURCE, "launcher", "icons", "32x32.png")) as png:
            expected = [a << 24 | r << 16 | g << 8 | b
                        for r, g, b, a in png.convert("RGBA").getdata()]
        self.assertEqual(found[(32, 32)], expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
