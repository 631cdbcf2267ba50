/*
 * Renders one document's JSON as two pages at once, an HTML page and a plain-text page, both
 * appended to the same ReadablePage. The head and metadata come first, then PageWalk descends
 * depth first from the root blocks, then come the relations and the closing tags. Ids turn into
 * names through the NameTable and into links through the LinkTable; an id without a link is still
 * shown, with a note that it is not in the export. Strings travel unescaped between the helpers
 * and are escaped where they enter the HTML. A malformed block tree throws, so no half-built page
 * is returned.
 */
#include "vardle_storage/readable_export/readable_page.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/page_capture/page_address.h"

namespace vardle::readable_export {
namespace {

const std::string kEmptyText;

// The member `key` of `map` as text; none when absent or null, TypeError
// for another kind.
std::optional<std::string> optionalText(const Json& map, std::string_view key) {
  const Json* member = map.find(key);
  if (!member || member->isNull()) return std::nullopt;
  return member->asString();
}

// Folds an absent member and a null one into nullptr, so callers test once. The kind is not
// checked here; a caller that then calls asArray or asString gets the error for a wrong kind. The
// pointer is borrowed from the JSON tree.
const Json* presentMember(const Json& map, std::string_view key) {
  const Json* member = map.find(key);
  return member && !member->isNull() ? member : nullptr;
}

std::string nameOr(const NameTable& names, const std::string& id, const std::string& fallback) {
  const auto found = names.find(id);
  return found != names.end() ? found->second : fallback;
}

// An id without a name stands for itself, so nothing drops out of the list: for p1 and p2, where
// p1 alone is named Garten, the result is "Garten, p2".
std::string joinedNames(const Json& ids, const NameTable& names) {
  std::string joined;
  for (const Json& id : ids.asArray()) {
    if (!joined.empty()) joined += ", ";
    joined += nameOr(names, id.asString(), id.asString());
  }
  return joined;
}

// Takes target and label unescaped and escapes them itself; a caller that escaped first would show
// entities as text. Without an entry in `links` the label stays readable in a span instead of
// becoming a dead link.
std::string linkTo(const std::string& targetId, const std::string& label, const LinkTable& links) {
  const auto found = links.find(targetId);
  if (found != links.end())
    return "<a href=\"" + escapeHtml(found->second) + "\">" + escapeHtml(label) + "</a>";
  return "<span class=\"missing\">" + escapeHtml(label) + " (nicht im Export enthalten)</span>";
}

// Builds the caption lines that stand above the blocks. They are returned unescaped because
// renderReadablePage puts the same line into both pages and escapes it for the HTML one alone.
std::vector<std::string> metadataLines(const Json& data, const NameTable& names) {
  std::vector<std::string> lines;
  const auto listLine = [&](std::string_view key, std::string_view caption) {
    const Json* ids = presentMember(data, key);
    // An empty list gives no line, so a caption does not stand there without names.
    if (ids && !ids->asArray().empty())
      lines.push_back(std::string(caption) + ": " + joinedNames(*ids, names));
  };
  listLine("projectIds", "Projekte");
  listLine("topicIds", "Themen");
  const Json* meeting = presentMember(data, "meeting");
  // What follows describes the meeting, so a document without one ends here with just its project
  // and topic lines.
  if (!meeting) return lines;
  std::string when = "Meeting: ";
  const Json* moment = presentMember(*meeting, "when");
  if (moment) {
    // An exact start wins over a bare date, and "ohne Datum" covers a `when` that has neither. A
    // date of 2031-04-05 with the zone Europe/Berlin gives "Meeting: 2031-04-05 (Europe/Berlin)".
    std::optional<std::string> day = optionalText(*moment, "startsAt");
    if (!day) day = optionalText(*moment, "date");
    when += day.value_or("ohne Datum");
    if (const std::optional<std::string> zone = optionalText(*moment, "timeZone")) when += " (" + *zone + ")";
  } else {
    when += "ohne Datum";
  }
  lines.push_back(when);
  if (const Json* participants = presentMember(*meeting, "participantIds");
      participants && !participants->asArray().empty())
    lines.push_back("Teilnehmende: " + joinedNames(*participants, names));
  // A location of another kind than text is skipped because isString is asked first, unlike the
  // participants, where asArray is called without such a test.
  if (const Json* location = presentMember(*meeting, "location");
      location && location->isString() && !location->asString().empty())
    lines.push_back("Ort: " + location->asString());
  return lines;
}

// Status and priority keep their captions even when their values are missing; due date and
// assignees appear when present. The result is unescaped, since render uses it in both pages.
std::string taskInfo(const Json& task, const NameTable& names) {
  const auto textOf = [](const Json* value) { return value ? value->asString() : std::string(); };
  std::string info = "Status: " + textOf(presentMember(task, "status"));
  info += " · Priorität: " + textOf(presentMember(task, "priority"));
  if (const Json* due = presentMember(task, "due"); due && due->isObject()) {
    // The first of `date`, `at` and `startsAt` that is present wins, so a due object holding both
    // `date` and `at` shows `date`.
    std::optional<std::string> day = optionalText(*due, "date");
    if (!day) day = optionalText(*due, "at");
    if (!day) day = optionalText(*due, "startsAt");
    info += " · Fällig: " + day.value_or(std::string());
  }
  if (const Json* assignees = presentMember(task, "assigneeIds"); assignees && !assignees->asArray().empty())
    info += " · Zuständig: " + joinedNames(*assignees, names);
  return info;
}

bool isReference(const Json& run) {
  // Comparing optionals means that a run without a kind is simply unequal, and is treated as text
  // rather than as an error.
  return optionalText(run, "kind") == std::optional<std::string>("reference");
}

// The run's own label wins, then the target's entry in the name table, then the fallback label. A
// label that is present but empty still counts as one. With none of the three the reference cannot
// be shown, and the throw ends the whole rendering.
std::string runLabel(const Json& run, const NameTable& names) {
  if (std::optional<std::string> label = optionalText(run, "label")) return *label;
  if (std::optional<std::string> target = optionalText(run, "targetId")) {
    const auto found = names.find(*target);
    if (found != names.end()) return found->second;
  }
  if (std::optional<std::string> fallback = optionalText(run, "fallbackLabel")) return *fallback;
  throw TypeError("Reference run without label");
}

// Plain-text counterpart of htmlOfRuns: marks and external addresses are left out, and a reference
// carries its target in words. A reference labelled Plan to the listed target d7 becomes "Plan
// (interner Link: d7)".
std::string textOfRuns(const Json& runs, const NameTable& names, const LinkTable& links) {
  std::string text;
  for (const Json& run : runs.asArray()) {
    if (isReference(run)) {
      const std::string target = optionalText(run, "targetId").value_or(std::string());
      text += runLabel(run, names) + " (";
      text += links.contains(target) ? "interner Link: " + target : std::string("nicht im Export enthalten");
      text += ")";
    } else {
      text += optionalText(run, "text").value_or(std::string());
    }
  }
  return text;
}

// The address when it is a link of one of `schemes`.
std::optional<page_capture::PageAddress> linkable(std::string_view url,
                                                  std::initializer_list<std::string_view> schemes) {
  std::optional<page_capture::PageAddress> address = page_capture::PageAddress::parse(url);
  if (!address || std::find(schemes.begin(), schemes.end(), address->scheme()) == schemes.end())
    return std::nullopt;
  return address;
}

// Each run is built as finished HTML in `piece`: the text is escaped first, then wrapped in a
// link, then in its marks. Escaping later would destroy the tags added here.
std::string htmlOfRuns(const Json& runs, const NameTable& names, const LinkTable& links) {
  // The table order is the nesting order from inside to outside, as each match wraps what is
  // already there. A run that is bold and italic comes out as strong within em.
  static constexpr std::pair<std::string_view, std::string_view> kMarkTags[] = {
      {"bold", "strong"}, {"italic", "em"}, {"underline", "u"}, {"strike", "s"}, {"inline_code", "code"}};
  std::string html;
  for (const Json& run : runs.asArray()) {
    std::string piece;
    if (isReference(run)) {
      piece = linkTo(optionalText(run, "targetId").value_or(std::string()), runLabel(run, names), links);
    } else {
      piece = escapeHtml(optionalText(run, "text").value_or(std::string()));
      if (optionalText(run, "kind") == std::optional<std::string>("external_link")) {
        const std::string url = optionalText(run, "url").value_or(std::string());
        // The href is built from the parsed address, not from the raw string of the run. An
        // address that does not parse, or has another scheme, leaves the text in place with a
        // note.
        if (const auto address = linkable(url, {"https", "http", "mailto"}))
          piece =
              "<a href=\"" + escapeHtml(address->text()) + "\" rel=\"noopener noreferrer\">" + piece + "</a>";
        else
          piece += " (externer Link nicht geöffnet)";
      }
    }
    // Applies to references as well as to text, so the marks of a reference wrap its complete
    // link.
    if (const Json* marks = presentMember(run, "marks")) {
      for (const auto& [mark, tag] : kMarkTags) {
        const Json* on = marks->find(mark);
        // A mark counts when it is the boolean true; a value of another kind is ignored without an
        // error.
        if (on && on->isBool() && on->asBool())
          piece = "<" + std::string(tag) + ">" + piece + "</" + std::string(tag) + ">";
      }
    }
    html += piece;
  }
  return html;
}

struct WebCardFacts {
  bool webAddress = false;
  std::optional<std::string> savedOn;
  std::string label;
  std::string url;
  std::string host;
};

// Gathers what both pages show of a web card, so the two cannot disagree about label or saving
// date. The label falls back to the URL when the title is absent or null.
WebCardFacts webCardFacts(const Json& attrs) {
  WebCardFacts facts;
  facts.url = optionalText(attrs, "url").value_or(std::string());
  facts.label = optionalText(attrs, "title").value_or(facts.url);
  const Json* current = presentMember(attrs, "current");
  if (const Json* snapshots = presentMember(attrs, "snapshots"); snapshots && current) {
    for (const Json& snapshot : snapshots->asArray()) {
      // Looks for the snapshot whose id equals `current`. Entries that are not objects are passed
      // over before their id is read.
      if (!snapshot.isObject() || !(snapshot["id"] == *current)) continue;
      const Json& at = snapshot["capturedAt"];
      // Keeps the first ten characters, so 2031-04-05T10:00Z gives 2031-04-05. The length test
      // keeps shorter values from being shown as a date; they leave savedOn empty.
      if (at.isString() && at.asString().size() >= 10) facts.savedOn = at.asString().substr(0, 10);
      // The first match ends the search even if it yielded no date, so the date of another
      // snapshot is not shown in its place.
      break;
    }
  }
  const std::optional<page_capture::PageAddress> parsed = page_capture::PageAddress::parse(facts.url);
  facts.webAddress = parsed && (parsed->scheme() == "https" || parsed->scheme() == "http");
  // An address that does not parse has no host, so the raw text takes its place, and webAddress
  // stays false.
  facts.host = parsed ? parsed->host() : facts.url;
  return facts;
}

// The walk over one document's blocks, appending to both pages.
class PageWalk {
 public:
  // Keeps references to its arguments instead of copies, so data, tables, hook and page must
  // outlive the walk. A `blocksById` that is not an object fails here, before a block is written.
  PageWalk(const Json& data, const NameTable& names, const LinkTable& links, const AssetHook& asset,
           ReadablePage& page)
      : blocks_(data["blocksById"].asObject()), names_(names), links_(links), asset_(asset), page_(page) {}

