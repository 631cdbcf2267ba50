/*
 * Turns a document's block tree into the parts of a Word package and can zip them. The renderer
 * visits the root blocks in order and appends WordprocessingML to one body string. On the way,
 * links and pictures add relationships, numbered items add list definitions, and pictures are
 * noted for storage. The parts are assembled only after the whole walk, because the relationships,
 * numbering and content types depend on what the walk met. Text is escaped where it enters the
 * markup, so the helpers that join markup expect escaped input.
 */
#include "document_formats/docx_writer.h"

#include <cmath>

#include "document_formats/link_address.h"
#include "docx_package.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/text_trim.h"

namespace qavro::document_formats {
namespace {

using vardle::Json;

// EMU count 914400 to the inch, so at 96 pixels to the inch one pixel is 914400 / 96 = 9525.
constexpr std::int64_t kEmuPerPixel = 9525;
// At 9525 per pixel this is 576 pixels; a wider picture is scaled down.
constexpr std::int64_t kFullWidthEmu = 5486400;  // six inches
// The A4 page's text height (16838 - 1417 - 1134 twentieths of a point) in
// EMU: a picture taller than that is scaled down to it.
constexpr std::int64_t kFullHeightEmu = (16838 - 1417 - 1134) * 635;

// The cast needs a finite value that fits 64 bits, so callers bound their input first.
std::int64_t roundedHalfAway(double value) { return static_cast<std::int64_t>(std::round(value)); }

// Without xml:space="preserve" Word drops spaces at the ends of a run, and words in neighbouring
// runs would join. Line breaks and tabs are not turned into elements here; runText does that.
std::string textRun(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + _xml(text) + "</w:t></w:r>";
}

// All three arguments go in as finished markup, unescaped. The style comes before extra because
// the schema wants pStyle ahead of numPr and ind inside pPr.
std::string paragraph(std::string_view content, std::string_view style = {}, std::string_view extra = {}) {
  std::string out = "<w:p><w:pPr>";
  if (!style.empty()) out.append("<w:pStyle w:val=\"").append(style).append("\"/>");
  return out.append(extra).append("</w:pPr>").append(content).append("</w:p>");
}

// The label as run content: line breaks and tabs as their elements, the
// pieces between them as text.
std::string runText(std::string_view label) {
  // For "a", tab, "b", line feed, "c" this gives text a, a tab element, text b, a break element
  // and text c. Splitting comes before escaping, so _xml only sees the pieces.
  std::string out;
  std::size_t lineStart = 0;
  for (;;) {
    const std::size_t lineEnd = label.find('\n', lineStart);
    // The length is npos on the last line, which substr takes as "to the end"; the pieces below
    // use the same form.
    const std::string_view line =
        label.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
    std::size_t pieceStart = 0;
    for (;;) {
      const std::size_t pieceEnd = line.find('\t', pieceStart);
      const std::string_view piece =
          line.substr(pieceStart, pieceEnd == std::string_view::npos ? pieceEnd : pieceEnd - pieceStart);
      // Two tabs in a row leave an empty piece, which writes no text element but still gets both
      // tab elements.
      if (!piece.empty()) out.append("<w:t xml:space=\"preserve\">").append(_xml(piece)).append("</w:t>");
      if (pieceEnd == std::string_view::npos) break;
      out += "<w:tab/>";
      pieceStart = pieceEnd + 1;
    }
    if (lineEnd == std::string_view::npos) return out;
    out += "<w:br/>";
    lineStart = lineEnd + 1;
  }
}

// What the package needs of a picture already placed. The bytes are a view, so their owner must
// outlive the renderer; parts() makes the copy.
struct PlacedImage {
  std::string relationshipId;
  std::string extension;
  std::string_view bytes;
};

// Serves one document and one call of run(): the buffers and counters are not reset. It keeps
// references to the document, the images and the names, which must all outlive it.
class DocxRender {
 public:
  DocxRender(const DocumentView& document, const ImageTable& images, const NamesTable& names)
      : document_(document), walk_(document), images_(images), names_(names) {}

