"""Prints the block outline a CommonMark reader found in a Markdown file.

Used by the Markdown writer's outside check: reads cmark-gfm's XML (with the
table, task list and strike-through extensions) from standard input and
prints one line per block, two spaces of indent per level of nesting:
"h<level> <text>", "p <text>", list items as "- ", "<n>. ", "[x] " or "[ ] "
and the text of their first paragraph (their other blocks nested below),
"> " before the blocks of a quote, "code[<info>] <text>", "---", tables as
"table" and one "| a | b |" line per row. Inline text: links "[t](url)",
images "![t](url)", code "`t`", emphasis "*t*", strong "**t**", struck
"~~t~~", a hard break "⏎", a soft break " ".
"""
import sys
import xml.etree.ElementTree as ET

NS = "{http://commonmark.org/xml/1.0}"


def local(element):
    return element.tag[len(NS):] if element.tag.startswith(NS) else element.tag


def inline(element):
    out = []
    for child in element:
        name = local(child)
        inner = inline(child)
        if name == "text":
            out.append(child.text or "")
        elif name == "code":
            out.append("`" + (child.text or "") + "`")
        elif name == "softbreak":
            out.append(" ")
        elif name == "linebreak":
            out.append("⏎")
        elif name == "link":
            out.append("[" + inner + "](" + child.get("destination", "") + ")")
        elif name == "image":
            out.append("![" + inner + "](" + child.get("destination", "") + ")")
        elif name == "emph":
            out.append("*" + inner + "*")
        elif name == "strong":
            out.append("**" + inner + "**")
        elif name == "strikethrough":
            out.append("~~" + inner + "~~")
        elif name in ("html_inline",):
            out.append(child.text or "")
        else:
            out.append(inner)
    return "".join(out)


def blocks(element, depth, prefix, out):
    for child in element:
        name = local(child)
        pad = "  " * depth + prefix
        if name == "heading":
            out.append(f"{pad}h{child.get('level')} {inline(child)}")
        elif name == "paragraph":
            out.append(f"{pad}p {inline(child)}")
        elif name == "list":
            number = int(child.get("start", "1"))
            for item in child:
                kind = local(item)
                if kind == "tasklist":
                    marker = "[x]" if item.get("completed") == "true" else "[ ]"
                elif child.get("type") == "ordered":
                    marker = f"{number}."
                else:
                    marker = "-"
                number += 1
                rest = list(item)
                if rest and local(rest[0]) == "paragraph":
                    out.append(f"{pad}{marker} {inline(rest[0])}")
                    rest = rest[1:]
                else:
                    out.append(f"{pad}{marker}")
                holder = ET.Element("holder")
                holder.extend(rest)
                blocks(holder, depth + 1, prefix, out)
        elif name == "block_quote":
            blocks(child, depth, prefix + "> ", out)
        elif name == "code_block":
            text = (child.text or "").replace("\n", "⏎")
            out.append(f"{pad}code[{child.get('info', '')}] {text}")
        elif name == "thematic_break":
            out.append(f"{pad}---")
        elif name == "table":
            out.append(f"{pad}table")
            for row in child:
                cells = [inline(cell) for cell in row]
                out.append("  " * (depth + 1) + prefix + "| " + " | ".join(cells) + " |")
        else:
            out.append(f"{pad}{name}")


def main():
    root = ET.fromstring(sys.stdin.buffer.read())
    out = []
    blocks(root, 0, "", out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
