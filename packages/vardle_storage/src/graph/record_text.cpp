#include "graph/record_text.h"

#include <string>

#include "vardle_domain/canonical.h"

namespace vardle::record_text {
namespace {

constexpr std::size_t kNowhere = std::string_view::npos;

// The position just past the string literal whose opening quote is at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return kNowhere;
}

// The position just past the value that starts at `at`.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNowhere;
  const char first = text[at];
  if (first == '"') return stringEnd(text, at);
  if (first != '{' && first != '[') {
    // A number or a literal runs up to the next separator.
    const std::size_t end = text.find_first_of(",]}", at);
    return end == at ? kNowhere : end;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = stringEnd(text, i);
      if (i == kNowhere) return kNowhere;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return kNowhere;
}

}  // namespace

std::optional<std::string_view> member(std::string_view text, const JsonObject& object,
                                       std::string_view key) {
  // The canonical text of an object is "{", its members' texts (key, ":",
  // value) in canonical key order joined by ",", and "}".
  if (object.keyOrder() != JsonObject::KeyOrder::Canonical || text.size() < 2 || text.front() != '{' ||
      text.back() != '}')
    return std::nullopt;
  std::size_t before = 1;  // "{" and the members before, each with its comma
  std::size_t after = 1;   // "}" and the members after, each with the comma before it
  bool found = false;
  std::string scratch;
  for (const auto& [name, value] : object) {
    if (name == key) {
      found = true;
      continue;
    }
    scratch.clear();
    canonical::appendString(scratch, name);
    const std::size_t length = scratch.size() + 1 + canonical::canonicalJson(value).size() + 1;
    (found ? after : before) += length;
  }
  if (!found) return std::nullopt;
  scratch.clear();
  canonical::appendString(scratch, key);
  scratch.push_back(':');
  if (before + after + scratch.size() > text.size()) return std::nullopt;
  const std::string_view own = text.substr(before, text.size() - before - after);
  if (!own.starts_with(scratch)) return std::nullopt;
  return own.substr(scratch.size());
}

std::optional<std::vector<std::string_view>> elements(std::string_view array) {
  if (array.size() < 2 || array.front() != '[' || array.back() != ']') return std::nullopt;
  std::vector<std::string_view> found;
  const std::size_t last = array.size() - 1;
  std::size_t at = 1;
  while (at < last) {
    const std::size_t end = valueEnd(array, at);
    if (end == kNowhere || end > last) return std::nullopt;
    found.push_back(array.substr(at, end - at));
    if (end == last) break;
    if (array[end] != ',') return std::nullopt;
    at = end + 1;
    if (at >= last) return std::nullopt;  // a comma before the end
  }
  return found;
}

}  // namespace vardle::record_text