  // Writes one block and, below it, its children. The text line and the opening HTML go out first,
  // then the children, then the closing tags, so the nesting of the HTML follows the block tree.
  void render(const std::string& id, int depth) {
    // An id may be rendered once per document. This stops cycles and also rejects a block listed
    // under two parents, whose HTML id would otherwise appear twice. Roots have depth 0, so a
    // block at exactly kMaxBlockDepth is still accepted; the limit bounds the recursion.
    if (depth > kMaxBlockDepth || !rendered_.insert(id).second) throw FormatError(kInvalidBlockTree);
    const Json* found = blocks_.find(id);
    if (!found) throw TypeError("Block missing from document: " + id);
    const Json& block = *found;
    const std::string& type = block["type"].asString();
    const Json& attrs = block["attrs"];
    // The result is dropped; the call is made for its check of the kind. Together with the loop
    // over the runs it stands before the web card branch, so web cards are checked too.
    attrs.asObject();
    const Json& runs = block["runs"];
    for (const Json& run : runs.asArray())
      run.asObject();
    // Two spaces for each level: a block at depth 3 is indented by six.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    const std::string anchor = escapeHtml(id);
    // A web card takes its content from its attributes and returns here, so its runs and children
    // go into neither page.
    if (type == "web_card") return webCard(attrs, indent, anchor);

    const std::string text = textOfRuns(runs, names_, links_);
    const std::string html = htmlOfRuns(runs, names_, links_);
    std::string info;
    std::string box;
    if (const Json* task = presentMember(attrs, "task")) {
      task->asObject();
      info = taskInfo(*task, names_);
      // Any status other than "done", a missing one included, gives the open box.
      box = optionalText(*task, "status") == std::optional<std::string>("done") ? "[x] " : "[ ] ";
    }
    const std::string boxHtml =
        box.empty() ? std::string() : "<span class=\"task\">" + escapeHtml(box) + "</span>";
    const std::string infoHtml = info.empty() ? std::string() : " <small>" + escapeHtml(info) + "</small>";
    const std::string content = boxHtml + html + infoHtml;

    if (type == "reference_embed") {
      referenceEmbed(attrs, indent, anchor);
    } else {
      // An open task "Anrufen" at depth 1 reads "  [ ] Anrufen (Status: open · Priorität: high)".
      // For an image or attachment this line carries the runs, and assetBlock adds a second line
      // for the file.
      textLine(indent + box + text + (info.empty() ? std::string() : " (" + info + ")"));
    }
    if (type == "heading") {
      // A heading without a level becomes h2, below the h1 of the document title. Given levels are
      // clamped, so 0 becomes h1 and 9 becomes h6.
      std::int64_t level = 2;
      if (const Json* given = presentMember(attrs, "level"))
        level = std::clamp<std::int64_t>(given->asInt(), 1, 6);
      const std::string tag = "h" + std::to_string(level);
      htmlLine("<" + tag + " id=\"" + anchor + "\">" + html + "</" + tag + ">");
    } else if (type == "image" || type == "attachment") {
      assetBlock(type, attrs, indent, anchor);
    } else if (type == "divider") {
      htmlLine("<hr id=\"" + anchor + "\">");
    } else if (type == "table") {
      // Tables, rows, cells, list items, quotes and callouts stay open here so that their children
      // land inside them; closingLines ends them. The other types are closed at once, and their
      // children follow as siblings.
      htmlLine("<table id=\"" + anchor + "\"><caption>" + html + "</caption>");
    } else if (type == "table_row") {
      htmlLine("<tr id=\"" + anchor + "\">");
    } else if (type == "table_cell") {
      htmlLine("<td id=\"" + anchor + "\">" + html);
    } else if (type == "bullet_item" || type == "task") {
      // An item opens and closes a list of its own, so the walk need not remember whether the
      // previous sibling was an item too.
      htmlLine("<ul><li id=\"" + anchor + "\">" + content);
    } else if (type == "numbered_item") {
      htmlLine("<ol><li id=\"" + anchor + "\">" + content);
    } else if (type == "code") {
      // Uses the plain text of the runs, not their HTML, so marks and links inside code are not
      // turned into tags.
      htmlLine("<pre id=\"" + anchor + "\"><code>" + escapeHtml(text) + "</code></pre>");
    } else if (type == "quote") {
      htmlLine("<blockquote id=\"" + anchor + "\">" + content);
    } else if (type == "callout") {
      htmlLine("<aside id=\"" + anchor + "\">" + content);
    } else if (type == "paragraph") {
      // Paragraphs have a branch of their own because the last branch would put a "[Block: ...]"
      // label before them.
      htmlLine("<p id=\"" + anchor + "\" class=\"paragraph\">" + content + "</p>");
    } else if (type != "reference_embed") {
      const std::string shown = escapeHtml(type);
      htmlLine("<p id=\"" + anchor + "\" class=\"" + shown + "\">[Block: " + shown + "] " + content + "</p>");
    }

    if (const Json* children = presentMember(block, "children"))
      for (const Json& child : children->asArray())
        render(child.asString(), depth + 1);

    for (const std::string_view closing : closingLines(type))
      htmlLine(std::string(closing));
  }