  // The visible title is trimmed and left out when nothing remains, while the core properties get
  // the title as it stands.
  std::vector<DocxPart> run() {
    const std::string_view title = vardle::text::trimmed(document_.title());
    if (!title.empty()) body_ += paragraph(textRun(title), "Title");
    for (const std::string& id : document_.rootBlockIds())
      render(id, 0, 0);
    return parts();
  }

 private:
  // Writes one block and then its children. The body is a flat row of paragraphs, so nesting shows
  // only through indent, which grows below list items and tasks, while depth grows at every level.
  void render(std::string_view id, int depth, int indent) {
    // A block that the walk does not hand out is left out together with its children.
    const Json* found = walk_.enter(id, depth);
    if (found == nullptr) return;
    const Json& block = *found;
    const std::string_view type = DocumentView::type(block);
    // One list stays open across nesting levels until a block of another type comes. Numbered,
    // numbered, paragraph, numbered therefore counts 1, 2 and then 1 again in a new list.
    if (type != "numbered_item") currentList_.clear();
    bool listed = false;
    if (type == "heading") {
      body_ += paragraph(runs(block), "Heading" + std::to_string(headingLevel(block)));
    } else if (type == "bullet_item") {
      body_ += paragraph(runs(block), "ListParagraph", numbering(indent, "1"));
      listed = true;
    } else if (type == "numbered_item") {
      // Nested numbered items reuse the open list and differ only in their level.
      if (currentList_.empty()) startNumberedList();
      body_ += paragraph(runs(block), "ListParagraph", numbering(indent, currentList_));
      listed = true;
    } else if (type == "callout" && textOf(memberOf(DocumentView::attrs(block), "variant")) == "todo") {
      body_ += paragraph(
          "<w:r><w:rPr><w:b/><w:highlight w:val=\"yellow\"/></w:rPr><w:t xml:space=\"preserve\">"
          "TODO: </w:t></w:r>" +
          runs(block));
    } else if (type == "quote" || type == "callout") {
      body_ += paragraph(runs(block), "Quote");
    } else if (type == "code") {
      body_ += paragraph(runs(block, true), "Code");
    } else if (type == "divider") {
      body_ +=
          "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"AAAAAA\"/>"
          "</w:pBdr></w:pPr></w:p>";
    } else if (type == "image") {
      // Without an asset no paragraph is written, but the children below are still visited.
      if (const Json* asset = _asset(block)) {
        const std::string* alt = stringMember(DocumentView::attrs(block), "alt");
        // The alternative text comes from alt, then from the asset's name, and is otherwise empty.
        const std::string* name = stringMember(*asset, "name");
        image(*asset, alt ? *alt : (name ? *name : ""));
      }
    } else if (type == "attachment") {
      const Json* asset = _asset(block);
      const std::string* name = asset ? stringMember(*asset, "name") : nullptr;
      body_ += paragraph(textRun("Anhang: " + (name ? *name : std::string("Datei"))));
    } else if (type == "web_card") {
      // Title and address are written as plain text; no hyperlink relationship is made for a card.
      const Json& attrs = DocumentView::attrs(block);
      body_ += paragraph(textRun("\xE2\x86\x97 " + std::string(textOf(memberOf(attrs, "title"))) +
                                 " \xE2\x80\x94 " + std::string(textOf(memberOf(attrs, "url")))),
                         "Quote");
    } else if (type == "reference_embed") {
      body_ += paragraph(textRun("\xE2\x86\x92 " + embedLabel(block, names_)), "Quote");
    } else if (type == "table") {
      // table() writes the rows, cells and their blocks itself, so render must return before the
      // loop over the children, or they would be visited a second time.
      table(block, depth);
      return;
    } else if (_isTask(block)) {
      // Reached only by types not named above, so a heading stays a heading whatever _isTask says.
      // The prefix is a ticked or an empty ballot box.
      body_ += paragraph(textRun(_taskDone(block) ? "\xE2\x98\x91 " : "\xE2\x98\x90 ") + runs(block), {},
                         indentation(indent));
      listed = true;
    } else {
      // Unknown types also end here, so their text is kept as a plain paragraph.
      body_ += paragraph(runs(block), {}, indentation(indent));
    }
    for (const std::string_view child : DocumentView::children(block))
      render(child, depth + 1, listed ? indent + 1 : indent);
  }

