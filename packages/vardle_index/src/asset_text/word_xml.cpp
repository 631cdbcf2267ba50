// The main part's text: a small streaming XML reader of our own and the one
// pass over its events that collects paragraphs.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/docx_text.h"

namespace vardle::docx_text {
namespace {

// Malformed XML; the reader's caller turns it into "invalid".
struct MalformedXml {};

[[noreturn]] void malformed() { throw MalformedXml{}; }

enum class XmlEventKind { startTag, endTag, text, other };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::other;
  std::string_view name;  // tags: the qualified name
  bool selfClosing = false;
  std::string_view text;  // text: with references replaced
  std::string decoded;    // the memory of `text` when it held references
};

bool isNameByte(char c) {
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=' || c == '<' ||
           c == '"' || c == '\'' || c == '&');
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends the character of the reference that starts at `at` ("&...;") and
// returns the position after it: the five predefined entities and decimal
// and hexadecimal character references to Unicode scalar values.
std::size_t appendReference(std::string_view xml, std::size_t at, std::string& out) {
  const std::size_t semicolon = xml.find(';', at);
  if (semicolon == std::string_view::npos || semicolon - at > 12) malformed();
  const std::string_view name = xml.substr(at + 1, semicolon - at - 1);
  if (name == "amp") {
    out += '&';
  } else if (name == "lt") {
    out += '<';
  } else if (name == "gt") {
    out += '>';
  } else if (name == "quot") {
    out += '"';
  } else if (name == "apos") {
    out += '\'';
  } else if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) malformed();
    std::uint32_t value = 0;
    for (const char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) malformed();
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (value > 0x10FFFF) malformed();
    }
    if (value >= 0xD800 && value <= 0xDFFF) malformed();
    utf16::appendCodePoint(out, value);
  } else {
    malformed();
  }
  return semicolon + 1;
}

// Reads a document's events one at a time, without keeping a tree: only the
// names of the open elements, to match end tags.
class XmlEvents {
 public:
  explicit XmlEvents(std::string_view xml) : xml_(xml) {}

  // False at the end of a well-formed document.
  bool next(XmlEvent& event) {
    if (at_ == xml_.size()) {
      if (!open_.empty() || !sawRoot_) malformed();
      return false;
    }
    const char after = at_ + 1 < xml_.size() ? xml_[at_ + 1] : '\0';
    if (xml_[at_] != '<') {
      readText(event);
    } else if (after == '/') {
      readEndTag(event);
    } else if (after == '?') {
      skipPast("?>", at_ + 2, event);
    } else if (after != '!') {
      readStartTag(event);
    } else if (xml_.substr(at_, 4) == "<!--") {
      skipPast("-->", at_ + 4, event);
    } else if (xml_.substr(at_, 9) == "<![CDATA[") {
      skipPast("]]>", at_ + 9, event);
    } else {
      skipPast(">", at_ + 2, event);
    }
    return true;
  }

 private:
  // Sets what a markup event is; its text stays unread (and its memory kept).
  static void mark(XmlEvent& event, XmlEventKind kind, std::string_view name = {}) {
    event.kind = kind;
    event.name = name;
    event.selfClosing = false;
  }

  void readText(XmlEvent& event) {
    event.kind = XmlEventKind::text;
    const char* start = xml_.data() + at_;
    const void* tag = std::memchr(start, '<', xml_.size() - at_);
    const std::size_t stop =
        tag ? at_ + static_cast<std::size_t>(static_cast<const char*>(tag) - start) : xml_.size();
    std::size_t end = referenceOrStop(at_, stop);
    if (end == stop) {  // no references: the text as it stands
      event.text = xml_.substr(at_, stop - at_);
      at_ = stop;
      return;
    }
    event.decoded.clear();  // keeps its memory for the next text
    while (at_ < stop) {
      event.decoded.append(xml_.substr(at_, end - at_));
      at_ = end;
      if (at_ < stop) {
        at_ = appendReference(xml_.substr(0, stop), at_, event.decoded);
        end = referenceOrStop(at_, stop);
      }
    }
    event.text = event.decoded;
  }

  // The next "&" from `from` before `stop`, else `stop`.
  std::size_t referenceOrStop(std::size_t from, std::size_t stop) const {
    const void* reference = std::memchr(xml_.data() + from, '&', stop - from);
    return reference ? static_cast<std::size_t>(static_cast<const char*>(reference) - xml_.data()) : stop;
  }

  void skipPast(std::string_view terminator, std::size_t from, XmlEvent& event) {
    const std::size_t end = xml_.find(terminator, from);
    if (end == std::string_view::npos) malformed();
    at_ = end + terminator.size();
    mark(event, XmlEventKind::other);
  }

  std::string_view readName() {
    const std::size_t start = at_;
    while (at_ < xml_.size() && isNameByte(xml_[at_]))
      ++at_;
    if (at_ == start) malformed();
    return xml_.substr(start, at_ - start);
  }

  void skipSpace() {
    while (at_ < xml_.size() && isSpace(xml_[at_]))
      ++at_;
  }

  char peek() const {
    if (at_ >= xml_.size()) malformed();
    return xml_[at_];
  }

