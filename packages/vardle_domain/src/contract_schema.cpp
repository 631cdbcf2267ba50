#include "vardle_domain/contract_schema.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
// GCC 12 reports a false "may be used uninitialized" inside <regex>. Clang
// has no such warning and would report the unknown option instead.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema_text.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"

namespace vardle::contract_schema {

namespace {

constexpr std::string_view kValidationFailed = "Vault schema validation failed";
constexpr std::string_view kRefPrefix = "#/$defs/";

// The patterns of the embedded contract; each has a dedicated character test
// that gives the same answers as the expression.
constexpr std::string_view kLowerUuidPattern =
    "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
constexpr std::string_view kDigestPattern = "^[a-f0-9]{64}$";
constexpr std::string_view kEndsWithZPattern = "Z$";

// Character classes by byte, so that identifier and digest tests are one
// table lookup per character.
// kLowerHex: 0-9 a-f; kAnyHex: 0-9 a-f A-F; kDash: "-".
enum : std::uint8_t { kLowerHex = 1, kAnyHex = 2, kDash = 4 };
constexpr std::array<std::uint8_t, 256> kHexClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c)
    table[c] = kLowerHex | kAnyHex;
  for (int c = 'a'; c <= 'f'; ++c)
    table[c] = kLowerHex | kAnyHex;
  for (int c = 'A'; c <= 'F'; ++c)
    table[c] = kAnyHex;
  table['-'] = kDash;
  return table;
}();

inline std::uint8_t hexClass(char c) noexcept { return kHexClass[static_cast<unsigned char>(c)]; }

inline std::uint64_t nameBytes8(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline std::uint32_t nameBytes4(const char* p) noexcept {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Equal names. Member names are short: two overlapping words compare a name
// of 4 to 16 bytes without a call to memcmp.
inline bool sameKey(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return nameBytes8(p) == nameBytes8(q) && nameBytes8(p + n - 8) == nameBytes8(q + n - 8);
  }
  if (n >= 4) return nameBytes4(p) == nameBytes4(q) && nameBytes4(p + n - 4) == nameBytes4(q + n - 4);
  bool differ = false;
  for (std::size_t i = 0; i < n; ++i)
    differ |= p[i] != q[i];
  return !differ;
}

// A hash of a member name that tells apart names of one schema object
// without reading all of their bytes.
inline std::size_t nameHash(std::string_view name) noexcept {
  if (name.empty()) return 0;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(name[at]));
  };
  const std::uint64_t mixed =
      (name.size() << 24) ^ (byte(0) << 16) ^ (byte(name.size() / 2) << 8) ^ byte(name.size() - 1);
  return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> 56);
}

// The classes that all n characters at p share.
[[maybe_unused]] inline std::uint8_t sharedClasses(const char* p, std::size_t n) noexcept {
  std::uint8_t shared = 0xFF;
  for (std::size_t i = 0; i < n; ++i)
    shared &= hexClass(p[i]);
  return shared;
}

#if defined(__SSE2__)
// Bits of the 16 bytes at p: those that are hex digits (upper-case ones only
// when allowed) in `hex`, the dashes in `dash`. A byte from 0x80 up compares
// as negative, so it is neither.
inline void hexAndDashBits(const char* p, bool upperAllowed, unsigned& hex, unsigned& dash) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto within = [&](char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  __m128i digits = _mm_or_si128(within('0', '9'), within('a', 'f'));
  if (upperAllowed) digits = _mm_or_si128(digits, within('A', 'F'));
  hex = static_cast<unsigned>(_mm_movemask_epi8(digits));
  dash = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))));
}

// Whether the 16 bytes at p hold dashes where `dashes` has bits and hex
// digits everywhere else.
inline bool hexWithDashes(const char* p, unsigned dashes, bool upperAllowed) noexcept {
  unsigned hex = 0;
  unsigned dash = 0;
  hexAndDashBits(p, upperAllowed, hex, dash);
  return ((hex & ~dashes) | (dash & dashes)) == 0xFFFFu;
}
#endif

