#include "vardle_domain/json.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace vardle {
namespace {

struct StringRep final : json_detail::Rep {
  explicit StringRep(std::string text) : value(std::move(text)) {}
  std::string value;
};

struct ArrayRep final : json_detail::Rep {
  explicit ArrayRep(JsonArray items) : value(std::move(items)) {}
  JsonArray value;
};

struct ObjectRep final : json_detail::Rep {
  explicit ObjectRep(JsonObject members) : value(std::move(members)) {}
  JsonObject value;
};

[[noreturn]] void wrongKind(JsonKind expected, JsonKind actual) {
  std::string message = "Expected JSON ";
  message += jsonKindName(expected);
  message += ", found ";
  message += jsonKindName(actual);
  throw TypeError(message);
}

std::size_t hashKey(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

}  // namespace

std::string_view jsonKindName(JsonKind kind) noexcept {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return "boolean";
    case JsonKind::Int: return "integer";
    case JsonKind::Double: return "number";
    case JsonKind::String: return "string";
    case JsonKind::Array: return "array";
    case JsonKind::Object: return "object";
  }
  return "value";
}

// ---------------------------------------------------------------- Json

Json::Json(const char* text) : Json(std::string(text)) {}
Json::Json(std::string_view text) : Json(std::string(text)) {}
Json::Json(std::string text) : kind_(JsonKind::String) { scalar_.rep = new StringRep(std::move(text)); }
Json::Json(JsonArray items) : kind_(JsonKind::Array) { scalar_.rep = new ArrayRep(std::move(items)); }
Json::Json(JsonObject members) : kind_(JsonKind::Object) { scalar_.rep = new ObjectRep(std::move(members)); }

Json::Json(const Json& other) noexcept : scalar_(other.scalar_), kind_(other.kind_) { retain(); }

Json::Json(Json&& other) noexcept : scalar_(other.scalar_), kind_(other.kind_) {
  other.kind_ = JsonKind::Null;
  other.scalar_.i = 0;
}

Json& Json::operator=(const Json& other) noexcept {
  if (this != &other) {
    other.retain();
    release();
    scalar_ = other.scalar_;
    kind_ = other.kind_;
  }
  return *this;
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    release();
    scalar_ = other.scalar_;
    kind_ = other.kind_;
    other.kind_ = JsonKind::Null;
    other.scalar_.i = 0;
  }
  return *this;
}

Json::~Json() { release(); }

void Json::retain() const noexcept {
  if (kind_ >= JsonKind::String) scalar_.rep->refs.fetch_add(1, std::memory_order_relaxed);
}

void Json::release() noexcept {
  if (kind_ >= JsonKind::String) {
    if (scalar_.rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete scalar_.rep;
    kind_ = JsonKind::Null;
    scalar_.i = 0;
  }
}

Json Json::array(std::initializer_list<Json> items) { return Json(JsonArray(items)); }

Json Json::object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  return Json(JsonObject(members));
}

bool Json::asBool() const {
  if (kind_ != JsonKind::Bool) wrongKind(JsonKind::Bool, kind_);
  return scalar_.b;
}

std::int64_t Json::asInt() const {
  if (kind_ != JsonKind::Int) wrongKind(JsonKind::Int, kind_);
  return scalar_.i;
}

double Json::asDouble() const {
  if (kind_ != JsonKind::Double) wrongKind(JsonKind::Double, kind_);
  return scalar_.d;
}

double Json::asNumber() const {
  if (kind_ == JsonKind::Int) return static_cast<double>(scalar_.i);
  if (kind_ != JsonKind::Double) wrongKind(JsonKind::Double, kind_);
  return scalar_.d;
}

const std::string& Json::asString() const {
  if (kind_ != JsonKind::String) wrongKind(JsonKind::String, kind_);
  return static_cast<const StringRep*>(scalar_.rep)->value;
}

const JsonArray& Json::asArray() const {
  if (kind_ != JsonKind::Array) wrongKind(JsonKind::Array, kind_);
  return static_cast<const ArrayRep*>(scalar_.rep)->value;
}

const JsonObject& Json::asObject() const {
  if (kind_ != JsonKind::Object) wrongKind(JsonKind::Object, kind_);
  return static_cast<const ObjectRep*>(scalar_.rep)->value;
}

std::string& Json::mutableString() {
  if (kind_ != JsonKind::String) wrongKind(JsonKind::String, kind_);
  if (scalar_.rep->refs.load(std::memory_order_acquire) != 1) *this = Json(asString());
  return static_cast<StringRep*>(scalar_.rep)->value;
}

JsonArray& Json::mutableArray() {
  if (kind_ != JsonKind::Array) wrongKind(JsonKind::Array, kind_);
  if (scalar_.rep->refs.load(std::memory_order_acquire) != 1) *this = Json(asArray());
  return static_cast<ArrayRep*>(scalar_.rep)->value;
}

