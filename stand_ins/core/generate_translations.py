#!/usr/bin/env python3
"""Compiles the stand-in core's translation table into a C++ include file.

Usage: generate_translations.py <translations_en.txt> <output .inc>
Each entry becomes {"key", "text"}, in file order. The file is written only
when its text changed.
"""
import sys


def literal(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    entries = []
    seen = set()
    with open(source, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            key, sep, text = line.partition(" | ")
            if not sep or not key:
                sys.exit("%s:%d: expected 'key | text'" % (source, number))
            if key in seen:
                sys.exit("%s:%d: duplicate key %r" % (source, number, key))
            seen.add(key)
            entries.append("{%s, %s}," % (literal(key), literal(text)))
    text = "// Generated from translations_en.txt; do not edit.\n" + "\n".join(entries) + "\n"
    try:
        with open(target, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(target, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