// 8-4-4-4-12 hex digits; upper-case digits only when allowed.
bool isUuid(std::string_view s, bool upperAllowed) noexcept {
  if (s.size() != 36) return false;
  const char* p = s.data();
#if defined(__SSE2__)
  // Three overlapping blocks: bytes 0-15 (dashes at 8 and 13), 16-31
  // (dashes at 18 and 23) and 20-35 (the dash at 23).
  return hexWithDashes(p, 1u << 8 | 1u << 13, upperAllowed) &&
         hexWithDashes(p + 16, 1u << 2 | 1u << 7, upperAllowed) &&
         hexWithDashes(p + 20, 1u << 3, upperAllowed);
#else
  const std::uint8_t dashes = hexClass(p[8]) & hexClass(p[13]) & hexClass(p[18]) & hexClass(p[23]);
  const std::uint8_t digits = sharedClasses(p, 8) & sharedClasses(p + 9, 4) & sharedClasses(p + 14, 4) &
                              sharedClasses(p + 19, 4) & sharedClasses(p + 24, 12);
  return (dashes & kDash) && (digits & (upperAllowed ? kAnyHex : kLowerHex));
#endif
}

bool isDigest(std::string_view s) noexcept {
  if (s.size() != 64) return false;
#if defined(__SSE2__)
  for (std::size_t at = 0; at < 64; at += 16) {
    if (!hexWithDashes(s.data() + at, 0, false)) return false;
  }
  return true;
#else
  return sharedClasses(s.data(), 64) & kLowerHex;
#endif
}

// Scalars whose canonical texts are equal exactly when they compare equal
// here, so that no text needs to be written for them.
bool isPlainScalar(const Json& value) noexcept {
  constexpr std::int64_t kSafeInteger = 9007199254740991;  // 2^53 - 1
  switch (value.kind()) {
    case JsonKind::Null:
    case JsonKind::Bool:
      return true;
    case JsonKind::Int: {
      const std::int64_t i = value.asInt();
      return i >= -kSafeInteger && i <= kSafeInteger;
    }
    case JsonKind::Double:
      return std::isfinite(value.asDouble());
    default:
      return false;
  }
}

bool samePlainScalar(const Json& a, const Json& b) noexcept {
  if (a.isNumber() && b.isNumber()) {
    if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
    return a.asNumber() == b.asNumber();  // exact: the integers are below 2^53
  }
  if (a.kind() != b.kind()) return false;
  return a.isNull() || a.asBool() == b.asBool();
}

// Same value under canonical JSON: strings compare directly, 1 equals 1.0,
// objects compare regardless of member order.
bool sameJson(const Json& a, const Json& b) {
  if (a.isString() && b.isString()) return a.asString() == b.asString();
  if (a.isString() || b.isString()) return false;
  if (isPlainScalar(a) && isPlainScalar(b)) return samePlainScalar(a, b);
  return canonical::canonicalJson(a) == canonical::canonicalJson(b);
}

// Whether no two of the n texts that text(i) gives are equal; short lists
// are compared pairwise without allocating.
template <typename Text>
bool noDuplicates(std::size_t n, Text text) {
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (text(i) == text(j)) return false;
      }
    }
    return true;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen.insert(text(i)).second) return false;
  }
  return true;
}

bool unique(const JsonArray& items) {
  if (std::all_of(items.begin(), items.end(), [](const Json& item) { return item.isString(); })) {
    return noDuplicates(items.size(), [&](std::size_t i) { return std::string_view(items[i].asString()); });
  }
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const Json& item : items)
    texts.push_back(canonical::canonicalJson(item));
  return noDuplicates(texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); });
}

[[noreturn]] void throwUnsupportedType() { throw StateError("Unsupported schema type"); }
[[noreturn]] void throwUnsupportedFormat() { throw StateError("Unsupported schema format"); }

// Strings as ECMAScript expressions see them without Unicode mode: one
// element per UTF-16 code unit.
std::wstring codeUnits(std::string_view utf8) {
  const std::u16string units = utf16::fromUtf8(utf8);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

// A regular expression over UTF-16 code units, for patterns that have no
// dedicated test.
struct CompiledPattern {
  std::wregex expression;
};

namespace {

// Compiled expressions by pattern text, shared by every schema of the
// process; an entry is never replaced or removed.
std::shared_ptr<const CompiledPattern> compiledPattern(const std::string& text) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const CompiledPattern>> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(text);
  if (found != cache.end()) return found->second;
  std::shared_ptr<const CompiledPattern> pattern;
  try {
    // ECMAScript without the multiline flag: "^" and "$" match only at the
    // ends of the whole string, "." matches no line end, case matters.
    pattern = std::make_shared<const CompiledPattern>(
        CompiledPattern{std::wregex(codeUnits(text), std::regex_constants::ECMAScript)});
  } catch (const std::regex_error&) {
    throw StateError("Invalid schema pattern");
  }
  cache.emplace(text, pattern);
  return pattern;
}

}  // namespace

