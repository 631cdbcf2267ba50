#include "desktop_structure/tree_sort.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::tree_sort {
namespace {

constexpr std::array<std::string_view, 4> kNames{"standard", "updated", "title", "type"};

// The base letters of the folded characters, all two-byte UTF-8 sequences
// with the lead byte 0xC3 once lower-cased; none for any other second byte.
std::string_view foldedLatin1(unsigned char second) {
  switch (second) {
    case 0xA4:
      return "a";  // ä
    case 0xB6:
      return "o";  // ö
    case 0xBC:
      return "u";  // ü
    case 0x9F:
      return "ss";  // ß
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
      return "a";  // à á â ã
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB:
      return "e";  // è é ê ë
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
      return "i";  // ì í î ï
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
      return "o";  // ò ó ô õ
    case 0xB9:
    case 0xBA:
    case 0xBB:
      return "u";  // ù ú û
    default:
      return {};
  }
}

// Lower-cases text made only of code points below U+0100 into `out`; false
// for any other text, which needs the full case tables. In that range
// lower-casing depends on no context: A-Z and U+00C0..U+00DE (but U+00D7)
// move up by 0x20, nothing else changes.
bool lowerLatin1(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
      continue;
    }
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 == text.size()) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if ((second & 0xC0) != 0x80) return false;
    const bool upper = byte == 0xC3 && second <= 0x9E && second != 0x97;
    out[i] = static_cast<char>(byte);
    out[i + 1] = static_cast<char>(upper ? second + 0x20 : second);
    ++i;
  }
  return true;
}

// Replaces the folded characters of lower-cased text by their base letters.
// No base is longer than its two-byte character, so this works in place.
void foldInPlace(std::string& key) {
  std::size_t write = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (static_cast<unsigned char>(key[i]) == 0xC3 && i + 1 < key.size()) {
      if (auto base = foldedLatin1(static_cast<unsigned char>(key[i + 1])); !base.empty()) {
        for (char c : base)
          key[write++] = c;
        ++i;
        continue;
      }
    }
    key[write++] = key[i];
  }
  key.resize(write);
}

// Siblings of the range [start, stop): start, its subtree's end, and so on.
// Each range's siblings are sorted in one shared buffer (a range's entries
// stay below those of the ranges it is nested in), as key views beside row
// positions so a comparison reads no row.
class SiblingSorter {
 public:
  SiblingSorter(const TreeRows& rows, const std::vector<std::string>& keys, bool descending)
      : rows_(rows), keys_(keys), descending_(descending), ends_(rows.size(), rows.size()) {
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      while (!stack.empty() && rows[stack.back()].depth >= rows[i].depth) {
        ends_[stack.back()] = i;
        stack.pop_back();
      }
      stack.push_back(i);
    }
    result_.reserve(rows.size());
    siblings_.reserve(rows.size());
  }

  TreeRows run() && {
    emit(0, rows_.size());
    return std::move(result_);
  }

 private:
  struct Sibling {
    std::string_view key;
    std::size_t row;
  };

  void emit(std::size_t start, std::size_t stop) {
    const std::size_t first = siblings_.size();
    for (std::size_t i = start; i < stop; i = ends_[i])
      siblings_.push_back({keys_[i], i});
    const auto begin = siblings_.begin() + static_cast<std::ptrdiff_t>(first);
    if (descending_) {
      std::stable_sort(begin, siblings_.end(),
                       [](const Sibling& a, const Sibling& b) { return vardle::utf16::less(b.key, a.key); });
    } else {
      std::stable_sort(begin, siblings_.end(),
                       [](const Sibling& a, const Sibling& b) { return vardle::utf16::less(a.key, b.key); });
    }
    // Nested ranges push onto the buffer, so walk it by position.
    for (std::size_t k = first; k < siblings_.size(); ++k) {
      const std::size_t row = siblings_[k].row;
      result_.push_back(rows_[row]);
      if (row + 1 < ends_[row]) {
        const std::size_t mark = siblings_.size();
        emit(row + 1, ends_[row]);
        siblings_.resize(mark);
      }
    }
  }

  const TreeRows& rows_;
  const std::vector<std::string>& keys_;
  bool descending_;
  std::vector<std::size_t> ends_;
  std::vector<Sibling> siblings_;
  TreeRows result_;
};

}  // namespace

std::string_view sortName(DocumentSort sort) { return kNames[static_cast<std::size_t>(sort)]; }

std::string toString(DocumentSort sort) { return "DocumentSort." + std::string(sortName(sort)); }

std::optional<DocumentSort> sortFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<DocumentSort>(i);
  }
  return std::nullopt;
}

DocumentSort storedSort(const std::optional<std::string>& name) {
  return name ? sortFromName(*name).value_or(DocumentSort::standard) : DocumentSort::standard;
}

std::string naturalKey(std::string_view text) {
  const std::string_view trimmed = vardle::text::trimmed(text);
  std::string key;
  if (!lowerLatin1(trimmed, key)) key = vardle::text::lowerCase(trimmed);
  foldInPlace(key);
  return key;
}

TreeRows sortTreeSiblings(const TreeRows& rows, const std::vector<std::string>& keys, bool descending) {
  if (rows.size() < 2) return rows;
  return SiblingSorter(rows, keys, descending).run();
}

TreeRows reconcileTree(const TreeRows& previous, const TreeRows& live) {
  // Live positions by id (the first one when an id repeats), and which live
  // rows were shown before.
  std::unordered_map<std::string_view, std::size_t> positionOf;
  positionOf.reserve(live.size());
  for (std::size_t i = 0; i < live.size(); ++i)
    positionOf.emplace(live[i].documentId, i);
  std::vector<std::size_t> kept;
  kept.reserve(previous.size());
  std::vector<char> shown(live.size(), 0);
  for (const auto& row : previous) {
    auto found = positionOf.find(row.documentId);
    if (found == positionOf.end()) continue;
    kept.push_back(found->second);
    shown[found->second] = 1;
  }
  // A new row follows the live row before it, so the new rows after a row
  // are the run of unshown rows right below it; each run is placed once.
  TreeRows result;
  result.reserve(live.size());
  auto placeNewAfter = [&](std::size_t next) {
    for (; next < live.size() && !shown[next]; ++next) {
      shown[next] = 1;
      result.push_back(live[next]);
    }
  };
  placeNewAfter(0);
  for (std::size_t position : kept) {
    result.push_back(live[position]);
    placeNewAfter(position + 1);
  }
  return result;
}

}  // namespace qavro::tree_sort
