"""Prints the element structure html5lib builds for numbered HTML files.

Used by the HTML tree's differential test: for each file <dir>/<i>.html it
prints "#<i>", then one line per element, indented two spaces per depth,
with the lower-case local name, in document order.
"""
import sys

import html5lib


def walk(element, depth, out):
    tag = element.tag
    if not isinstance(tag, str):
        return  # comments and processing instructions
    local = tag.rsplit("}", 1)[-1].lower()
    out.append("  " * depth + local)
    for child in element:
        walk(child, depth + 1, out)


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    out = []
    for i in range(count):
        with open(f"{folder}/{i}.html", "rb") as handle:
            document = html5lib.parse(handle.read(), treebuilder="etree", namespaceHTMLElements=True,
                                      transport_encoding="utf-8")
        out.append(f"#{i}")
        walk(document, 0, out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