// Builds the nodes of one schema document.
class NodeCompiler {
 public:
  explicit NodeCompiler(Schema& schema) : schema_(schema) {}

  const Node* compile(const Json& object) {
    schema_.nodes_.push_back(std::unique_ptr<Node>(new Node()));
    Node& node = *schema_.nodes_.back();
    const JsonObject& members = object.asObject();

    if (const Json* type = members.find("type")) {
      if (!type->isString()) throw StateError("Schema type must be a string");
      node.type_ = typeOf(type->asString());
    }
    if (const Json* constant = members.find("const")) {
      node.hasConst_ = true;
      node.constValue_ = *constant;
    }
    if (const Json* list = members.find("enum"); list && list->isArray()) {
      node.hasEnum_ = true;
      for (const Json& item : list->asArray()) {
        if (item.isString()) {
          node.enumStrings_.push_back(item.asString());
        } else {
          node.enumTexts_.push_back(canonical::canonicalJson(item));
        }
      }
    }
    if (const Json* ref = members.find("$ref"); ref && ref->isString()) {
      node.refState_ = Node::Ref::Broken;
      node.refText_ = ref->asString();
      unresolved_.push_back(&node);
    }
    node.hasAllOf_ = compileList(members, "allOf", node.allOf_);
    node.hasAnyOf_ = compileList(members, "anyOf", node.anyOf_);
    node.hasOneOf_ = compileList(members, "oneOf", node.oneOf_);
    if (const Json* condition = members.find("if"); condition && condition->isObject()) {
      node.if_ = compile(*condition);
      if (const Json* then = members.find("then"); then && then->isObject()) node.then_ = compile(*then);
    }
    if (const Json* pattern = members.find("pattern"); pattern && pattern->isString()) {
      compilePattern(node, pattern->asString());
    }
    if (const Json* format = members.find("format"); format && format->isString()) {
      node.format_ = formatOf(format->asString());
    }
    if (const Json* minimum = members.find("minimum"); minimum && minimum->isInt()) {
      node.hasMinimum_ = true;
      node.minimum_ = minimum->asInt();
    }
    if (const Json* maximum = members.find("maximum"); maximum && maximum->isInt()) {
      node.hasMaximum_ = true;
      node.maximum_ = maximum->asInt();
    }
    if (const Json* minItems = members.find("minItems"); minItems && minItems->isInt()) {
      node.hasMinItems_ = true;
      node.minItems_ = minItems->asInt();
    }
    if (const Json* uniqueItems = members.find("uniqueItems")) {
      node.uniqueItems_ = uniqueItems->isBool() && uniqueItems->asBool();
    }
    if (const Json* items = members.find("items"); items && items->isObject()) node.items_ = compile(*items);
    if (const Json* required = members.find("required"); required && required->isArray()) {
      for (const Json& name : required->asArray()) {
        if (!name.isString()) throw StateError("Schema required member must be a string");
        node.required_.push_back(name.asString());
      }
    }
    if (const Json* properties = members.find("properties"); properties && properties->isObject()) {
      for (const auto& [name, schema] : properties->asObject()) {
        if (schema.isObject()) node.properties_.emplace_back(name, compile(schema));
      }
    }
    if (const Json* additional = members.find("additionalProperties")) {
      if (additional->isBool()) {
        node.closed_ = !additional->asBool();
      } else if (additional->isObject()) {
        node.additional_ = compile(*additional);
      }
    }
    if (const Json* names = members.find("propertyNames"); names && names->isObject()) {
      node.propertyNames_ = compile(*names);
    }
    indexProperties(node);
    classifyObjectTests(node);
    findMemberConditions(node);
    node.typeKind_ = kindOf(node.type_);
    node.hasStringTests_ = node.pattern_ != Node::Pattern::None || node.format_ != Node::Format::None;
    node.hasCombined_ = node.hasConst_ || node.hasEnum_ || node.refState_ != Node::Ref::None ||
                        node.hasAllOf_ || node.hasAnyOf_ || node.hasOneOf_ || node.if_;
    node.onlyStringTests_ = !node.hasConst_ && !node.hasEnum_ && node.refState_ == Node::Ref::None &&
                            !node.hasAllOf_ && !node.hasAnyOf_ && !node.hasOneOf_ && !node.if_;
    return &node;
  }