 private:
  // Mirrors the tags that render leaves open, innermost first. A type added there with an open tag
  // needs its closing lines here, or the rest of the page ends up inside it.
  static std::vector<std::string_view> closingLines(const std::string& type) {
    if (type == "bullet_item" || type == "task") return {"</li>", "</ul>"};
    if (type == "numbered_item") return {"</li>", "</ol>"};
    if (type == "quote") return {"</blockquote>"};
    if (type == "callout") return {"</aside>"};
    if (type == "table") return {"</table>"};
    if (type == "table_row") return {"</tr>"};
    if (type == "table_cell") return {"</td>"};
    return {};
  }

  void webCard(const Json& attrs, const std::string& indent, const std::string& anchor) {
    const WebCardFacts facts = webCardFacts(attrs);
    textLine(indent + "Webseite: " + facts.label + " <" + facts.url + ">" +
             (facts.savedOn ? " (gespeichert am " + *facts.savedOn + ")" : std::string()));
    // A link is made for http and https alone; with another scheme the label is plain text, while
    // the text page still shows the URL.
    const std::string title = facts.webAddress
                                  ? "<a href=\"" + escapeHtml(facts.url) + "\" rel=\"noreferrer\">" +
                                        escapeHtml(facts.label) + "</a>"
                                  : escapeHtml(facts.label);
    htmlLine("<aside id=\"" + anchor + "\" class=\"reference-embed web-card\">" + title +
             "<span class=\"meta\"> · " + escapeHtml(facts.host) +
             (facts.savedOn ? " · gespeichert am " + escapeHtml(*facts.savedOn) : std::string()) +
             "</span></aside>");
  }

