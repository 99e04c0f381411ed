#!/usr/bin/env python3
"""Checks that every translation key the UI sources pass to translate has an
English text in the stand-in's table; a missing key shows as the raw key.

Usage: check_translations.py <translations_en.txt> <ui source dir>
"""
import pathlib
import re
import sys

# A translation key: words joined by "-" or "_", no blank.
KEY = re.compile(r"^[A-Za-z0-9]+([-_][A-Za-z0-9{}+]+)+$")
LITERAL = r'(?:QStringLiteral\(|QString::fromLatin1\()?\s*"([^"]+)"'
CALLS = [
    # translate(ctx, "key"), look::text(window, "key"); the context may be a call.
    re.compile(r"\b(?:translate|look::text)\(\s*[^,;()]+(?:\([^()]*\))?\s*,\s*" + LITERAL),
    # Tooltips of settings rows and session toasts are translated where they show.
    re.compile(r"\.tip\s*=\s*" + LITERAL),
    re.compile(r"\btoast\(\s*" + LITERAL),
]


def looks_like_key(text):
    # "Read-only" is English text; a key has an underscore or no capital.
    return bool(KEY.match(text)) and ("_" in text or text == text.lower())


def table_keys(path):
    keys = set()
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            keys.add(line.partition(" | ")[0])
    return keys


def main():
    known = table_keys(sys.argv[1])
    missing = {}
    for source in sorted(pathlib.Path(sys.argv[2]).rglob("*")):
        if source.suffix not in (".cpp", ".h") or source.stem.endswith("_test"):
            continue
        text = source.read_text(encoding="utf-8")
        for call in CALLS:
            for match in call.finditer(text):
                key = match.group(1)
                if looks_like_key(key) and key not in known:
                    missing.setdefault(key, source.relative_to(sys.argv[2]))
    for key, source in sorted(missing.items()):
        print("no English text for %r (%s)" % (key, source))
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