  // References name definitions, which are all compiled by now; a cycle of
  // references is just a cycle of pointers.
  void resolveReferences() {
    for (Node* node : unresolved_) {
      const std::string_view ref = node->refText_;
      if (ref.substr(0, kRefPrefix.size()) != kRefPrefix) continue;
      if (const Node* target = schema_.node(ref.substr(kRefPrefix.size()))) {
        node->ref_ = target;
        node->refState_ = Node::Ref::Resolved;
        node->onlyReference_ = isOnlyReference(*node);
      }
    }
  }

 private:
  static bool isOnlyReference(const Node& node) {
    return node.type_ == Node::Type::None && !node.hasConst_ && !node.hasEnum_ && !node.hasAllOf_ &&
           !node.hasAnyOf_ && !node.hasOneOf_ && !node.if_ && !node.hasStringTests_ && !node.hasMinimum_ &&
           !node.hasMaximum_ && !node.hasMinItems_ && !node.uniqueItems_ && !node.items_ &&
           node.objectTests_ == Node::ObjectTests::None;
  }

  static void indexProperties(Node& node) {
    auto& properties = node.properties_;
    std::sort(properties.begin(), properties.end(),
              [](const auto& a, const auto& b) { return canonical::keyPrecedes(a.first, b.first); });
    constexpr std::size_t kFewProperties = 3;
    if (properties.size() < kFewProperties || properties.size() > 255) return;
    node.propertySlots_.assign(std::bit_ceil(properties.size() * 2), 0);
    const std::size_t mask = node.propertySlots_.size() - 1;
    for (std::size_t i = 0; i < properties.size(); ++i) {
      std::size_t at = nameHash(properties[i].first) & mask;
      while (node.propertySlots_[at] != 0)
        at = (at + 1) & mask;
      node.propertySlots_[at] = static_cast<std::uint8_t>(i + 1);
    }
  }

  // A node that tests nothing but the one thing its caller checks for.
  static bool testsNothingElse(const Node& node) {
    return node.type_ == Node::Type::None && !node.hasEnum_ && node.refState_ == Node::Ref::None &&
           !node.hasAllOf_ && !node.hasAnyOf_ && !node.hasOneOf_ && !node.hasStringTests_ &&
           !node.hasMinimum_ && !node.hasMaximum_ && !node.hasMinItems_ && !node.uniqueItems_ && !node.items_;
  }

  // The allOf elements of the form {"if": {"properties": {name: {"const":
  // "text"}}}, "then": {...}}: the if-part holds exactly when the member is
  // absent or equal to the text, and can neither fail otherwise nor throw.
  static void findMemberConditions(Node& node) {
    node.allOfConditions_.assign(node.allOf_.size(), {});
    for (std::size_t i = 0; i < node.allOf_.size(); ++i) {
      const Node& element = *node.allOf_[i];
      if (!testsNothingElse(element) || element.hasConst_ || !element.if_ || !element.then_ ||
          element.objectTests_ != Node::ObjectTests::None)
        continue;
      const Node& condition = *element.if_;
      if (!testsNothingElse(condition) || condition.hasConst_ || condition.if_ ||
          condition.objectTests_ != Node::ObjectTests::OneProperty)
        continue;
      const auto& [name, member] = condition.properties_.front();
      if (!testsNothingElse(*member) || !member->hasConst_ || !member->constValue_.isString() ||
          member->if_ || member->objectTests_ != Node::ObjectTests::None)
        continue;
      // Conditions on the same name share the first one's text, so that a
      // match tells them apart by its address.
      std::string_view shared = name;
      for (std::size_t j = 0; j < i; ++j) {
        if (node.allOfConditions_[j].then && node.allOfConditions_[j].member == name) {
          shared = node.allOfConditions_[j].member;
          break;
        }
      }
      node.allOfConditions_[i] = {shared, member->constValue_.asString(), element.then_};
      node.hasAllOfConditions_ = true;
    }
  }

