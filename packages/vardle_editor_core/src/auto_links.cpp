/*
 * Finds web and mail addresses in a block's plain text and turns them into link runs. Scanning
 * works on the raw UTF-16 text: a candidate runs from a known opening to the next white space or
 * delimiter and then loses its closing punctuation. Planning drops candidates that end outside the
 * given range or cover anything but plain text. The document changes only once the plan is
 * complete, in a single edit that keeps the selection.
 */
#include "vardle_editor_core/auto_links.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "edit_steps.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/web_link.h"
#include "white_space.h"

namespace vardle::editor {

namespace {

// Closing punctuation an address does not end in.
constexpr std::array<char16_t, 14> kTrailing = {u'.', u',', u';', u':',      u'!', u'?', u'\'',
                                                u'"', u'»', u'”', u'\u2019', u')', u']', u'}'};

struct Address {
  std::size_t start;
  std::size_t end;
};

char16_t asciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// `at` must not exceed the text's size, as the subtraction is unsigned, and `prefix` must be lower
// case, because only the text is folded.
bool startsWithIgnoringCase(std::u16string_view text, std::size_t at, std::u16string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// The length of the address opening at `at`: "https://", "http://", "www."
// or "mailto:"; 0 when none opens there.
std::size_t openingLength(std::u16string_view text, std::size_t at) {
  for (std::u16string_view opening : {u"https://", u"http://", u"www.", u"mailto:"}) {
    if (startsWithIgnoringCase(text, at, opening)) return opening.size();
  }
  return 0;
}

bool addressCharacter(char16_t c) { return !isWhiteSpace(c) && c != u'<' && c != u'>' && c != u'"'; }

// The addresses of the text, left to right, not overlapping.
std::vector<Address> findAddresses(std::u16string_view text) {
  std::vector<Address> found;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t opening = openingLength(text, at);
    std::size_t end = at + opening;
    while (opening > 0 && end < text.size() && addressCharacter(text[end]))
      ++end;
    if (opening == 0 || end == at + opening) {
      ++at;
      continue;
    }
    found.push_back({at, end});
    at = end;
  }
  return found;
}

char16_t openingPartner(char16_t closing) { return closing == u')' ? u'(' : closing == u']' ? u'[' : u'{'; }

// The address without closing punctuation; a closing bracket stays when it
// closes one opened inside the address.
std::u16string_view trimAddress(std::u16string_view address) {
  std::size_t end = address.size();
  while (end > 0 && std::find(kTrailing.begin(), kTrailing.end(), address[end - 1]) != kTrailing.end()) {
    const char16_t last = address[end - 1];
    if (last == u')' || last == u']' || last == u'}') {
      const std::u16string_view head = address.substr(0, end);
      const auto openings = std::count(head.begin(), head.end(), openingPartner(last));
      const auto closings = std::count(head.begin(), head.end(), last);
      if (openings >= closings) break;
    }
    --end;
  }
  return address.substr(0, end);
}

struct PlannedLink {
  std::int64_t start;
  std::int64_t end;
  std::string url;
};

std::vector<PlannedLink> planLinks(const Block& block, std::int64_t from, std::int64_t to) {
  std::vector<PlannedLink> links;
  const std::u16string_view text = block.text();
  for (const Address& match : findAddresses(text)) {
    const std::u16string_view address = trimAddress(text.substr(match.start, match.end - match.start));
    const auto b = static_cast<std::int64_t>(match.start);
    const auto c = b + static_cast<std::int64_t>(address.size());
    if (c < from || c > to || address.size() < 5) continue;
    // A match may begin or end inside a reference's label or a grapheme
    // cluster; only text between two caret stops can become a link.
    if (!isCaretStop(block.runs(), b) || !isCaretStop(block.runs(), c)) continue;
    const Runs slice = sliceRuns(block.runs().runs(), b, c);
    if (!std::all_of(slice.begin(), slice.end(),
                     [](const RunPtr& run) { return steps::isPlainTextRun(*run); }))
      continue;
    std::string url = utf16::toUtf8(address);
    if (startsWithIgnoringCase(address, 0, u"www.")) url = "https://" + url;
    const std::optional<std::string> normalised = web_link::normalizeWebLink(url);
    if (normalised) links.push_back({b, c, *normalised});
  }
  return links;
}

}  // namespace

bool autoLink(EditorEngine& engine, std::string_view blockId, std::int64_t from, std::int64_t to) {
  const Block* block = engine.document().maybeBlock(blockId);
  if (block == nullptr || !block->acceptsText() || block->type() == "code") return false;
  const std::vector<PlannedLink> links = planLinks(*block, from, to);
  // Returning before `breakGroup` matters: a call that finds no link must not cut an open typing
  // step in two.
  if (links.empty()) return false;
  const std::string id(blockId);
  const std::optional<DocSelection> selection = engine.selection();
  engine.history().breakGroup();
  engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    // Going from last to first, a replacement cannot shift the offsets of the links still to come.
    for (auto link = links.rbegin(); link != links.rend(); ++link) {
      Runs linked;
      for (const RunPtr& run :
           sliceRuns(builder.document().block(id).runs().runs(), link->start, link->end)) {
        // Each source run gets a link run of its own, so a partly bold address keeps its marks.
        if (!run->text().empty()) linked.push_back(linkRun(run->text(), link->url, run->marks()));
      }
      builder.add<ReplaceRuns>(id, link->start, link->end, std::move(linked));
    }
    return selection;
  });
  engine.history().breakGroup();
  return true;
}

}  // namespace vardle::editor
