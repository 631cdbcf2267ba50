#!/usr/bin/python3
# A plain reference for the inline passes of the Markdown import: the
# passes written as regular expressions and run by Python's backtracking
# engine, with ECMAScript's classes spelled out (\s, \w and the dot differ
# between the two engines). Reads one hex-encoded UTF-8 text per line and
# writes the hex of each result.
import re
import sys

S = '\t\n\x0b\x0c\r \xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff'
SPACE = '[' + S + ']'
DOT = '[^\n\r\u2028\u2029]'
WORD = '[A-Za-z0-9_]'


def link(m):
    return m.group(2) if m.group(1) == m.group(2) else m.group(1) + ' (' + m.group(2) + ')'


PASSES = [
    (r'!\[([^\]]*)\]\([^)]*\)', lambda m: '[Bild: ' + (m.group(1) or 'ohne Beschreibung') + ']'),
    (r'\[([^\]]+)\]\(([^)' + S + r']+)(?:' + SPACE + r'+"[^"]*")?\)', link),
    (r'<(https?://[^>' + S + r']+)>', r'\1'),
    (r'\[\[([^\]]+)\]\]', r'\1'),
    (r'\*\*(' + DOT + r'+?)\*\*', r'\1'),
    (r'__(' + DOT + r'+?)__', r'\1'),
    (r'(?<![A-Za-z0-9_*])\*(?!' + SPACE + r')(' + DOT + r'+?)(?<!' + SPACE + r')\*(?!' + WORD + r')', r'\1'),
    (r'(?<![A-Za-z0-9_])_(?!' + SPACE + r')(' + DOT + r'+?)(?<!' + SPACE + r')_(?!' + WORD + r')', r'\1'),
    (r'~~(' + DOT + r'+?)~~', r'\1'),
    (r'==(' + DOT + r'+?)==', r'\1'),
    (r'`([^`]+)`', r'\1'),
    (r'<[bB][rR]' + SPACE + r'*/?>', '\n'),
]
# Escaped characters wait in plane 16's private use area (which the tests'
# texts never hold) while the passes run.
ESCAPE = re.compile(r'\\([\\`*_{}\[\]()#+\-.!|<>~=])')
ESCAPED = 0x100000
COMPILED = [(re.compile(p), r) for p, r in PASSES]


def strip(text):
    text = ESCAPE.sub(lambda m: chr(ESCAPED + ord(m.group(1))), text)
    for pattern, replacement in COMPILED:
        text = pattern.sub(replacement, text)
    return ''.join(chr(ord(c) - ESCAPED) if ESCAPED <= ord(c) < ESCAPED + 0x80 else c for c in text)


for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('utf-8')
    sys.stdout.write(strip(text).encode('utf-8').hex() + '\n')