  static void classifyObjectTests(Node& node) {
    const bool membersOpen = !node.closed_ && !node.additional_ && !node.propertyNames_;
    if (membersOpen && node.required_.empty() && node.properties_.size() <= 1) {
      node.objectTests_ = node.properties_.empty() ? Node::ObjectTests::None : Node::ObjectTests::OneProperty;
      return;
    }
    if (node.properties_.size() > 64) {
      node.objectTests_ = Node::ObjectTests::InOrder;
      return;
    }
    node.objectTests_ = Node::ObjectTests::Indexed;
    node.nextProperty_ = std::make_unique<std::atomic<std::uint8_t>[]>(node.properties_.size() + 1);
    for (std::size_t i = 0; i <= node.properties_.size(); ++i)
      node.nextProperty_[i].store(static_cast<std::uint8_t>(i), std::memory_order_relaxed);
    for (const std::string& name : node.required_) {
      const int slot = node.findProperty(name, 0);
      if (slot >= 0) {
        if (!(node.requiredMask_ & (std::uint64_t{1} << slot))) ++node.requiredCount_;
        node.requiredMask_ |= std::uint64_t{1} << slot;
      } else {
        node.requiredElsewhere_.push_back(name);
        node.hasRequiredElsewhere_ = true;
      }
    }
  }

  static Node::Type typeOf(std::string_view name) {
    if (name == "null") return Node::Type::Null;
    if (name == "boolean") return Node::Type::Boolean;
    if (name == "integer") return Node::Type::Integer;
    if (name == "string") return Node::Type::String;
    if (name == "array") return Node::Type::Array;
    if (name == "object") return Node::Type::Object;
    return Node::Type::Unsupported;  // reported when a value reaches it
  }

  static JsonKind kindOf(Node::Type type) {
    switch (type) {
      case Node::Type::Null:
        return JsonKind::Null;
      case Node::Type::Boolean:
        return JsonKind::Bool;
      case Node::Type::Integer:
        return JsonKind::Int;
      case Node::Type::String:
        return JsonKind::String;
      case Node::Type::Array:
        return JsonKind::Array;
      case Node::Type::Object:
        return JsonKind::Object;
      default:
        return JsonKind::Null;  // never compared: no type, or one that fails when reached
    }
  }

  static Node::Format formatOf(std::string_view name) {
    if (name == "uuid") return Node::Format::Uuid;
    if (name == "date") return Node::Format::Date;
    if (name == "date-time") return Node::Format::DateTime;
    return Node::Format::Unsupported;  // reported when a string reaches it
  }

  bool compileList(const JsonObject& members, std::string_view key, std::vector<const Node*>& out) {
    const Json* list = members.find(key);
    if (!list || !list->isArray()) return false;
    for (const Json& element : list->asArray()) {
      if (!element.isObject()) throw StateError("Schema combinator element must be an object");
      out.push_back(compile(element));
    }
    return true;
  }

  static void compilePattern(Node& node, const std::string& text) {
    if (text == kLowerUuidPattern) {
      node.pattern_ = Node::Pattern::LowerUuid;
    } else if (text == kDigestPattern) {
      node.pattern_ = Node::Pattern::Digest;
    } else if (text == kEndsWithZPattern) {
      node.pattern_ = Node::Pattern::EndsWithZ;
    } else {
      node.pattern_ = Node::Pattern::Regex;
      node.regex_ = compiledPattern(text);
    }
  }

  Schema& schema_;
  std::vector<Node*> unresolved_;
};

Node::Node() = default;
Node::~Node() = default;

bool Node::inEnum(const Json& value) const {
  if (value.isString()) {
    const std::string& text = value.asString();
    return std::find(enumStrings_.begin(), enumStrings_.end(), text) != enumStrings_.end();
  }
  if (enumTexts_.empty()) return false;
  const std::string text = canonical::canonicalJson(value);
  return std::find(enumTexts_.begin(), enumTexts_.end(), text) != enumTexts_.end();
}

bool Node::matchesString(std::string_view text) const {
  switch (pattern_) {
    case Pattern::None:
      break;
    case Pattern::LowerUuid:
      if (!isUuid(text, false)) return false;
      break;
    case Pattern::Digest:
      if (!isDigest(text)) return false;
      break;
    case Pattern::EndsWithZ:
      if (text.empty() || text.back() != 'Z') return false;
      break;
    case Pattern::Regex:
      if (!std::regex_search(codeUnits(text), regex_->expression)) return false;
      break;
  }
  switch (format_) {
    case Format::None:
      return true;
    case Format::Uuid:
      // The lower-case identifier pattern that accompanies the format
      // already proved it.
      return pattern_ == Pattern::LowerUuid || isUuid(text, true);
    case Format::Date:
      return iso8601::isStrictDate(text);
    case Format::DateTime:
      return iso8601::isStrictDateTime(text);
    case Format::Unsupported:
      throwUnsupportedFormat();
  }
  return true;
}