  // Word knows nine list levels, 0 to 8; an indent of 12 is written as level 8.
  static std::string numbering(int indent, std::string_view numId) {
    const int level = indent < 0 ? 0 : (indent > 8 ? 8 : indent);
    return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
           std::string(numId) + "\"/></w:numPr>";
  }

  // Indents are in twentieths of a point: 360 is a quarter inch a step, so indent 2 gives 720.
  static std::string indentation(int indent) {
    return indent > 0 ? "<w:ind w:left=\"" + std::to_string(360 * indent) + "\"/>" : std::string();
  }

  // Lists that share an abstract numbering go on counting from one another, so each gets its own
  // num element with a start override that sets its top level back to 1.
  void startNumberedList() {
    currentList_ = std::to_string(nextList_++);
    numbering_ +=
        "<w:num w:numId=\"" + currentList_ +
        "\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"
        "</w:lvlOverride></w:num>";
  }

  // Adds one entry and returns its id for use in the body. The target is inserted as it stands:
  // links are escaped by the caller, and picture targets consist of a hex digest and a known
  // extension.
  std::string newRelationship(std::string_view type, std::string_view target, bool external) {
    const std::string id = "rId" + std::to_string(nextRelationship_++);
    relationships_.append("<Relationship Id=\"").append(id).append("\" Type=\"").append(type);
    relationships_.append("\" Target=\"").append(target).append("\"");
    if (external) relationships_ += " TargetMode=\"External\"";
    relationships_ += "/>";
    return id;
  }

  // Builds the runs of one block. With code set, every run gets the fixed-width font, as a run
  // marked as inline code does anyway.
  std::string runs(const Json& block, bool code = false) {
    std::string out;
    for (const Json* run : DocumentView::runs(block)) {
      const std::string_view label = _runLabel(*run, names_);
      if (label.empty()) continue;
      // Stays empty for other kinds of run and for an address that linkAddress does not accept;
      // the label is then written without a link.
      std::optional<std::string> link;
      if (textOf(memberOf(*run, "kind")) == "external_link")
        link = linkAddress(textOf(memberOf(*run, "url")), LinkSchemes::webAndMail);
      const RunMarks marks = marksOf(*run);
      std::string properties;
      if (marks.bold) properties += "<w:b/>";
      if (marks.italic) properties += "<w:i/>";
      if (marks.underline) properties += "<w:u w:val=\"single\"/>";
      if (marks.strike) properties += "<w:strike/>";
      if (code || marks.inlineCode)
        properties += "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>";
      if (marks.highlight) properties += "<w:highlight w:val=\"yellow\"/>";
      if (link) properties += "<w:rStyle w:val=\"Hyperlink\"/>";
      std::string xml = "<w:r>";
      if (!properties.empty()) xml.append("<w:rPr>").append(properties).append("</w:rPr>");
      xml.append(runText(label)).append("</w:r>");
      if (link) {
        // Each linked run gets its own relationship, even when two share an address. The address
        // is escaped here because it lands in an attribute.
        const std::string id = newRelationship(docx::kHyperlinkType, _xml(*link), true);
        xml = "<w:hyperlink r:id=\"" + id + "\">" + xml + "</w:hyperlink>";
      }
      out += xml;
    }
    return out;
  }

