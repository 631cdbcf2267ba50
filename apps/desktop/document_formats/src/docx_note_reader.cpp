/*
 * Turns the bytes of a Word file into a ParsedNote. The zip is opened in memory and its parts are
 * inflated under a size limit and parsed as XML. Numbering and styles fill DocxTables first,
 * because DocxBody looks up each paragraph's style and list there to choose its block type. Those
 * two parts may be absent, but the main document may not; rejected input ends in a
 * vardle::FormatError.
 */
#include "document_formats/docx_note_reader.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::document_formats {

namespace {

using html_note_import::ImportedBlock;
using html_note_import::ParsedNote;

constexpr char kNotDocx[] = "Keine gültige Word-Datei (.docx)";
constexpr char kTooLarge[] = "Word-Datei ist zu groß";

struct ArchiveCloser {
  // Discarding closes the archive without writing, which suits one opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::unique_ptr<zip_t, ArchiveCloser> openArchive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller and libzip reads from it directly, so bytes must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw vardle::FormatError(kNotDocx);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller, while a successful one hands it to the
    // archive.
    zip_source_free(source);
    throw vardle::FormatError(kNotDocx);
  }
  return std::unique_ptr<zip_t, ArchiveCloser>(archive);
}

// An entry's text, or none when it is absent or gives no content. The
// declared size is checked first, and the bytes inflated are capped
// whatever the header declared.
std::optional<std::string> docxPart(zip_t* archive, const char* name) {
  const zip_int64_t index = zip_name_locate(archive, name, 0);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0) return std::nullopt;
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxDocxBytes) throw vardle::FormatError(kTooLarge);
  const std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, zip_uint64_t(index), 0));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const zip_int64_t read = zip_fread(file.get(), buffer, sizeof buffer);
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    bytes.append(buffer, std::size_t(read));
    // Checked after every chunk, so the text passes the limit by at most one buffer of 65536 bytes
    // before the throw.
    if (bytes.size() > kMaxDocxBytes) throw vardle::FormatError(kTooLarge);
  }
  // An empty part counts as absent: empty numbering is skipped, an empty main document is
  // rejected.
  if (bytes.empty()) return std::nullopt;
  // The parser is told to expect UTF-8, so invalid sequences are dealt with before it runs.
  if (!vardle::json_reader::isValidUtf8(bytes)) bytes = vardle::text::decodeUtf8Lenient(bytes);
  return bytes;
}

// A parsed part over its own text, which pugixml parses in place.
struct XmlPart {
  // Declared before the document, so it is destroyed after the nodes that point into it.
  std::string text;
  pugi::xml_document document;
};

std::unique_ptr<XmlPart> parseXml(std::string text) {
  if (text.find("<!DOCTYPE") != std::string::npos || text.find("<!ENTITY") != std::string::npos)
    throw vardle::FormatError("Word-Datei enthält eine Dokumenttypdefinition");
  auto part = std::make_unique<XmlPart>();
  // Moved to its final place before parsing, as the document keeps pointers into this buffer.
  // Changing or moving the string later would break them.
  part->text = std::move(text);
  // Text of spaces alone is text ("w:t" keeps it).
  const pugi::xml_parse_result result = part->document.load_buffer_inplace(
      part->text.data(), part->text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result)
    throw vardle::FormatError(std::string("Word-Datei ist kein gültiges XML: ") + result.description());
  return part;
}

bool named(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}

// Every element below `root` named `name`, in document order, walked
// without recursion.
template <typename Visit>
void forEachDescendant(const pugi::xml_node& root, Visit&& visit) {
  std::vector<pugi::xml_node> stack;
  // Pushed from last to first, so that the first child is popped first. For a holding b, followed
  // by c, the visits run a, b, c.
  for (pugi::xml_node child = root.last_child(); child; child = child.previous_sibling())
    stack.push_back(child);
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() != pugi::node_element) continue;
    visit(node);
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
      stack.push_back(child);
  }
}

// Later matches are ignored. Without a match the node is null, and pugixml lets callers read
// attributes and children of a null node as empty.
pugi::xml_node firstDescendant(const pugi::xml_node& root, const char* name) {
  pugi::xml_node found;
  forEachDescendant(root, [&](const pugi::xml_node& node) {
    if (!found && named(node, name)) found = node;
  });
  return found;
}

std::string attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

// Accepts surrounding space and one sign: "+12" gives 12, while "2.5", "-" and "" give none.
std::optional<int> integerOf(std::string_view text) {
  const std::string_view digits = vardle::text::trimmed(text);
  if (digits.empty()) return std::nullopt;
  std::size_t at = digits.front() == '-' || digits.front() == '+' ? 1 : 0;
  if (at == digits.size()) return std::nullopt;
  long long value = 0;
  for (; at < digits.size(); ++at) {
    if (digits[at] < '0' || digits[at] > '9') return std::nullopt;
    // Capping at each digit keeps long input from overflowing: "99999999" ends at 1000000.
    value = std::min<long long>(value * 10 + (digits[at] - '0'), 1'000'000);
  }
  return int(digits.front() == '-' ? -value : value);
}

