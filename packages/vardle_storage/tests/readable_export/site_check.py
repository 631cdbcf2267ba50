#!/usr/bin/env python3
"""Checks an exported readable site from outside: every HTML page parses with
balanced elements, and every local link, image and stylesheet reference
resolves to a file inside the site (fragments to an element id of it).
Prints "ok" or one problem per line."""
import os
import sys
from html.parser import HTMLParser
from urllib.parse import urlsplit, unquote

VOID = {"meta", "link", "img", "hr", "br", "input"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.ids, self.refs, self.problems = [], set(), [], []

    def handle_starttag(self, tag, attrs):
        values = dict(attrs)
        if "id" in values:
            self.ids.add(values["id"])
        for key in ("href", "src"):
            if key in values:
                self.refs.append(values[key])
        if tag not in VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append("unbalanced </%s>" % tag)
        else:
            self.stack.pop()


def main(site):
    root = os.path.realpath(site)
    pages, problems = {}, []
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(".html"):
                path = os.path.join(folder, name)
                page = Page()
                page.feed(open(path, encoding="utf-8").read())
                page.close()
                if page.stack:
                    problems.append("%s: unclosed %s" % (path, page.stack))
                problems += ["%s: %s" % (path, p) for p in page.problems]
                pages[path] = page
    for path, page in pages.items():
        for ref in page.refs:
            parts = urlsplit(ref)
            if parts.scheme in ("http", "https", "mailto"):
                continue
            if parts.scheme:
                problems.append("%s: foreign scheme %s" % (path, ref))
                continue
            target = os.path.realpath(os.path.join(os.path.dirname(path), unquote(parts.path)))
            if not target.startswith(root + os.sep) or not os.path.isfile(target):
                problems.append("%s: unresolved %s" % (path, ref))
            elif parts.fragment and parts.fragment not in pages.get(target, Page()).ids:
                problems.append("%s: no anchor %s" % (path, ref))
    print("\n".join(problems) if problems else "ok")


main(sys.argv[1])