  void readAttributeValue() {
    const char quote = peek();
    if (quote != '"' && quote != '\'') malformed();
    ++at_;
    std::string ignored;
    while (peek() != quote) {
      if (xml_[at_] == '<') malformed();
      if (xml_[at_] == '&') {
        at_ = appendReference(xml_, at_, ignored);
        ignored.clear();
      } else {
        ++at_;
      }
    }
    ++at_;
  }

  void readStartTag(XmlEvent& event) {
    if (open_.empty() && sawRoot_) malformed();  // a second root element
    ++at_;
    mark(event, XmlEventKind::startTag, readName());
    while (true) {
      const bool spaced = isSpace(peek());
      skipSpace();
      if (peek() == '>') {
        ++at_;
        open_.push_back(event.name);
        break;
      }
      if (peek() == '/') {
        ++at_;
        if (peek() != '>') malformed();
        ++at_;
        event.selfClosing = true;
        break;
      }
      if (!spaced) malformed();
      readName();
      skipSpace();
      if (peek() != '=') malformed();
      ++at_;
      skipSpace();
      readAttributeValue();
    }
    sawRoot_ = true;
  }

  void readEndTag(XmlEvent& event) {
    at_ += 2;
    mark(event, XmlEventKind::endTag, readName());
    skipSpace();
    if (peek() != '>') malformed();
    ++at_;
    if (open_.empty() || open_.back() != event.name) malformed();
    open_.pop_back();
  }

  std::string_view xml_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
  bool sawRoot_ = false;
};

// UTF-16 code units of UTF-8 text: one per character, two above U+FFFF.
std::size_t unitsOf(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// Removes white space characters from the end, one character at a time from
// the back, so that only the trailing ones are looked at.
std::string withoutTrailingSpace(std::string text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    if (vardle::text::leadingSpace(std::string_view(text).substr(start)) != text.size() - start) break;
    text.resize(start);
  }
  return text;
}

// The paragraphs of the main part as they are collected.
class WordParagraphs {
 public:
  // The text is never longer than the XML it comes from: its memory is
  // taken once.
  explicit WordParagraphs(std::size_t xmlBytes) { output_.reserve(std::min(xmlBytes, kLargestWordText + 1)); }

  void take(const XmlEvent& event) {
    if (++events_ > kMostXmlEvents) throw DocxFailure("too_large");
    switch (event.kind) {
      case XmlEventKind::startTag:
        start(event.name, event.selfClosing);
        break;
      case XmlEventKind::text:
        if (textDepth_ >= 0) append(buffer_, bufferUnits_, event.text);
        break;
      case XmlEventKind::endTag:
        end(event.name);
        break;
      case XmlEventKind::other:
        break;
    }
    // Units never outnumber bytes: they are counted only once the bytes
    // pass the limit.
    if (!counting_ && output_.size() + buffer_.size() > kLargestWordText) {
      counting_ = true;
      outputUnits_ = unitsOf(output_);
      bufferUnits_ = unitsOf(buffer_);
    }
    if (counting_ && outputUnits_ + bufferUnits_ > kLargestWordText) throw DocxFailure("too_large");
  }

  std::string text() && { return withoutTrailingSpace(std::move(output_)); }

 private:
  void start(std::string_view name, bool selfClosing) {
    if (!selfClosing && ++depth_ > static_cast<long>(kDeepestXmlNesting)) throw DocxFailure("too_large");
    if (name == "w:p") paragraphDepth_ = depth_;
    if (paragraphDepth_ < 0) return;
    if (name == "w:t") {
      textDepth_ = selfClosing ? -1 : depth_;
    } else if (name == "w:tab") {
      append(buffer_, bufferUnits_, "\t");
    } else if (name == "w:br") {
      append(buffer_, bufferUnits_, "\n");
    } else if (name == "w:p" && selfClosing) {
      append(output_, outputUnits_, "\n");
      paragraphDepth_ = -1;
    }
  }

  void end(std::string_view name) {
    if (name == "w:t") textDepth_ = -1;
    if (name == "w:p" && paragraphDepth_ >= 0) {
      output_ += buffer_;
      output_ += '\n';
      outputUnits_ += bufferUnits_ + 1;
      buffer_.clear();
      bufferUnits_ = 0;
      paragraphDepth_ = -1;
    }
    --depth_;
  }

  void append(std::string& to, std::size_t& units, std::string_view text) {
    to.append(text);
    if (counting_) units += unitsOf(text);
  }

  std::size_t events_ = 0;
  bool counting_ = false;
  long depth_ = 0;
  long paragraphDepth_ = -1;
  long textDepth_ = -1;
  std::string output_;
  std::size_t outputUnits_ = 0;
  std::string buffer_;
  std::size_t bufferUnits_ = 0;
};

}  // namespace

std::string wordText(std::string_view xml) {
  WordParagraphs paragraphs(xml.size());
  try {
    XmlEvents events(xml);
    XmlEvent event;
    while (events.next(event))
      paragraphs.take(event);
  } catch (const MalformedXml&) {
    throw DocxFailure("invalid");
  }
  return std::move(paragraphs).text();
}

}  // namespace vardle::docx_text
