"""The committed icon files as Windows and the desktop read them: the .ico has the eight sizes
at 32 bits with a real alpha channel, the largest as PNG; the theme's PNGs are the sizes their
folders name.

    icon_structure_test.py REPOSITORY
"""

import shutil
import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

ROOT = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
ICO = ROOT / "app" / "keybeat.ico"
THEME = ROOT / "app" / "icons" / "hicolor"
SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def ico_images(data):
    """(size, bits per pixel, image bytes) for each directory entry."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = []
    for i in range(count):
        width, height, _, _, planes, bpp, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        assert width == height and planes == 1, f"entry {i}: {width}x{height}, {planes} planes"
        assert offset + length <= len(data), f"entry {i} runs past the end of the file"
        images.append((width or 256, bpp, data[offset:offset + length]))
    return images


def png_header(data):
    """(width, height, bit depth, colour type) and the chunk names of a PNG."""
    assert data[:8] == PNG_SIGNATURE, "not a PNG"
    names = []
    at = 8
    while at < len(data):
        length, name = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        assert struct.unpack_from(">I", data, at + 8 + length)[0] == zlib.crc32(name + body), f"bad CRC in {name}"
        names.append(name.decode())
        at += 12 + length
    width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
    return (width, height, depth, colour), names


class IcoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.images = ico_images(ICO.read_bytes())

    def test_eight_sizes_at_32_bits(self):
        self.assertEqual(sorted(size for size, _, _ in self.images), SIZES)
        for size, bpp, _ in self.images:
            self.assertEqual(bpp, 32, f"{size} px")

    def test_the_largest_is_a_png_of_its_size(self):
        (size, _, image), = [entry for entry in self.images if entry[0] == 256]
        header, _ = png_header(image)
        self.assertEqual(header, (256, 256, 8, 6))  # 8-bit RGBA

    def test_bitmaps_have_alpha_and_a_matching_mask(self):
        # Windows draws a 32-bit bitmap by its alpha and older code by its AND mask: each must
        # show the same picture, with both transparent and opaque pixels in it.
        for size, _, image in self.images:
            if image.startswith(PNG_SIGNATURE):
                continue
            with self.subTest(size=size):
                header_size, width, height, _, bpp, compression = struct.unpack_from("<IiiHHI", image, 0)
                self.assertEqual((header_size, width, height, bpp, compression), (40, size, 2 * size, 32, 0))
                mask_stride = (size + 31) // 32 * 4
                self.assertEqual(len(image), 40 + size * size * 4 + size * mask_stride)
                alphas = image[40 + 3:40 + size * size * 4:4]
                mask = image[40 + size * size * 4:]
                self.assertIn(0, alphas)
                self.assertIn(255, alphas)
                for y in range(size):
                    for x in range(size):
                        masked = mask[y * mask_stride + x // 8] >> (7 - x % 8) & 1
                        self.assertEqual(masked, alphas[y * size + x] == 0, f"pixel {x},{y}")

    def test_identify_lists_the_eight_sizes_with_alpha(self):
        identify = shutil.which("identify")
        if not identify:
            self.skipTest("ImageMagick's identify is missing (scripts/setup installs it)")
        lines = subprocess.run([identify, "-format", "%w %h %[channels] %z\n", str(ICO)], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        self.assertEqual(lines, [field for size in SIZES for field in (str(size), str(size), "srgba", "8")])


class ThemeTest(unittest.TestCase):
    def test_each_png_is_the_size_its_folder_names_with_no_metadata(self):
        folders = sorted(p for p in THEME.iterdir() if p.name != "scalable")
        self.assertTrue(folders)
        for folder in folders:
            with self.subTest(folder=folder.name):
                side = int(folder.name.split("x")[0])
                self.assertEqual(folder.name, f"{side}x{side}")
                header, names = png_header((folder / "apps" / "keybeat.png").read_bytes())
                self.assertEqual(header, (side, side, 8, 6))
                self.assertEqual(set(names), {"IHDR", "IDAT", "IEND"})


if __name__ == "__main__":
    unittest.main()
