"""Reads a Word package with Python's own zipfile and XML parser.

Used by the Word writer's outside check: tests the archive, parses every
XML part (a part that is not well-formed fails with a traceback), and
prints the entry names in order, then one line per body paragraph: its
style (or "-"), "numId/ilvl" when it is a list paragraph, and its text
(w:tab as a tab, w:br as "⏎"); tables as "table <rows>x<cells of row 1>".
"""
import sys
import zipfile
import xml.etree.ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def paragraph_line(p):
    style = p.find(f"{W}pPr/{W}pStyle")
    num = p.find(f"{W}pPr/{W}numPr")
    parts = [style.get(f"{W}val") if style is not None else "-"]
    if num is not None:
        parts.append(num.find(f"{W}numId").get(f"{W}val") + "/" + num.find(f"{W}ilvl").get(f"{W}val"))
    text = []
    for element in p.iter():
        if element.tag == f"{W}t":
            text.append(element.text or "")
        elif element.tag == f"{W}tab":
            text.append("\t")
        elif element.tag == f"{W}br":
            text.append("⏎")
    parts.append("".join(text))
    return " ".join(parts)


def main():
    with zipfile.ZipFile(sys.argv[1]) as archive:
        bad = archive.testzip()
        if bad is not None:
            raise SystemExit(f"bad entry {bad}")
        out = []
        for info in archive.infolist():
            out.append(f"{info.filename} {'deflated' if info.compress_type == zipfile.ZIP_DEFLATED else 'stored'}")
            if info.filename.endswith(".xml") or info.filename.endswith(".rels"):
                ET.fromstring(archive.read(info))
        body = ET.fromstring(archive.read("word/document.xml")).find(f"{W}body")
        for child in body:
            if child.tag == f"{W}p":
                out.append(paragraph_line(child))
            elif child.tag == f"{W}tbl":
                rows = child.findall(f"{W}tr")
                cells = len(rows[0].findall(f"{W}tc")) if rows else 0
                out.append(f"table {len(rows)}x{cells}")
        sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