int Node::findProperty(std::string_view name, std::size_t hint) const noexcept {
  // Members usually come in canonical order, the order of the properties,
  // so the one after the last found is tried first.
  const std::size_t count = properties_.size();
  if (hint < count && sameKey(properties_[hint].first, name)) return static_cast<int>(hint);
  if (propertySlots_.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (sameKey(properties_[i].first, name)) return static_cast<int>(i);
    }
    return -1;
  }
  const std::size_t mask = propertySlots_.size() - 1;
  for (std::size_t at = nameHash(name) & mask;; at = (at + 1) & mask) {
    const std::uint8_t entry = propertySlots_[at];
    if (entry == 0) return -1;
    if (sameKey(properties_[entry - 1].first, name)) return entry - 1;
  }
}

// Inlined into the object tests, which call it for every member.
[[gnu::always_inline]] inline bool Node::matchesMember(int property, const std::string& name,
                                                       const Json& value, int depth) const {
  if (property >= 0) {
    if (!properties_[property].second->matches(value, depth)) return false;
  } else if (closed_) {
    return false;
  } else if (additional_ && !additional_->matches(value, depth)) {
    return false;
  }
  return !propertyNames_ || propertyNames_->matchesName(name, depth);
}

// The plain order: required names first, then each member in turn.
bool Node::matchesObjectInOrder(const JsonObject& object, int depth) const {
  for (const std::string& name : required_) {
    if (!object.contains(name)) return false;
  }
  for (const auto& [name, value] : object) {
    if (!matchesMember(findProperty(name, 0), name, value, depth)) return false;
  }
  return true;
}

bool Node::matchesObject(const JsonObject& object, int depth) const {
  constexpr std::size_t kIndexedMembers = 32;
  switch (objectTests_) {
    case ObjectTests::None:
      return true;
    case ObjectTests::OneProperty: {
      // The only test is one named member: look it up instead of visiting
      // every member.
      const Json* value = object.find(properties_.front().first);
      return !value || properties_.front().second->matches(*value, depth);
    }
    case ObjectTests::InOrder:
      return matchesObjectInOrder(object, depth);
    case ObjectTests::Indexed:
      break;
  }
  const std::size_t count = object.size();
  // Too few members to hold every required one: the answer of the required
  // test, which runs before any member is tested. Decides most alternatives
  // of a choice between records at once.
  if (count < requiredCount_) return false;
  if (count > kIndexedMembers) return matchesObjectInOrder(object, depth);

  // One pass over the names finds each member's property and proves the
  // required ones present; a second runs the tests in member order.
  std::array<const JsonObject::Member*, kIndexedMembers> members;
  std::array<int, kIndexedMembers> slots;
  std::uint64_t seen = 0;
  std::size_t n = 0;
  object.forEachRun([&](const JsonObject::Member* first, std::size_t length) {
    // The property that followed the last one found when an object last
    // went on from it is tried here, and the search called only when it is
    // not the member's.
    const std::size_t propertyCount = properties_.size();
    std::size_t after = 0;  // the last property found, plus one
    for (const JsonObject::Member* member = first; member != first + length; ++member) {
      const std::size_t hint = nextProperty_[after].load(std::memory_order_relaxed);
      int slot;
      if (hint < propertyCount && sameKey(properties_[hint].first, member->first)) {
        slot = static_cast<int>(hint);
      } else {
        slot = findProperty(member->first, propertyCount);
        if (slot >= 0) nextProperty_[after].store(static_cast<std::uint8_t>(slot), std::memory_order_relaxed);
      }
      members[n] = member;
      slots[n] = slot;
      ++n;
      if (slot >= 0) {
        seen |= std::uint64_t{1} << slot;
        after = static_cast<std::size_t>(slot) + 1;
      }
    }
  });
  if ((seen & requiredMask_) != requiredMask_) return false;
  if (hasRequiredElsewhere_) {
    for (const std::string& name : requiredElsewhere_) {
      if (!object.contains(name)) return false;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!matchesMember(slots[i], members[i]->first, members[i]->second, depth)) return false;
  }
  return true;
}

