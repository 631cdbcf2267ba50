#include "desktop_structure/tree_sort.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>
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

// Siblings of the range [start, stop): start, its subtree's end, and so on.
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
  }

  TreeRows run() && {
    emit(0, rows_.size());
    return std::move(result_);
  }

 private:
  void emit(std::size_t start, std::size_t stop) {
    std::vector<std::size_t> siblings;
    for (std::size_t i = start; i < stop; i = ends_[i])
      siblings.push_back(i);
    std::stable_sort(siblings.begin(), siblings.end(), [this](std::size_t a, std::size_t b) {
      return descending_ ? vardle::utf16::less(keys_[b], keys_[a]) : vardle::utf16::less(keys_[a], keys_[b]);
    });
    for (std::size_t sibling : siblings) {
      result_.push_back(rows_[sibling]);
      if (sibling + 1 < ends_[sibling]) emit(sibling + 1, ends_[sibling]);
    }
  }

  const TreeRows& rows_;
  const std::vector<std::string>& keys_;
  bool descending_;
  std::vector<std::size_t> ends_;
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
  const std::string lowered = vardle::text::lowerCase(vardle::text::trimmed(text));
  std::string key;
  key.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (static_cast<unsigned char>(lowered[i]) == 0xC3 && i + 1 < lowered.size()) {
      if (auto base = foldedLatin1(static_cast<unsigned char>(lowered[i + 1])); !base.empty()) {
        key += base;
        ++i;
        continue;
      }
    }
    key.push_back(lowered[i]);
  }
  return key;
}

TreeRows sortTreeSiblings(const TreeRows& rows, const std::vector<std::string>& keys, bool descending) {
  if (rows.size() < 2) return rows;
  return SiblingSorter(rows, keys, descending).run();
}

TreeRows reconcileTree(const TreeRows& previous, const TreeRows& live) {
  std::unordered_map<std::string, int> depthOf;
  for (const auto& row : live)
    depthOf.emplace(row.documentId, row.depth);
  std::unordered_set<std::string> before;
  for (const auto& row : previous)
    before.insert(row.documentId);
  // New rows grouped by the live row before them ("" for none: ids are never empty).
  std::unordered_map<std::string, std::vector<const TreeRow*>> following;
  std::optional<std::string> last;
  for (const auto& row : live) {
    if (!before.contains(row.documentId)) following[last.value_or(std::string())].push_back(&row);
    last = row.documentId;
  }
  TreeRows result;
  result.reserve(live.size());
  std::function<void(const std::string&)> insertAfter = [&](const std::string& id) {
    auto group = following.find(id);
    if (group == following.end()) return;
    auto rows = std::move(group->second);
    following.erase(group);
    for (const TreeRow* row : rows) {
      result.push_back(*row);
      insertAfter(row->documentId);
    }
  };
  insertAfter(std::string());
  for (const auto& row : previous) {
    auto depth = depthOf.find(row.documentId);
    if (depth == depthOf.end()) continue;
    result.push_back({row.documentId, depth->second});
    insertAfter(row.documentId);
  }
  return result;
}

}  // namespace qavro::tree_sort