  // Unlike runLabel this does not fail for want of a label: the name table comes first, then
  // `fallbackLabel`, then the word "Referenz".
  void referenceEmbed(const Json& attrs, const std::string& indent, const std::string& anchor) {
    const Json* target = presentMember(attrs, "targetId");
    const bool textTarget = target && target->isString();
    std::string label;
    if (textTarget && names_.contains(target->asString()))
      label = names_.find(target->asString())->second;
    else
      label = optionalText(attrs, "fallbackLabel").value_or("Referenz");
    const bool linked = textTarget && links_.contains(target->asString());
    textLine(indent + "Referenz: " + label + " (" +
             (linked ? "interner Link: " + target->asString() : std::string("nicht im Export enthalten")) +
             ")");
    // With a target, linkTo adds the link or the note; without one the bare label is shown.
    const std::string shown = target ? linkTo(target->asString(), label, links_) : escapeHtml(label);
    htmlLine("<aside id=\"" + anchor + "\" class=\"reference-embed\">" + shown + "</aside>");
  }

  void assetBlock(const std::string& type, const Json& attrs, const std::string& indent,
                  const std::string& anchor) {
    const Json& asset = attrs["asset"];
    const std::string& hash = asset["hash"].asString();
    const std::int64_t length = asset["length"].asInt();
    const std::string& name = asset["name"].asString();
    // Tells the caller which asset the page refers to. It runs before the asset's lines are
    // appended, so if the hook throws, they are not written.
    asset_(hash, length);
    const std::string file = "assets/" + hash + ".bin";
    if (type == "image") {
      // An image without alternative text uses its file name, both as alt and as caption.
      const std::string alt = optionalText(attrs, "alt").value_or(name);
      // The HTML path climbs one folder, as the links to the style sheet and the index do; the
      // text page names the file without that step.
      htmlLine("<figure id=\"" + anchor + "\"><img src=\"../" + escapeHtml(file) + "\" alt=\"" +
               escapeHtml(alt) + "\"><figcaption>" + escapeHtml(alt) + "</figcaption></figure>");
      textLine(indent + "Bild: " + alt + " (" + file + ")");
    } else {
      htmlLine("<p id=\"" + anchor + "\" class=\"attachment\">Anhang: <a href=\"../" + escapeHtml(file) +
               "\" download=\"" + escapeHtml(name) + "\">" + escapeHtml(name) + "</a></p>");
      textLine(indent + "Anhang: " + name + " (" + file + ")");
    }
  }

