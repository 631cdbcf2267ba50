#pragma once

// The contract validator: a small, strict subset of JSON Schema draft 2020-12
// that answers only yes or no.
//
// A `Schema` compiles a schema document (an object with "$defs") into
// immutable nodes once; every "$ref" is resolved while compiling, so matching
// never writes shared state and one compiled schema may be used from many
// threads at once. The process keeps one compiled form of the embedded
// contract schema for `validateContract` and `node`.
//
// Understood keywords: type, const, enum, $ref, allOf, anyOf, oneOf, if/then,
// pattern, format ("uuid", "date", "date-time"), minimum, maximum, minItems,
// uniqueItems, items, required, properties, additionalProperties,
// propertyNames. Everything else in a schema object is ignored.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::contract_schema {

class Schema;
class MatchMemo;
struct CompiledPattern;

// Schemas applied deeper than this count as a mismatch.
inline constexpr int kMaxDepth = 128;

// One compiled schema object.
class alignas(64) Node {
 public:
  // Whether the value matches; `depth` is 0 at the top. Throws StateError
  // "Unsupported schema type" / "Unsupported schema format" for a type or
  // format outside the supported sets, and the canonical writer's
  // FormatError when const, enum or uniqueItems meet a value that canonical
  // JSON cannot express.
  bool matches(const Json& value, int depth) const;

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

 private:
  friend class Schema;
  friend class NodeCompiler;
  Node();

  bool matchesCombined(const Json& value, int depth) const;
  bool inEnum(const Json& value) const;
  bool matchesString(std::string_view text) const;
  bool matchesName(const std::string& name, int depth) const;
  bool matchesArray(const JsonArray& items, int depth) const;
  bool matchesObject(const JsonObject& object, int depth) const;
  bool matchesObjectInOrder(const JsonObject& object, int depth) const;
  bool matchesMember(int property, const std::string& name, const Json& value, int depth) const;
  bool matchesAllOf(const Json& value, int depth) const;
  int findProperty(std::string_view name, std::size_t hint) const noexcept;

  enum class Type : std::uint8_t { None, Null, Boolean, Integer, String, Array, Object, Unsupported };
  enum class Format : std::uint8_t { None, Uuid, Date, DateTime, Unsupported };
  enum class Ref : std::uint8_t { None, Resolved, Broken };
  enum class Pattern : std::uint8_t { None, LowerUuid, Digest, EndsWithZ, Regex };
  enum class ObjectTests : std::uint8_t { None, OneProperty, Indexed, InOrder };

  // What a match reads comes first, so that a node costs one or two cache
  // lines: the flags and the most used links, then the member tests, then
  // the combinators; the rest is read only by nodes that use it.
  Type type_ = Type::None;
  JsonKind typeKind_ = JsonKind::Null;  // the kind that type_ admits
  bool hasCombined_ = false;            // any of const, enum, $ref, allOf, anyOf, oneOf, if
  bool onlyReference_ = false;          // a resolved "$ref" and no other test
  bool hasStringTests_ = false;         // a pattern or a format
  ObjectTests objectTests_ = ObjectTests::None;
  Pattern pattern_ = Pattern::None;
  Format format_ = Format::None;
  Ref refState_ = Ref::None;
  bool hasConst_ = false;
  bool hasEnum_ = false;
  bool hasMinimum_ = false;
  bool hasMaximum_ = false;
  bool hasMinItems_ = false;
  bool uniqueItems_ = false;
  bool closed_ = false;
  bool onlyStringTests_ = false;  // the node tests nothing but a string's type, pattern and format
  bool hasAllOf_ = false;
  bool hasAnyOf_ = false;
  bool hasOneOf_ = false;
  bool hasAllOfConditions_ = false;
  bool hasRequiredElsewhere_ = false;
  const Node* ref_ = nullptr;
  const Node* items_ = nullptr;
  // Required names as bits of their positions in properties_ (when there
  // are at most 64 properties), and those that name no property.
  std::uint64_t requiredMask_ = 0;
  std::uint32_t requiredCount_ = 0;  // distinct properties in requiredMask_
  const Node* additional_ = nullptr;

  // Sorted by name in canonical key order, so that the members of an object
  // in canonical order meet them in turn; which property a member has does
  // not depend on this order, and members are still tested in their own.
  std::vector<std::pair<std::string, const Node*>> properties_;
  // Open addressing over positions in properties_ plus one (0: free), by a
  // hash of the name, when there are more than a few properties.
  std::vector<std::uint8_t> propertySlots_;
  // Objects tested member by member (ObjectTests::Indexed): per position in
  // properties_ plus one (0 before the first member), the position of the
  // property the next member had when an object last missed the guess;
  // at first the next one in canonical order. Records written in another
  // member order than the canonical one (as the writer commits them) keep
  // theirs from one object to the next, so the guess hits. Only a guess,
  // checked before it is used; any thread may update it.
  std::unique_ptr<std::atomic<std::uint8_t>[]> nextProperty_;
  const Node* propertyNames_ = nullptr;

