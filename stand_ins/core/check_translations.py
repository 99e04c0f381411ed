#!/usr/bin/env python3
"""Checks that every translation key the UI sources pass to translate has an
English text in the stand-in's table; a missing key shows as the raw key.

A key is told from English text that passes through as it stands ("Copied",
"Read-only") by its look: it has an underscore ("exceed_max_devices",
"upgrade_quorvex_server_pro_to_{1.1.10}_tip"), or it begins with a small
letter ("no fingerprints", "swap-left-right-mouse"), blanks and dots allowed.

Usage: check_translations.py <translations_en.txt> <ui source dir>
"""
import pathlib
import re
import sys

# The calls whose argument is translated: translate(ctx, ...), look::text(window, ...).
CALL = re.compile(r"\b(?:translate|look::text)\(\s*[^,;()]+(?:\([^()]*\))?\s*,\s*")
LITERAL = r'(?:QStringLiteral\(|QString::fromLatin1\()?\s*"([^"]+)"'
# Tooltips of settings rows and session toasts are translated where they show.
FIELD_CALLS = [
    re.compile(r"\.tip\s*=\s*" + LITERAL),
    re.compile(r"\btoast\(\s*" + LITERAL),
]
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def looks_like_key(text):
    if not text or not text[0].isalpha():
        return False
    if "%" in text or "\\" in text:
        return False  # a format or an escaped text, never a key
    return "_" in text or text[0].islower()


def argument(text, start):
    """The text of the call's argument from `start` to its closing parenthesis."""
    depth = 1
    i = start
    while i < len(text) and depth:
        c = text[i]
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        i += 1
    return text[start:i - 1]


def keys_in(argument_text):
    """The literal keys of an argument: the literal itself or both branches of a
    choice ("a ? "x" : "y""); a literal joined to more text is no whole key."""
    if re.search(r'"\s*\+|\+\s*(?:QStringLiteral\(|QLatin1String\()?\s*"', argument_text):
        return []
    return [m.group(1) for m in STRING.finditer(argument_text)]


def table_keys(path):
    keys = set()
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            keys.add(line.partition(" | ")[0])
    return keys


def ui_keys(root):
    """(key, source) for every literal key the UI translates."""
    for source in sorted(pathlib.Path(root).rglob("*")):
        if source.suffix not in (".cpp", ".h") or source.stem.endswith("_test"):
            continue
        text = source.read_text(encoding="utf-8")
        for match in CALL.finditer(text):
            for key in keys_in(argument(text, match.end())):
                yield key, source.relative_to(root)
        for call in FIELD_CALLS:
            for match in call.finditer(text):
                yield match.group(1), source.relative_to(root)


def main():
    known = table_keys(sys.argv[1])
    missing = {}
    for key, source in ui_keys(sys.argv[2]):
        if looks_like_key(key) and key not in known:
            missing.setdefault(key, source)
    for key, source in sorted(missing.items()):
        print("no English text for %r (%s)" % (key, source))
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
