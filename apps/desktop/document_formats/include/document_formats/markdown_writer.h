#pragma once

// One document as Markdown text (CommonMark with the common table, task and
// strike-through extensions) and the vault assets the text links to.
//
// The note export writes the text as the note file and copies each listed
// asset into the companion folder under the name its links use. The writer
// reads the stored data alone (DocumentView), does no input or output, and
// never fails: an asset whose hash is not a SHA-256 digest counts as
// missing (never listed, its block left out), unknown block types are written as paragraphs, unknown run
// kinds as plain text, links other than http, https and mailto as their
// text. The words it inserts are German whatever the interface language
// ("Anhang", "Referenz").
//
// What it guarantees a Markdown reader: the text ends with exactly one line
// break and never holds two empty lines in a row (outside code blocks, whose
// text stays unchanged); a paragraph or item line that starts with
// something a reader would take for a heading, list marker, quote, rule or
// fence ("# ", "1. ", "- ", "+ ", "> ", "---", "~~~") has it escaped, so it
// keeps its block type; a heading (and the title) stays on one line, its
// line breaks written as spaces, and keeps final "#" characters; children
// of a numbered item are indented by the width of its marker, so that they
// stay nested under it; a table's rows and cells are never cut by the depth
// limit that their table passed.
//
// Threads: any; nothing is shared.

#include <string>
#include <string_view>
#include <vector>

#include "document_formats/document_view.h"
#include "vardle_domain/json.h"

namespace qavro::document_formats {

// A vault asset the text links to, under its file name in the companion folder.
struct MarkdownAsset {
  std::string hash;
  std::string fileName;
  friend bool operator==(const MarkdownAsset&, const MarkdownAsset&) = default;
};

struct MarkdownDocument {
  // In order of first reference, each hash once.
  std::vector<MarkdownAsset> assets;
  std::string text;
};

// `data` is the document's stored data; links to assets point into
// `folderName` (percent-encoded, like the file names).
MarkdownDocument documentToMarkdown(const vardle::Json& data, std::string_view folderName,
                                    const NamesTable& names);

// The Markdown of a block's runs: labels escaped and wrapped by their marks
// ("**", "*", "~~", "=="; underline has no form), inline code between
// backticks (an inner backtick becomes "ˋ"), links to http, https and
// mailto addresses as "[text](destination)"; each line break becomes a hard
// break ("  \n").
std::string _markdownRuns(const std::vector<const vardle::Json*>& runs, const NamesTable& names);
// A backslash before each \ ` * _ [ ] < > |.
std::string _escapeMarkdown(std::string_view text);
// The URL as a link destination: every UTF-8 byte other than ASCII letters,
// digits and -._~:/?#[]@!$&'*+,;=% as "%XX" (upper-case hex).
std::string _markdownDestination(std::string_view url);

}  // namespace qavro::document_formats
