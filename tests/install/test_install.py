"""What `cmake --install` puts in place and what `cpack -G DEB` makes of it.

Run by ctest with TARNPIXEL_BUILD_DIR, TARNPIXEL_SOURCE_DIR and TARNPIXEL_VERSION set.
"""

import configparser
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD = os.environ["TARNPIXEL_BUILD_DIR"]
SOURCE = os.environ["TARNPIXEL_SOURCE_DIR"]
VERSION = os.environ["TARNPIXEL_VERSION"]
APP_ID = "org.tarnpixel.Tarnpixel"
ICON_SIZES = (16, 32, 48, 64, 128)

PROGRAMS = ["usr/bin/tarnpixel", "usr/bin/tarnpixel-select"]
FILES = [
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    "usr/share/man/man1/tarnpixel.1.gz",
    "usr/share/man/man1/tarnpixel-select.1.gz",
    "usr/share/tarnpixel/tarnpixel.desktop",
    "usr/share/doc/tarnpixel/copyright",
    "usr/share/doc/tarnpixel/changelog.gz",
    "usr/share/icons/hicolor/scalable/apps/tarnpixel.svg",
] + [f"usr/share/icons/hicolor/{n}x{n}/apps/tarnpixel.png" for n in ICON_SIZES]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def tree(root):
    """Every file and link under root, relative to it, and every directory."""
    files, dirs = set(), set()
    for top, dirnames, filenames in os.walk(root):
        for name in dirnames:
            dirs.add(os.path.relpath(os.path.join(top, name), root))
        for name in filenames:
            files.add(os.path.relpath(os.path.join(top, name), root))
    return files, dirs


