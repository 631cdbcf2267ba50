#include "vardle_domain/term_annotations.h"

#include <charconv>
#include <cmath>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"

namespace vardle::term_annotations {
namespace {

// A record member as key text. Integers (and binary64 numbers holding an
// integer) print in decimal as the offsets of a query do; any other kind or a
// missing member gives a text that no well-formed mention produces.
std::string memberText(const Json& record, std::string_view name) {
  const Json* member = record.find(name);
  if (member == nullptr) return "undefined";
  switch (member->kind()) {
    case JsonKind::String:
      return member->asString();
    case JsonKind::Int:
      return std::to_string(member->asInt());
    case JsonKind::Double: {
      const double value = member->asDouble();
      if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        return std::to_string(static_cast<std::int64_t>(value));
      }
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
      return std::string(buffer, result.ptr);
    }
    case JsonKind::Bool:
      return member->asBool() ? "true" : "false";
    case JsonKind::Null:
      return "null";
    default:
      return "[object]";
  }
}

void appendKeyPart(std::string& key, std::string_view part, bool last) {
  key.append(part);
  if (!last) key.push_back('\0');
}

}  // namespace

const TermMentionIgnores& TermMentionIgnores::none() {
  static const TermMentionIgnores instance;
  return instance;
}

std::string TermMentionIgnores::key(std::string_view termId, std::string_view aliasId, std::int64_t start,
                                    std::int64_t end) {
  std::string out;
  appendKeyPart(out, termId, false);
  appendKeyPart(out, aliasId, false);
  appendKeyPart(out, std::to_string(start), false);
  appendKeyPart(out, std::to_string(end), true);
  return out;
}

TermMentionIgnores TermMentionIgnores::forBlock(const Json& block, std::string_view text) {
  const Json* extensions = block.isObject() ? block.find("extensions") : nullptr;
  if (extensions == nullptr || !extensions->isObject()) return none();
  const Json* marks = extensions->find(kIgnoredMentionsExtension);
  if (marks == nullptr || !marks->isArray()) return none();

  bool anyRecord = false;
  for (const Json& mark : marks->asArray())
    anyRecord = anyRecord || mark.isObject();
  if (!anyRecord) return none();

  std::string hash;
  try {
    hash = canonical::jsonHash(Json(text));
  } catch (const FormatError&) {
    // Text with a lone surrogate has no hash, so no mark can have been made
    // for it; indexing such a block must not fail.
    return none();
  }
  TermMentionIgnores result;
  for (const Json& mark : marks->asArray()) {
    if (!mark.isObject()) continue;
    const Json& markHash = mark["textHash"];
    if (!markHash.isString() || markHash.asString() != hash) continue;
    std::string key;
    appendKeyPart(key, memberText(mark, "termId"), false);
    appendKeyPart(key, memberText(mark, "aliasId"), false);
    appendKeyPart(key, memberText(mark, "startOffset"), false);
    appendKeyPart(key, memberText(mark, "endOffset"), true);
    result.keys_.insert(std::move(key));
  }
  return result;
}

bool TermMentionIgnores::contains(std::string_view termId, std::string_view aliasId, std::int64_t start,
                                  std::int64_t end) const {
  return !keys_.empty() && keys_.count(key(termId, aliasId, start, end)) != 0;
}

}  // namespace vardle::term_annotations