  std::vector<const Node*> allOf_;
  // Per element of allOf_: when the element is nothing but "if one member
  // equals a string constant (or is absent), then ...", that member's name,
  // the constant and the then-schema, so that the member is looked up once
  // for all such elements; an empty `then` for any other element.
  struct MemberCondition {
    std::string_view member;
    std::string_view equals;
    const Node* then = nullptr;
  };
  std::vector<MemberCondition> allOfConditions_;
  const Node* if_ = nullptr;
  const Node* then_ = nullptr;

  std::vector<const Node*> anyOf_;
  std::vector<const Node*> oneOf_;
  std::vector<std::string> requiredElsewhere_;
  std::vector<std::string> required_;
  Json constValue_;
  std::vector<std::string> enumStrings_;
  std::vector<std::string> enumTexts_;  // canonical text of each non-string member
  std::int64_t minimum_ = 0;
  std::int64_t maximum_ = 0;
  std::int64_t minItems_ = 0;
  std::shared_ptr<const CompiledPattern> regex_;
  std::string refText_;
};

// A compiled schema document. Compiling fails with StateError when the
// document has a fault that makes a schema object meaningless: a "type" that
// is not a string, an "allOf"/"anyOf"/"oneOf" element that is not an object,
// a "required" element that is not a string, or a pattern the regular
// expression engine refuses.
class Schema {
 public:
  explicit Schema(const Json& document);
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  Schema(Schema&&) noexcept;
  Schema& operator=(Schema&&) noexcept;
  ~Schema();

  // The compiled node of a definition of "$defs", or nullptr when the name
  // has no definition object.
  const Node* node(std::string_view name) const;

  // Throws FormatError "Vault schema validation failed" unless the named
  // definition exists and the value matches it at depth 0.
  void validate(std::string_view definition, const Json& value) const;
  // The same, with `memo` consulted and taught while this call matches.
  void validate(std::string_view definition, const Json& value, MatchMemo& memo) const;

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, const Node*, NameHash, std::equal_to<>> definitions_;
  friend class NodeCompiler;
};

// Objects found to match a referenced definition ("$ref"), so that a series
// of values that share most of their members is matched member by member only
// once: the states along one object's history share every block that a
// change left alone. A value is known by its identity together with the
// definition and the depth it was matched at (a match depends on nothing
// else), and only matches are remembered. The memo holds every value it
// knows, so no identity is reused for another value while it lives; shared
// values are never changed in place.
// Threads: one memo is used by one thread at a time.
class MatchMemo {
 public:
  MatchMemo() = default;
  MatchMemo(const MatchMemo&) = delete;
  MatchMemo& operator=(const MatchMemo&) = delete;

  bool knows(const Node* definition, const Json& value, int depth) const;
  void learn(const Node* definition, const Json& value, int depth);
  // Teaches the memo, as `learn` does one by one, that every object among
  // the member values of `members` matches `definition` at `depth`, without
  // matching any: for values the caller knows to match there (the blocks of
  // a state that passed validation, where the contract necessarily applied
  // that definition to each at that depth), so that a later validation that
  // shares them does not match them again. Members that are not objects are
  // skipped, as the memo is asked only about objects. A value taught that
  // does not match would pass wherever it is met: the caller vouches.
  void learnMembers(const Node* definition, const JsonObject& members, int depth);

 private:
  // Open addressing over a power-of-two table: a validation asks for every
  // referenced object it meets, so a miss must cost next to nothing.
  struct Key {
    const void* identity = nullptr;  // null for a free slot
    const Node* definition = nullptr;
    int depth = 0;
    bool operator==(const Key&) const = default;
  };
  static std::size_t slotFor(const Key& key, std::size_t mask) noexcept;
  void grow();

  std::vector<Key> slots_;
  std::size_t count_ = 0;
  std::vector<Json> held_;
};

// The compiled embedded contract schema, built at first use.
const Schema& embeddedSchema();

// A definition of the embedded schema, or nullptr when it has none.
const Node* node(std::string_view name);

// Throws FormatError "Vault schema validation failed" when the embedded
// schema has no such definition or the value does not match it.
void validateContract(std::string_view definition, const Json& value);
// The same, with `memo` consulted and taught.
void validateContract(std::string_view definition, const Json& value, MatchMemo& memo);

}  // namespace vardle::contract_schema