  // Places a picture, or a line of text when its bytes are not in the table or their format is not
  // recognised.
  void image(const Json& asset, const std::string& alternative) {
    const std::string hash(textOf(memberOf(asset, "hash")));
    // The hash names a part of the package: only a digest can.
    const auto bytes = vardle::ids::isLowerHexDigest(hash) ? images_.find(hash) : images_.end();
    const std::string_view extension =
        bytes == images_.end() ? std::string_view() : _imageExtension(bytes->second);
    if (extension.empty()) {
      const std::string* name = stringMember(asset, "name");
      body_ += paragraph(textRun("[Bild: " + (name ? *name : alternative) + "]"));
      return;
    }
    // A picture used twice is stored once and has one relationship, but each use gets its own
    // drawing. The lookup comes first so that a repeat does not create a second relationship.
    auto placed = placedImages_.find(hash);
    if (placed == placedImages_.end()) {
      const std::string target = "media/" + hash + "." + std::string(extension);
      PlacedImage entry{newRelationship(docx::kImageType, target, false), std::string(extension),
                        bytes->second};
      mediaOrder_.push_back(hash);
      placed = placedImages_.emplace(hash, std::move(entry)).first;
    }
    const auto [cx, cy] = extent(bytes->second);
    // Every drawing takes a fresh number, also for a repeated picture, since drawing ids should
    // differ within a document.
    const std::string number = std::to_string(nextDrawing_++);
    const std::string description = _xml(alternative);
    const std::string cxText = std::to_string(cx);
    const std::string cyText = std::to_string(cy);
    // Only the prefixes a and pic are declared here; w, r and wp must be declared by the element
    // around the body.
    std::string run =
        "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" +
        cxText + "\" cy=\"" + cyText + "\"/><wp:docPr id=\"" + number + "\" name=\"Bild " + number +
        "\" descr=\"" + description + "\"/><a:graphic xmlns:a=\"" + docx::kDrawingMainNs +
        "\"><a:graphicData uri=\"" + docx::kPictureNs + "\"><pic:pic xmlns:pic=\"" + docx::kPictureNs +
        "\"><pic:nvPicPr><pic:cNvPr id=\"" + number + "\" name=\"" + description +
        "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + placed->second.relationshipId +
        "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
        "y=\"0\"/><a:ext cx=\"" +
        cxText + "\" cy=\"" + cyText +
        "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
        "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    body_ += paragraph(run);
  }

  // The picture's extent in EMU: its pixels at 9525 each, scaled down to
  // the text width, and to the page's text height where a header claims a
  // picture taller than a page. A size that cannot be read, or that has no
  // area, counts as 640 × 480.
  static std::pair<std::int64_t, std::int64_t> extent(std::string_view bytes) {
    std::optional<ImageSize> size = imageSize(bytes);
    if (!size || size->width == 0 || size->height == 0) size = ImageSize{640, 480};
    std::int64_t cx = static_cast<std::int64_t>(size->width) * kEmuPerPixel;
    std::int64_t cy = static_cast<std::int64_t>(size->height) * kEmuPerPixel;
    // A picture of 1152 × 576 pixels is twice the text width, so it becomes 5486400 × 2743200. The
    // product is formed in double, which avoids integer overflow.
    if (cx > kFullWidthEmu) {
      cy = roundedHalfAway(static_cast<double>(cy) * kFullWidthEmu / static_cast<double>(cx));
      cx = kFullWidthEmu;
    }
    // Runs after the width step and on its result, so both limits hold. 100 × 2000 pixels is
    // 952500 × 19050000, and becomes 453612 × 9072245. The lower bound of 1 keeps an extremely
    // narrow picture from rounding to no width.
    if (cy > kFullHeightEmu) {
      cx = std::max<std::int64_t>(
          1, roundedHalfAway(static_cast<double>(cx) * kFullHeightEmu / static_cast<double>(cy)));
      cy = kFullHeightEmu;
    }
    return {cx, cy};
  }