// A member name as a string value; names of large maps are tested without
// building a value for each.
bool Node::matchesName(const std::string& name, int depth) const {
  if (!onlyStringTests_) return matches(Json(name), depth);
  if (depth > kMaxDepth) return false;
  if (type_ == Type::Unsupported) throwUnsupportedType();
  if (type_ != Type::None && type_ != Type::String) return false;
  return !hasStringTests_ || matchesString(name);
}

namespace {

// The memo of the validation running on this thread, if it was given one.
// Matching passes nothing else down, so the memo travels this way.
thread_local MatchMemo* memoInUse = nullptr;

// Makes `memo` the one in use for its lifetime; nested validations on the
// same thread restore the outer one.
class MemoInUse {
 public:
  explicit MemoInUse(MatchMemo& memo) : outer_(memoInUse) { memoInUse = &memo; }
  ~MemoInUse() { memoInUse = outer_; }
  MemoInUse(const MemoInUse&) = delete;
  MemoInUse& operator=(const MemoInUse&) = delete;

 private:
  MatchMemo* outer_;
};

// A referenced definition applied to a value: an object the memo in use
// knows for it matches without another look.
bool matchesDefinition(const Node& definition, const Json& value, int depth) {
  MatchMemo* memo = memoInUse;
  if (memo == nullptr || !value.isObject()) return definition.matches(value, depth);
  if (memo->knows(&definition, value, depth)) return true;
  if (!definition.matches(value, depth)) return false;
  memo->learn(&definition, value, depth);
  return true;
}

}  // namespace

// Each element in turn. The member of a condition is looked up once for all
// conditions on it; the answers are those of matching each element, which
// for a condition is the then-part two levels below the element, run only
// when the member is absent or equal to the constant (while the constant's
// node, two levels below, is within the depth limit).
bool Node::matchesAllOf(const Json& value, int depth) const {
  const bool conditionsApply = hasAllOfConditions_ && value.isObject() && depth + 2 <= kMaxDepth;
  std::string_view lookedUp;
  const Json* member = nullptr;
  bool looked = false;
  for (std::size_t i = 0; i < allOf_.size(); ++i) {
    const MemberCondition* condition = conditionsApply ? &allOfConditions_[i] : nullptr;
    if (!condition || !condition->then) {
      if (!allOf_[i]->matches(value, depth)) return false;
      continue;
    }
    // Conditions on one name share its text (see findMemberConditions).
    if (!looked || lookedUp.data() != condition->member.data()) {
      member = value.asObject().find(condition->member);
      lookedUp = condition->member;
      looked = true;
    }
    const bool holds = !member || (member->isString() && member->asString() == condition->equals);
    if (holds && !condition->then->matches(value, depth + 1)) return false;
  }
  return true;
}

bool Node::matchesCombined(const Json& value, int depth) const {
  if (hasConst_ && !sameJson(value, constValue_)) return false;
  if (hasEnum_ && !inEnum(value)) return false;

  const int next = depth + 1;
  switch (refState_) {
    case Ref::None:
      break;
    case Ref::Broken:
      return false;
    case Ref::Resolved:
      if (!matchesDefinition(*ref_, value, next)) return false;
      break;
  }
  if (!matchesAllOf(value, next)) return false;
  if (hasAnyOf_ && std::none_of(anyOf_.begin(), anyOf_.end(),
                                [&](const Node* node) { return node->matches(value, next); })) {
    return false;
  }
  if (hasOneOf_) {
    int matched = 0;
    for (const Node* node : oneOf_) {
      if (node->matches(value, next) && ++matched > 1) break;
    }
    if (matched != 1) return false;
  }
  return !(if_ && if_->matches(value, next) && then_ && !then_->matches(value, next));
}

// Kept out of `matches`, so that matching a scalar costs no stack for the
// tests of arrays.
[[gnu::noinline]] bool Node::matchesArray(const JsonArray& items, int depth) const {
  if (hasMinItems_ && static_cast<std::int64_t>(items.size()) < minItems_) return false;
  if (uniqueItems_ && !unique(items)) return false;
  if (items_) {
    for (const Json& item : items) {
      if (!items_->matches(item, depth)) return false;
    }
  }
  return true;
}