  void textLine(const std::string& line) { page_.text += line + "\n"; }
  void htmlLine(const std::string& line) { page_.html += line + "\n"; }

  const JsonObject& blocks_;
  const NameTable& names_;
  const LinkTable& links_;
  const AssetHook& asset_;
  ReadablePage& page_;
  // Ids rendered so far, across all roots of the document.
  std::set<std::string, std::less<>> rendered_;
};

}  // namespace

// Replaces both kinds of quote too, so the result fits element content as well as quoted attribute
// values. Apply it once: a second pass turns the ampersand of an entity into another entity. Bytes
// of multi-byte UTF-8 characters pass through unchanged, as none of them equals one of the five
// characters.
std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Title, type and metadata are read before the page is begun, so a wrong kind there throws before
// the asset hook has been called.
ReadablePage renderReadablePage(const std::string& documentId, const Json& data, const NameTable& names,
                                const LinkTable& links, const AssetHook& asset) {
  const std::string& title = data["title"].asString();
  const std::string& documentType = data["documentType"].asString();
  const std::vector<std::string> metadata = metadataLines(data, names);
  const std::string anchor = escapeHtml(documentId);
  ReadablePage page;
  page.html =
      "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><link rel=\"stylesheet\" "
      "href=\"../style.css\"><title>" +
      escapeHtml(title) +
      "</title></head><body><main><nav><a href=\"../index.html\">Übersicht</a></nav><article "
      "data-document-id=\"" +
      anchor + "\"><h1>" + escapeHtml(title) + "</h1><p class=\"meta ident\">" + escapeHtml(documentType) +
      " · " + anchor + "</p>\n";
  page.text = title + "\nTyp: " + documentType + " · ID: " + documentId + "\n";
  for (const std::string& line : metadata) {
    page.html += "<p class=\"meta\">" + escapeHtml(line) + "</p>\n";
    page.text += line + "\n";
  }
  page.text += "\n";

  // One walk serves all roots, because its set of rendered ids has to span the whole document to
  // notice a block reached from two roots.
  PageWalk walk(data, names, links, asset, page);
  for (const Json& root : data["rootBlockIds"].asArray())
    walk.render(root.asString(), 0);

  if (const Json* relations = presentMember(data, "relations")) {
    for (const Json& relation : relations->asArray()) {
      const std::string& kind = relation["kind"].asString();
      const std::string& target = relation["targetId"].asString();
      // The label falls back to the id of the target. It is passed on unescaped, as linkTo escapes
      // it and the text page needs it raw.
      const std::string label = nameOr(names, target, target);
      page.html += "<p class=\"meta\">" + escapeHtml(kind) + " → " + linkTo(target, label, links) + "</p>\n";
      page.text += "Herkunft/Beziehung: " + kind + " → " + label + "\n";
    }
  }
  page.html += "</article></main></body></html>\n";
  return page;
}

}  // namespace vardle::readable_export
