#!/usr/bin/env python3
"""Cases of the layer check on a small made-up tree and Qt include directory."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layer_includes  # noqa: E402

CLEAN = {
    "ui/models/m.cpp": '#include "models/m.h"\n#include <QObject>\n#include <qaction.h>\n',
    "ui/models/m.h": '#pragma once\n#include "common/c.h"\n',
    "ui/common/c.h": "#pragma once\n#include <QString>\n",
}

# (case, files added to the clean tree, extra sources, extra definitions, expected problem)
CASES = [
    ("clean", {}, [], [], None),
    ("widgets name in a source", {"ui/models/m.cpp": "#include <QLabel>\n"}, [], [],
     "ui/models/m.cpp:1: #include <QLabel> is a Qt Widgets header"),
    ("module path two headers down", {"ui/common/c.h": "\n#include <QtWidgets/QWidget>\n"}, [], [],
     "ui/common/c.h:2 (from ui/models/m.h <- ui/models/m.cpp): #include <QtWidgets/QWidget>"),
    ("quoted widgets name", {"ui/common/c.h": '#include "QWidget"\n'}, [], [],
     '#include "QWidget" is a Qt Widgets header'),
    ("header under a widgets folder", {"ui/models/m.h": '#include "common/widgets/w.h"\n',
                                       "ui/common/widgets/w.h": "\n"}, [], [],
     '#include "common/widgets/w.h" is a header under a widgets/ folder'),
    ("widgets header reached through a relative path",
     {"ui/models/m.h": '#include "../common/widgets/w.h"\n', "ui/common/widgets/w.h": "\n"}, [], [],
     "is a header under a widgets/ folder"),
    ("source under a widgets folder", {"ui/common/widgets/s.cpp": "\n"},
     ["ui/common/widgets/s.cpp"], [], "source ui/common/widgets/s.cpp lies under a widgets/ folder"),
    ("linked Qt Widgets", {}, [], ["QT_WIDGETS_LIB"], "links Qt Widgets"),
]


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class LayerCheckTest(unittest.TestCase):
    def run_check(self, files, sources, definitions):
        with tempfile.TemporaryDirectory() as tmp:
            root, qt = os.path.join(tmp, "src"), os.path.join(tmp, "qt6")
            write(root, {**CLEAN, **files})
            write(qt, {"QtWidgets/QLabel": "", "QtWidgets/QWidget": "", "QtWidgets/qaction.h": "",
                       "QtGui/qaction.h": "", "QtCore/QObject": "", "QtCore/QString": ""})
            write(tmp, {"dirs.txt": f"{qt}/QtWidgets\n{qt}\n",
                        "target.txt": "".join(
                            [f"name app_models\ndir {root}/ui\n", f"inc {root}/ui\ninc {qt}/QtCore\n"]
                            + [f"def {d}\n" for d in definitions]
                            + [f"src {s}\n" for s in ["models/m.cpp"]
                               + [os.path.join(root, s) for s in sources]])})
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = check_layer_includes.main(
                    ["check", root, os.path.join(tmp, "build"), os.path.join(tmp, "dirs.txt"),
                     os.path.join(tmp, "target.txt")])
            return code, out.getvalue()

    def test_cases(self):
        for case, files, sources, definitions, problem in CASES:
            with self.subTest(case):
                code, out = self.run_check(files, sources, definitions)
                if problem is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(problem, out)


if __name__ == "__main__":
    unittest.main()