// The title and quote sets start with built-in style ids, so these are recognised even without a
// styles part.
struct DocxTables {
  std::set<std::string> orderedLists;
  std::map<std::string, int> headingLevels;
  std::set<std::string> titleStyles{"Title"};
  std::set<std::string> quoteStyles{"Quote", "IntenseQuote"};
};

// A paragraph names a w:num, which in turn names a w:abstractNum holding the format. If abstract 3
// is decimal and num 7 points to it, "7" is entered as ordered. Two passes make the order of the
// elements irrelevant.
void readNumbering(const pugi::xml_document& numbering, DocxTables& tables) {
  std::set<std::string> orderedAbstract;
  forEachDescendant(numbering, [&](const pugi::xml_node& node) {
    if (!named(node, "w:abstractNum")) return;
    // Only the first w:lvl child is read, so it decides for the whole list, deeper levels
    // included.
    const pugi::xml_attribute format = node.child("w:lvl").child("w:numFmt").attribute("w:val");
    if (format && std::string_view(format.value()) != "bullet" && std::string_view(format.value()) != "none")
      orderedAbstract.insert(attribute(node, "w:abstractNumId"));
  });
  forEachDescendant(numbering, [&](const pugi::xml_node& node) {
    if (!named(node, "w:num")) return;
    const pugi::xml_attribute abstract = node.child("w:abstractNumId").attribute("w:val");
    if (abstract && orderedAbstract.count(abstract.value()))
      tables.orderedLists.insert(attribute(node, "w:numId"));
  });
}

// Goes by the style's name because ids can differ from it: a style with id "berschrift2" and name
// "heading 2" is entered as level 2.
void readStyles(const pugi::xml_document& styles, DocxTables& tables) {
  forEachDescendant(styles, [&](const pugi::xml_node& node) {
    if (!named(node, "w:style")) return;
    const std::string id = attribute(node, "w:styleId");
    const std::string name = vardle::text::asciiLowerCase(node.child("w:name").attribute("w:val").value());
    // "heading " has eight characters, so exactly one digit may follow, at index 8.
    if (name.size() == 9 && name.starts_with("heading ") && name[8] >= '0' && name[8] <= '9')
      tables.headingLevels[id] = name[8] - '0';
    if (name == "title") tables.titleStyles.insert(id);
    if (name.find("quote") != std::string::npos) tables.quoteStyles.insert(id);
  });
}

