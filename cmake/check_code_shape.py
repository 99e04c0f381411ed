#!/usr/bin/env python3
"""Fails on code shapes the App has one shared form for.

- an owner check written by hand (`QPointer<...> self`) instead of bridge::alive()
  or its kin (bridge::survives() for an owner that may go during a synchronous
  call);
- the bridge's internals (`bridge::detail`) used outside ui/bridge/;
- a `catch (...) {}` that swallows a failure without a word.

Usage: check_code_shape.py <source root>
"""
import pathlib
import re
import sys

OWNER_CHECK = re.compile(r"QPointer<[^>]*>\s+self\b")

RULES = [
    (OWNER_CHECK, "ui/bridge/",
     "an owner checked by hand: tie the awaited task to it with bridge::alive()"),
    (re.compile(r"\bbridge::detail\b"), "ui/bridge/",
     "the bridge's internals outside ui/bridge/: use bridge::Promise or the public helpers"),
    (re.compile(r"catch\s*\(\s*\.\.\.\s*\)\s*\{\s*\}"), None,
     "a failure swallowed without a word: show it or log it"),
]


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    found = 0
    for folder in ("ui", "src", "libs"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for pattern, allowed_in, why in RULES:
                if allowed_in and rel.startswith(allowed_in):
                    continue
                matches = list(pattern.finditer(text))
                for match in matches:
                    line = text.count("\n", 0, match.start()) + 1
                    print(f"{rel}:{line}: {why}")
                    found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
