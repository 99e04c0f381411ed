#!/usr/bin/env python3
"""Checks that the window-free layers of the App stay window-free.

Usage: check_layer_includes.py <source root> <build root> <widgets include dirs file>
                                <target file>...

Each target file is written by CMake at generate time (cmake/LayerCheck.cmake)
and holds, one per line:
    name <target>
    dir <target's source directory>
    def <compile definition>       (evaluated, usage requirements included)
    inc <include directory>        (evaluated, usage requirements included)
    src <source file>              (the target's SOURCES property)

A target fails when
  - Qt Widgets reaches it (QT_WIDGETS_LIB defined or the QtWidgets include
    directory on its path: it links Qt6::Widgets directly or through another
    target),
  - one of its sources lies under a `widgets/` folder,
  - one of its sources, or a project header they include (followed through
    `#include "..."` lines, transitively), includes a header of the Qt Widgets
    module or a header under a `widgets/` folder.

The Widgets header names are the files of the module's include directory,
less the few that other Qt modules also ship (QtWidgets keeps forwarding
headers for classes that moved to QtGui, such as qaction.h).
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
WIDGETS_FOLDER = "widgets"


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def widgets_headers(dirs_file):
    dirs = [d for d in read_lines(dirs_file) if d]
    module_dirs = [d for d in dirs if os.path.basename(os.path.normpath(d)) == "QtWidgets"]
    if not module_dirs:
        sys.exit("layer check: no QtWidgets include directory among " + ", ".join(dirs))
    module_dir = os.path.normpath(module_dirs[0])
    names = set(os.listdir(module_dir))
    qt_root = os.path.dirname(module_dir)
    for other in os.listdir(qt_root):
        other_dir = os.path.join(qt_root, other)
        if other != "QtWidgets" and os.path.isdir(other_dir):
            names -= set(os.listdir(other_dir))
    if not names:
        sys.exit("layer check: no header found in " + module_dir)
    return module_dir, names


def read_target(path):
    target = {"name": "", "dir": "", "def": [], "inc": [], "src": []}
    for line in read_lines(path):
        key, _, value = line.partition(" ")
        if not value:
            continue
        if key in ("name", "dir"):
            target[key] = value
        elif key in target:
            target[key].append(value)
    return target


def under_widgets_folder(path, root):
    rel = os.path.relpath(path, root)
    return not rel.startswith("..") and WIDGETS_FOLDER in rel.split(os.sep)[:-1]


class Checker:
    def __init__(self, root, build_root, module_dir, widget_names):
        self.root = os.path.normpath(root)
        self.build_root = os.path.normpath(build_root)
        self.module_dir = module_dir
        self.widget_names = widget_names
        self.problems = []
        self.files_read = 0

    def is_widgets_include(self, text):
        parts = text.split("/")
        if parts[0] == "QtWidgets":
            return True
        return len(parts) == 1 and text in self.widget_names

    def is_project_file(self, path):
        # Project headers are those in the source tree or the build tree (the
        # generated binding); system and Qt headers are not followed.
        return any(not os.path.relpath(path, d).startswith("..")
                   for d in (self.root, self.build_root))

    def resolve(self, text, including, target):
        for d in [os.path.dirname(including)] + target["inc"]:
            candidate = os.path.normpath(os.path.join(d, text))
            if os.path.isfile(candidate):
                return candidate
        return None

    def check_target(self, target):
        name = target["name"]
        if "QT_WIDGETS_LIB" in target["def"]:
            self.problems.append(f"{name}: links Qt Widgets (QT_WIDGETS_LIB is defined)")
        if any(os.path.normpath(d) == self.module_dir for d in target["inc"]):
            self.problems.append(f"{name}: has the QtWidgets include directory on its path")

        seen = {}
        queue = []
        for src in target["src"]:
            path = os.path.normpath(os.path.join(target["dir"], src))
            if path.endswith(".rule"):
                continue  # CMake's stand-in for a custom command, not code
            if not os.path.isfile(path):
                self.problems.append(f"{name}: source {path} does not exist")
                continue
            if under_widgets_folder(path, self.root):
                self.problems.append(f"{name}: source {self.show(path)} lies under a widgets/ folder")
            if path not in seen:
                seen[path] = None
                queue.append(path)

        while queue:
            path = queue.pop()
            self.files_read += 1
            for number, line in enumerate(read_lines(path), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quoted, text = m.group(1) == '"', m.group(2).strip()
                close = '"' if quoted else ">"
                where = (f"{name}: {self.show(path)}:{number}{self.chain(path, seen)}: "
                         f"#include {m.group(1)}{text}{close}")
                resolved = self.resolve(text, path, target)
                if self.is_widgets_include(text) or (
                        resolved and os.path.dirname(resolved) == self.module_dir):
                    self.problems.append(where + " is a Qt Widgets header")
                    continue
                if WIDGETS_FOLDER in text.split("/")[:-1] or (
                        resolved and under_widgets_folder(resolved, self.root)):
                    self.problems.append(where + " is a header under a widgets/ folder")
                    continue
                if (quoted and resolved and resolved not in seen
                        and self.is_project_file(resolved)):
                    seen[resolved] = path
                    queue.append(resolved)

    def show(self, path):
        rel = os.path.relpath(path, self.root)
        return path if rel.startswith("..") else rel

    def chain(self, path, seen):
        links = []
        while seen.get(path):
            path = seen[path]
            links.append(self.show(path))
        return f" (from {' <- '.join(links)})" if links else ""


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__)
    module_dir, names = widgets_headers(argv[3])
    checker = Checker(argv[1], argv[2], module_dir, names)
    targets = [read_target(p) for p in argv[4:]]
    for target in targets:
        if not target["src"]:
            checker.problems.append(f"{target['name'] or '?'}: no sources listed")
        checker.check_target(target)
    for problem in checker.problems:
        print(problem)
    if checker.problems:
        print(f"layer check: {len(checker.problems)} problem(s)")
        return 1
    print(f"layer check: {', '.join(t['name'] for t in targets)} are free of Qt Widgets "
          f"({checker.files_read} files read, {len(names)} Widgets header names)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
