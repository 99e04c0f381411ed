#!/usr/bin/env python3
"""Fails when a colour of common/theme_colors.h is defined a second time.

Usage: theme_colors_check.py <ui source directory>

Reads the named colours of common/theme_colors.h (`inline constexpr QRgb
kName = 0xAARRGGBB;`, or `= kOther;` for a second name of one) and scans the App's code (.h and .cpp files under the
given directory; tests, test helpers and assets are not scanned) for:
  - the colour's value written out: 0x??RRGGBB (any alpha), 0xRRGGBB,
    #RRGGBB, or its channels as a (0xRR, 0xGG, 0xBB) or (r, g, b) triple;
  - a second declaration of one of its names.
A palette table, a row of three or more colours or a "name" -> colour
entry, lists a fixed palette and is not a theme colour: it is not scanned.
Prints every finding as file:line and exits 1 when there is one.
"""

import os
import re
import sys

COLOURS_HEADER = os.path.join("common", "theme_colors.h")
DEFINITION = re.compile(r"^\s*inline\s+constexpr\s+QRgb\s+(k\w+)\s*=\s*(?:0x([0-9A-Fa-f]{8})u?|k\w+)\s*;", re.M)
ANY_COLOUR = re.compile(r"0x[0-9A-Fa-f]{6}(?:[0-9A-Fa-f]{2})?\b|#[0-9A-Fa-f]{6}\b")
NAMED_ENTRY = re.compile(r"\{\s*\"[^\"]*\"\s*,\s*0x[0-9A-Fa-f]{8}")


def theme_colours(ui_dir):
    with open(os.path.join(ui_dir, COLOURS_HEADER), encoding="utf-8") as f:
        text = f.read()
    found = [(name, value.upper()) for name, value in DEFINITION.findall(text)]
    if not found:
        sys.exit(f"no colour definitions found in {COLOURS_HEADER}")
    return found


def patterns(name, value):
    declaration = re.compile(rf"\b(?:QRgb|QColor|auto|quint32|uint32_t|unsigned)\s+(?:\w+::)*{name}\b")
    if not value:  # another name of a colour above: only the name is its own
        return [declaration]
    rgb = value[2:]
    r, g, b = (int(rgb[i:i + 2], 16) for i in (0, 2, 4))
    hexes = r"\s*,\s*".join(f"0x0*{c:X}" for c in (r, g, b))
    decimals = r"\s*,\s*".join(str(c) for c in (r, g, b))
    return [
        re.compile(rf"\b0[xX][0-9A-Fa-f]{{2}}{rgb}u?\b", re.I),
        re.compile(rf"\b0[xX]{rgb}u?\b", re.I),
        re.compile(rf"#{rgb}\b", re.I),
        re.compile(rf"\(\s*{hexes}\s*[,)]", re.I),
        re.compile(rf"\(\s*{decimals}\s*[,)]"),
        declaration,
    ]


def scanned_files(ui_dir):
    skip_dirs = {"testing", "assets"}
    for root, dirs, files in os.walk(ui_dir):
        dirs[:] = sorted(d for d in dirs if d not in skip_dirs)
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")) or file.endswith("_test.cpp"):
                continue
            path = os.path.join(root, file)
            if os.path.relpath(path, ui_dir) == COLOURS_HEADER:
                continue
            yield path


def is_palette_row(line):
    return len(ANY_COLOUR.findall(line)) >= 3 or NAMED_ENTRY.search(line) is not None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ui_dir = sys.argv[1]
    checks = [(name, value, patterns(name, value)) for name, value in theme_colours(ui_dir)]
    findings = []
    for path in scanned_files(ui_dir):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if is_palette_row(line):
                    continue
                for name, value, regexes in checks:
                    if any(r.search(line) for r in regexes):
                        rel = os.path.relpath(path, ui_dir)
                        findings.append(f"{rel}:{number}: {name} ({value}) defined again: {line.strip()}")
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} second definition(s); name the colour from {COLOURS_HEADER} instead")
        return 1
    print(f"{len(checks)} theme colours, each defined once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