def desktop_entry(path):
    parser = configparser.RawConfigParser(strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tp-install-")
        cls.root = cls.dir.name
        done = run("cmake", "--install", BUILD, "--prefix", "/usr", env={**os.environ, "DESTDIR": cls.root})
        assert done.returncode == 0, done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_the_tree_holds_exactly_the_programs_and_files(self):
        files, dirs = tree(self.root)
        self.assertEqual(sorted(files), sorted(PROGRAMS + FILES))
        for name in PROGRAMS:
            self.assertEqual(os.stat(self.path(name)).st_mode & 0o7777, 0o755, name)
        for name in FILES:
            self.assertEqual(os.stat(self.path(name)).st_mode & 0o7777, 0o644, name)
        for name in dirs:
            self.assertEqual(os.stat(self.path(name)).st_mode & 0o7777, 0o755, name)

    def test_desktop_entries_validate_and_start_the_program(self):
        menu = self.path(f"usr/share/applications/{APP_ID}.desktop")
        autostart = self.path("usr/share/tarnpixel/tarnpixel.desktop")
        for path in (menu, autostart):
            done = run("desktop-file-validate", path)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertNotRegex(done.stdout + done.stderr, r"(?i)\b(error|warning):")
            entry = desktop_entry(path)
            self.assertEqual(entry["Type"], "Application")
            self.assertEqual(entry["Name"], "Tarnpixel")
            self.assertEqual(entry["Exec"], "tarnpixel")
            self.assertEqual(entry["Icon"], "tarnpixel")
        self.assertEqual(desktop_entry(menu)["Categories"], "Utility;Graphics;")
        # Only for the autostart folder: it does not show in menus.
        self.assertEqual(desktop_entry(autostart)["NoDisplay"], "true")
        self.assertNotIn("NoDisplay", desktop_entry(menu))

    def test_icons_have_their_sizes_and_the_smallest_is_the_tray_picture(self):
        for n in ICON_SIZES:
            self.assertEqual(png_size(self.path(f"usr/share/icons/hicolor/{n}x{n}/apps/tarnpixel.png")), (n, n))
        with open(self.path("usr/share/icons/hicolor/16x16/apps/tarnpixel.png"), "rb") as a, \
                open(os.path.join(SOURCE, "resources/mainicon.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        svg = ET.parse(self.path("usr/share/icons/hicolor/scalable/apps/tarnpixel.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 128 128")

    def test_metainfo_validates_and_names_the_desktop_entry(self):
        path = self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        done = run("appstreamcli", "validate", "--no-net", "--no-color", path)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]:")
        component = ET.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("provides/binary"), "tarnpixel")
        self.assertEqual(component.find("releases/release").get("version"), VERSION)

    def test_manual_page_renders_for_both_programs(self):
        with gzip.open(self.path("usr/share/man/man1/tarnpixel.1.gz"), "rt", encoding="utf-8") as f:
            page = f.read()
        self.assertNotIn("@", page.replace("\\-", ""), "a placeholder was left unfilled")
        self.assertRegex(page, r'(?m)^\.TH TARNPIXEL 1 "\d{4}-\d{2}-\d{2}" "tarnpixel ' + re.escape(VERSION) + '"')
        texts = []
        for name in ("tarnpixel", "tarnpixel-select"):
            done = run("man", "--warnings", "-E", "UTF-8", "-l", f"man1/{name}.1.gz",
                       cwd=self.path("usr/share/man"),
                       env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "", name)
            texts.append(done.stdout)
        self.assertIn("tarnpixel-select", texts[0])
        self.assertEqual(texts[1], texts[0])

    def test_compressed_files_carry_no_name_or_time(self):
        for name in ("usr/share/man/man1/tarnpixel.1.gz", "usr/share/doc/tarnpixel/changelog.gz"):
            with open(self.path(name), "rb") as f:
                head = f.read(10)
            flags, mtime = head[3], struct.unpack("<I", head[4:8])[0]
            self.assertEqual((flags & 0x08, mtime), (0, 0), name)
        with gzip.open(self.path("usr/share/doc/tarnpixel/changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith(f"tarnpixel ({VERSION}) "))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tp-package-")
        out = cls.dir.name
        done = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
        assert done.returncode == 0, done.stdout + done.stderr
        arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.deb = os.path.join(out, f"tarnpixel_{VERSION}_{arch}.deb")
        assert os.path.exists(cls.deb), os.listdir(out)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_control_fields_and_dependencies_from_the_linked_libraries(self):
        self.assertEqual(self.field("Package"), "tarnpixel")
        self.assertEqual(self.field("Version"), VERSION)
        depends = {re.sub(r"\s*\(.*\)", "", d.strip()): d.strip() for d in self.field("Depends").split(",")}
        for library in ("libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6dbus6",
                        "libjpeg62-turbo", "libxcb1", "libxcb-randr0"):
            self.assertIn(library, depends)
        # dpkg-shlibdeps gives the lowest versions that carry the symbols used.
        self.assertRegex(depends["libc6"], r"^libc6 \(>= [0-9.]+\)$")
        # The X11 and Wayland platform plugins are loaded at run time and no linker sees them.
        self.assertIn("qt6-qpa-plugins", depends)
        self.assertIn("qt6-wayland", depends)
        self.assertIn("libwayland-client0", depends)
        recommends = {d.strip() for d in self.field("Recommends").split(",")}
        self.assertEqual(recommends, {"grim", "xdg-desktop-portal"})

    def test_contents_are_the_install_tree_owned_by_root_with_stripped_programs(self):
        listing = run("dpkg-deb", "--contents", self.deb).stdout.splitlines()
        files = set()
        for line in listing:
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files.add(name.removeprefix("./"))
        self.assertEqual(sorted(files), sorted(PROGRAMS + FILES))
        with tempfile.TemporaryDirectory(prefix="tp-unpacked-") as unpacked:
            self.assertEqual(run("dpkg-deb", "-x", self.deb, unpacked).returncode, 0)
            for name in PROGRAMS:
                sections = run("readelf", "-S", "-W", os.path.join(unpacked, name)).stdout
                self.assertIn(".text", sections)
                self.assertNotIn(".debug_info", sections, name)

    def test_lintian_finds_no_error_or_warning(self):
        done = run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", self.deb)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