  void table(const Json& table, int depth) {
    // Rows, cells and the blocks in them belong to the table: the depth
    // limit, passed by the table, does not cut into it.
    std::vector<std::int64_t> grid;
    // The column widths come from the first row alone. It is read through document_, so that walk_
    // is first asked for these blocks when they are written.
    const std::vector<std::string_view> rows = DocumentView::children(table);
    if (!rows.empty()) {
      if (const Json* firstRow = document_.block(rows.front())) {
        for (const std::string_view cellId : DocumentView::children(*firstRow)) {
          const Json* cell = document_.block(cellId);
          const Json& width = cell ? memberOf(DocumentView::attrs(*cell), "width") : Json::null();
          // A missing cell, or a width that is not a finite number of at least 0, counts as 160
          // pixels, so the column still exists.
          const double pixels = width.isNumber() && std::isfinite(width.asNumber()) && width.asNumber() >= 0
                                    ? width.asNumber()
                                    : 160.0;
          // One pixel is 15 twentieths of a point (1440 / 96), so 200 pixels give 3000. The cap
          // keeps the product well inside the integer range.
          grid.push_back(roundedHalfAway(std::min(pixels, 1e6) * 15));
        }
      }
    }
    body_ +=
        "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" "
        "w:type=\"auto\"/></w:tblPr><w:tblGrid>";
    for (const std::int64_t width : grid)
      body_ += "<w:gridCol w:w=\"" + std::to_string(width) + "\"/>";
    body_ += "</w:tblGrid>";
    for (const std::string_view rowId : rows) {
      const Json* row = walk_.enter(rowId, depth);
      if (row == nullptr) continue;
      body_ += "<w:tr>";
      const std::vector<std::string_view> cells = DocumentView::children(*row);
      for (std::size_t j = 0; j < cells.size(); ++j) {
        const Json* cell = walk_.enter(cells[j], depth);
        if (cell == nullptr) continue;
        // j counts skipped cells too, so it stays in step with the grid. Cells beyond the first
        // row's columns get 2400, the same as the default of 160 pixels.
        const std::int64_t width = j < grid.size() ? grid[j] : 2400;
        body_ += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(width) + "\" w:type=\"dxa\"/></w:tcPr>";
        // A cell holds at least one paragraph, also when none of its
        // children exists.
        bool any = false;
        for (const std::string_view childId : DocumentView::children(*cell)) {
          const Json* child = walk_.enter(childId, depth);
          if (child == nullptr) continue;
          // Blocks in a cell do not pass through render(): each becomes a plain paragraph of its
          // runs.
          body_ += paragraph(runs(*child));
          any = true;
        }
        if (!any) body_ += "<w:p/>";
        body_ += "</w:tc>";
      }
      body_ += "</w:tr>";
    }
    // The empty paragraph separates this table from a following one; Word joins tables that touch.
    body_ += "</w:tbl><w:p/>";
  }

  // Must run after the walk, when the buffers are complete. Only picture formats that were really
  // placed are announced in the content types.
  std::vector<DocxPart> parts() const {
    bool png = false, jpeg = false, gif = false;
    for (const auto& [hash, placed] : placedImages_) {
      png = png || placed.extension == "png";
      jpeg = jpeg || placed.extension == "jpeg";
      gif = gif || placed.extension == "gif";
    }
    std::vector<DocxPart> out;
    out.push_back({"[Content_Types].xml", docx::contentTypes(png, jpeg, gif)});
    out.push_back({"_rels/.rels", docx::packageRelationships()});
    out.push_back({"docProps/core.xml", docx::coreProperties(document_.title())});
    out.push_back({"word/_rels/document.xml.rels", docx::documentRelationships(relationships_)});
    out.push_back({"word/document.xml", docx::documentPart(body_)});
    out.push_back({"word/styles.xml", docx::stylesPart()});
    out.push_back({"word/numbering.xml", docx::numberingPart(numbering_)});
    // The path has to match the relationship target, which is relative to the word folder. Each
    // hash was added to the order and the map together, so at() finds it.
    for (const std::string& hash : mediaOrder_) {
      const PlacedImage& placed = placedImages_.at(hash);
      out.push_back({"word/media/" + hash + "." + placed.extension, std::string(placed.bytes)});
    }
    return out;
  }

  const DocumentView& document_;
  BlockWalk walk_;
  const ImageTable& images_;
  const NamesTable& names_;
  std::string body_;
  std::string relationships_;
  std::string numbering_;
  std::map<std::string, PlacedImage, std::less<>> placedImages_;
  // Hashes in order of first use; the map alone would give them sorted by hash.
  std::vector<std::string> mediaOrder_;
  int nextRelationship_ = 10;
  // Starts at 2 because bullet items use numbering 1.
  int nextList_ = 2;
  int nextDrawing_ = 1;
  // Numbering id of the open list; empty means that the next numbered item starts a new one.
  std::string currentList_;
};

}  // namespace

std::vector<DocxPart> documentToDocxParts(const Json& data, const ImageTable& images,
                                          const NamesTable& names) {
  // Needs a name of its own because the renderer keeps a reference to it until run() returns.
  const DocumentView document(data);
  return DocxRender(document, images, names).run();
}

std::string documentToDocx(const Json& data, const ImageTable& images, const NamesTable& names) {
  return zipDocxParts(documentToDocxParts(data, images, names));
}

}  // namespace qavro::document_formats