std::string textOfElement(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

std::string paragraphText(const pugi::xml_node& paragraph) {
  std::string text;
  forEachDescendant(paragraph, [&text](const pugi::xml_node& node) {
    const std::string_view name = node.name();
    if (name == "w:t") {
      text += textOfElement(node);
    } else if (name == "w:tab") {
      // Outside a run, w:tab defines a tab stop in the paragraph properties and is no character.
      if (named(node.parent(), "w:r")) text += "\t";
    } else if (name == "w:br" || name == "w:cr") {
      text += "\n";
    } else if (name == "w:drawing" || name == "w:pict") {
      const pugi::xml_attribute description = firstDescendant(node, "wp:docPr").attribute("descr");
      const std::string_view value = description ? description.value() : "";
      // A picture leaves a placeholder: with the description "Plan" it is "[Bild: Plan]", without
      // one "[Bild]".
      text += value.empty() ? std::string("[Bild]") : "[Bild: " + std::string(value) + "]";
    }
  });
  return text;
}

bool blank(std::string_view text) { return vardle::text::trimmed(text).empty(); }

// Collects blocks and title while walking one body. The tables are held by reference and must
// outlive it, and read() moves the results out, so an instance serves one call.
class DocxBody {
 public:
  explicit DocxBody(const DocxTables& tables) : tables_(tables) {}

  ParsedNote read(const pugi::xml_node& body) {
    // Structured document tags at body level are walked in place, without recursion.
    std::vector<pugi::xml_node> stack{body.first_child()};
    while (!stack.empty()) {
      pugi::xml_node node = stack.back();
      stack.pop_back();
      if (!node) continue;
      // The next sibling goes on the stack before any w:sdtContent does, so the content is handled
      // first and document order holds.
      stack.push_back(node.next_sibling());
      if (named(node, "w:p")) {
        paragraph(node);
      } else if (named(node, "w:tbl")) {
        table(node);
      } else if (named(node, "w:sdt")) {
        if (const pugi::xml_node content = node.child("w:sdtContent")) stack.push_back(content.first_child());
      }
    }
    // Only blank plain paragraphs at the end are dropped; those between other blocks stay.
    while (!blocks_.empty() && blocks_.back().type == "paragraph" && blank(blocks_.back().text))
      blocks_.pop_back();
    return ParsedNote{std::move(blocks_), std::move(title_)};
  }

 private:
  void add(const char* type, std::string_view text, std::optional<int> level = std::nullopt) {
    // Too many blocks reject the whole file, whereas overlong text in a single block is merely
    // shortened.
    if (blocks_.size() >= html_note_import::kMaxImportedBlocks) throw vardle::FormatError("Zu viele Absätze");
    blocks_.push_back(ImportedBlock{
        type, std::string(vardle::utf16::prefix(text, html_note_import::kMaxImportedBlockUnits)), level,
        std::nullopt});
  }

  // The checks run from title through heading and list to quote or plain paragraph, and the first
  // that fits wins. A list item in a quote style therefore becomes a list item.
  void paragraph(const pugi::xml_node& node) {
    const pugi::xml_node properties = node.child("w:pPr");
    const std::string style = properties.child("w:pStyle").attribute("w:val").value();
    const pugi::xml_attribute listAttribute = properties.child("w:numPr").child("w:numId").attribute("w:val");
    const pugi::xml_attribute outline = properties.child("w:outlineLvl").attribute("w:val");
    const std::string text = paragraphText(node);
    if (tables_.titleStyles.count(style)) {
      // Only a title that comes before every block names the note. Later ones become level 1
      // headings, and blank ones vanish.
      if (!title_ && blocks_.empty() && !blank(text))
        title_ = std::string(vardle::text::trimmed(text));
      else if (!blank(text))
        add("heading", text, 1);
      return;
    }
    // The styles table wins over the pattern in the style id, and both win over the outline level.
    // That last one counts from 0, so 0 becomes level 1; an unreadable value becomes 9, which is
    // no heading.
    std::optional<int> level;
    if (const auto known = tables_.headingLevels.find(style); known != tables_.headingLevels.end())
      level = known->second;
    else if (style.size() == 8 && (style[0] == 'H' || style[0] == 'h') && style.substr(1, 6) == "eading" &&
             style[7] >= '0' && style[7] <= '9')
      level = style[7] - '0';
    else if (outline)
      level = integerOf(outline.value()).value_or(8) + 1;
    // Levels above 3 are folded into 3, so level 5 becomes 3. Blank headings and levels from 7 up
    // fall through to the list and paragraph checks.
    if (level && *level <= 6 && !blank(text)) return add("heading", text, std::clamp(*level, 1, 3));
    const std::string list = listAttribute ? listAttribute.value() : "";
    // In Word, number 0 means that numbering is switched off for the paragraph.
    if (!listAttribute || list == "0")
      return add(tables_.quoteStyles.count(style) ? "quote" : "paragraph", text);
    add(tables_.orderedLists.count(list) ? "numbered_item" : "bullet_item", text);
  }

  // Each row becomes one paragraph. A first cell with paragraphs "a" and "b" and a second with "c"
  // give "a / b · c".
  void table(const pugi::xml_node& node) {
    for (const pugi::xml_node& row : node.children("w:tr")) {
      std::vector<std::string> cells;
      bool any = false;
      for (const pugi::xml_node& cell : row.children("w:tc")) {
        std::string joined;
        forEachDescendant(cell, [&joined](const pugi::xml_node& paragraph) {
          if (!named(paragraph, "w:p")) return;
          const std::string text = paragraphText(paragraph);
          if (blank(text)) return;
          if (!joined.empty()) joined += " / ";
          joined += text;
        });
        any = any || !blank(joined);
        // Empty cells are kept too, so the later ones keep their position in the line.
        cells.push_back(std::move(joined));
      }
      // Rows without any text leave no block.
      if (!any) continue;
      std::string line;
      for (std::size_t i = 0; i < cells.size(); ++i)
        line += (i > 0 ? " · " : "") + cells[i];
      add("paragraph", line);
    }
  }

  const DocxTables& tables_;
  std::vector<ImportedBlock> blocks_;
  std::optional<std::string> title_;
};

}  // namespace

ParsedNote parseDocxNote(std::string_view bytes) {
  if (bytes.size() > kMaxDocxBytes) throw vardle::FormatError(kTooLarge);
  const auto archive = openArchive(bytes);
  std::optional<std::string> documentText = docxPart(archive.get(), "word/document.xml");
  if (!documentText) throw vardle::FormatError(kNotDocx);
  DocxTables tables;
  // The parsed part lives only until this call ends, so the tables keep copies of its strings.
  if (std::optional<std::string> numbering = docxPart(archive.get(), "word/numbering.xml"))
    readNumbering(parseXml(std::move(*numbering))->document, tables);
  if (std::optional<std::string> styles = docxPart(archive.get(), "word/styles.xml"))
    readStyles(parseXml(std::move(*styles))->document, tables);
  const auto document = parseXml(std::move(*documentText));
  const pugi::xml_node body = firstDescendant(document->document, "w:body");
  // A document without a body gives an empty note and no error.
  if (!body) return ParsedNote{};
  return DocxBody(tables).read(body);
}

}  // namespace qavro::document_formats