JsonObject& Json::mutableObject() {
  if (kind_ != JsonKind::Object) wrongKind(JsonKind::Object, kind_);
  if (scalar_.rep->refs.load(std::memory_order_acquire) != 1) *this = Json(asObject());
  return static_cast<ObjectRep*>(scalar_.rep)->value;
}

const Json* Json::find(std::string_view key) const { return asObject().find(key); }

const Json& Json::operator[](std::string_view key) const { return asObject().get(key); }

const Json& Json::operator[](std::size_t index) const {
  const JsonArray& items = asArray();
  if (index >= items.size()) throw ArgumentError("JSON array index out of range");
  return items[index];
}

std::size_t Json::size() const noexcept {
  switch (kind_) {
    case JsonKind::String: return static_cast<const StringRep*>(scalar_.rep)->value.size();
    case JsonKind::Array: return static_cast<const ArrayRep*>(scalar_.rep)->value.size();
    case JsonKind::Object: return static_cast<const ObjectRep*>(scalar_.rep)->value.size();
    default: return 0;
  }
}

const void* Json::identity() const noexcept { return kind_ >= JsonKind::String ? scalar_.rep : nullptr; }

bool Json::sameRep(const Json& other) const noexcept {
  return kind_ >= JsonKind::String && kind_ == other.kind_ && scalar_.rep == other.scalar_.rep;
}

bool operator==(const Json& a, const Json& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonKind::Null: return true;
    case JsonKind::Bool: return a.scalar_.b == b.scalar_.b;
    case JsonKind::Int: return a.scalar_.i == b.scalar_.i;
    case JsonKind::Double: return a.scalar_.d == b.scalar_.d;
    case JsonKind::String:
    case JsonKind::Array:
    case JsonKind::Object:
      if (a.scalar_.rep == b.scalar_.rep) return true;
      if (a.kind_ == JsonKind::String) return a.asString() == b.asString();
      if (a.kind_ == JsonKind::Array) return a.asArray() == b.asArray();
      return a.asObject() == b.asObject();
  }
  return false;
}

std::string Json::dump() const { return json_text::compact(*this); }

const Json& Json::null() noexcept {
  static const Json instance;
  return instance;
}

// ---------------------------------------------------------------- JsonObject

JsonObject::JsonObject(std::initializer_list<std::pair<std::string_view, Json>> members) {
  reserve(members.size());
  for (const auto& [key, value] : members) set(key, value);
}

JsonObject::JsonObject(const JsonObject& other) : members_(other.members_), slots_(other.slots_) {}

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) {
    members_ = other.members_;
    slots_ = other.slots_;
  }
  return *this;
}

std::ptrdiff_t JsonObject::position(std::string_view key) const noexcept {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots_[slot];
    if (entry == 0) return -1;
    if (members_[entry - 1].first == key) return static_cast<std::ptrdiff_t>(entry - 1);
  }
}

void JsonObject::indexMember(std::size_t position) {
  if (slots_.empty()) {
    if (members_.size() > kIndexThreshold) rebuildIndex();
    return;
  }
  if ((members_.size() * 2) > slots_.size()) {
    rebuildIndex();
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashKey(members_[position].first) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

void JsonObject::rebuildIndex() {
  slots_.clear();
  if (members_.size() <= kIndexThreshold) return;
  slots_.assign(std::bit_ceil(members_.size() * 2 + 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    std::size_t slot = hashKey(members_[i].first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

const Json* JsonObject::find(std::string_view key) const noexcept {
  const std::ptrdiff_t at = position(key);
  return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].second;
}

Json* JsonObject::findMutable(std::string_view key) noexcept {
  const std::ptrdiff_t at = position(key);
  return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].second;
}

const Json& JsonObject::get(std::string_view key) const noexcept {
  const Json* found = find(key);
  return found ? *found : Json::null();
}

void JsonObject::set(std::string_view key, Json value) {
  if (Json* existing = findMutable(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::string(key), std::move(value));
  indexMember(members_.size() - 1);
}

void JsonObject::set(std::string&& key, Json value) {
  if (Json* existing = findMutable(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
  indexMember(members_.size() - 1);
}

bool JsonObject::insertNew(std::string&& key, Json&& value) {
  if (position(key) >= 0) return false;
  members_.emplace_back(std::move(key), std::move(value));
  indexMember(members_.size() - 1);
  return true;
}

bool JsonObject::erase(std::string_view key) {
  const std::ptrdiff_t at = position(key);
  if (at < 0) return false;
  members_.erase(members_.begin() + at);
  rebuildIndex();
  return true;
}

void JsonObject::reserve(std::size_t count) { members_.reserve(count); }

void JsonObject::clear() noexcept {
  members_.clear();
  slots_.clear();
}

bool operator==(const JsonObject& a, const JsonObject& b) noexcept {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Json* other = b.find(key);
    if (!other || !(*other == value)) return false;
  }
  return true;
}

}  // namespace vardle