bool Node::matches(const Json& value, int depth) const {
  // A node that is only a resolved reference is its target one level
  // deeper.
  if (onlyReference_) return depth <= kMaxDepth && matchesDefinition(*ref_, value, depth + 1);
  if (depth > kMaxDepth) return false;
  if (type_ != Type::None && value.kind() != typeKind_) {
    if (type_ == Type::Unsupported) throwUnsupportedType();
    return false;
  }
  // Const, enum, reference, allOf, anyOf, oneOf and if/then, in this order.
  if (hasCombined_ && !matchesCombined(value, depth)) return false;

  const int next = depth + 1;
  switch (value.kind()) {
    case JsonKind::String:
      return !hasStringTests_ || matchesString(value.asString());
    case JsonKind::Int: {
      const std::int64_t i = value.asInt();
      return !(hasMinimum_ && i < minimum_) && !(hasMaximum_ && i > maximum_);
    }
    case JsonKind::Array:
      return matchesArray(value.asArray(), next);
    case JsonKind::Object:
      return objectTests_ == ObjectTests::None || matchesObject(value.asObject(), next);
    default:
      return true;
  }
}

Schema::Schema(const Json& document) {
  const Json* defs = document.isObject() ? document.find("$defs") : nullptr;
  if (!defs || !defs->isObject()) return;
  NodeCompiler compiler(*this);
  for (const auto& [name, definition] : defs->asObject()) {
    if (definition.isObject()) definitions_.emplace(name, compiler.compile(definition));
  }
  compiler.resolveReferences();
}

Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;
Schema::~Schema() = default;

const Node* Schema::node(std::string_view name) const {
  auto found = definitions_.find(name);
  return found == definitions_.end() ? nullptr : found->second;
}

void Schema::validate(std::string_view definition, const Json& value) const {
  const Node* root = node(definition);
  if (!root || !root->matches(value, 0)) throw FormatError(std::string(kValidationFailed));
}

void Schema::validate(std::string_view definition, const Json& value, MatchMemo& memo) const {
  const MemoInUse inUse(memo);
  validate(definition, value);
}

bool MatchMemo::knows(const Node* definition, const Json& value, int depth) const {
  if (slots_.empty()) return false;
  const Key key{value.identity(), definition, depth};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = slotFor(key, mask);; at = (at + 1) & mask) {
    if (slots_[at] == key) return true;
    if (slots_[at].identity == nullptr) return false;
  }
}

void MatchMemo::learn(const Node* definition, const Json& value, int depth) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const Key key{value.identity(), definition, depth};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = slotFor(key, mask);; at = (at + 1) & mask) {
    if (slots_[at] == key) return;
    if (slots_[at].identity == nullptr) {
      slots_[at] = key;
      ++count_;
      held_.push_back(value);
      return;
    }
  }
}

void MatchMemo::learnMembers(const Node* definition, const JsonObject& members, int depth) {
  for (const auto& [name, value] : members)
    if (value.isObject()) learn(definition, value, depth);
}

std::size_t MatchMemo::slotFor(const Key& key, std::size_t mask) noexcept {
  auto code = reinterpret_cast<std::uintptr_t>(key.identity);
  code ^= reinterpret_cast<std::uintptr_t>(key.definition) * 0x9E3779B97F4A7C15ull;
  code ^= static_cast<std::uintptr_t>(key.depth);
  code *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(code ^ (code >> 29)) & mask;
}

void MatchMemo::grow() {
  std::vector<Key> old = std::move(slots_);
  slots_.assign(old.empty() ? 256 : old.size() * 2, Key{});
  const std::size_t mask = slots_.size() - 1;
  for (const Key& key : old) {
    if (key.identity == nullptr) continue;
    std::size_t at = slotFor(key, mask);
    while (slots_[at].identity != nullptr)
      at = (at + 1) & mask;
    slots_[at] = key;
  }
}

const Schema& embeddedSchema() {
  // Compiled once per process; the nodes never change afterwards, so every
  // worker reads the same schema without locks.
  static const Schema schema(json_reader::parse(embeddedSchemaText()));
  return schema;
}

const Node* node(std::string_view name) { return embeddedSchema().node(name); }

void validateContract(std::string_view definition, const Json& value) {
  embeddedSchema().validate(definition, value);
}

void validateContract(std::string_view definition, const Json& value, MatchMemo& memo) {
  embeddedSchema().validate(definition, value, memo);
}

}  // namespace vardle::contract_schema
