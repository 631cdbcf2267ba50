#!/usr/bin/env python3
"""Turns the translation table (a JSON array of [German, English] pairs) into
C++ initialiser rows, so that the program carries the table as constant data
and parses nothing at start-up.

Usage: make_translation_rows.py <translations.json> <output.inc>

Fails, naming the row, when the file is not an array of pairs of non-empty
strings or when a German text occurs twice.
"""
import json
import sys


def cpp_literal(text):
    out = ['"']
    for ch in text:
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ord(ch) < 0x20 or ch == '\x7f':
            raise ValueError('control character U+%04X' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def main(source, target):
    with open(source, encoding='utf-8') as f:
        rows = json.load(f)
    if not isinstance(rows, list):
        sys.exit('%s: the table must be a JSON array' % source)
    seen = set()
    lines = []
    for number, row in enumerate(rows, start=1):
        where = '%s: row %d' % (source, number)
        if not (isinstance(row, list) and len(row) == 2 and all(isinstance(x, str) and x for x in row)):
            sys.exit(where + ': expected a pair of non-empty texts')
        german, english = row
        if german in seen:
            sys.exit(where + ': the German text occurs twice: ' + german)
        seen.add(german)
        try:
            lines.append('{%s, %s},' % (cpp_literal(german), cpp_literal(english)))
        except ValueError as error:
            sys.exit('%s: %s' % (where, error))
    text = '// Generated from translations.json; edit that file instead.\n' + '\n'.join(lines) + '\n'
    with open(target, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
