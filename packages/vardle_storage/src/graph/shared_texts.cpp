#include "graph/shared_texts.h"

#include <utility>

namespace vardle::shared_texts {
namespace {

const Json* textMember(const Json& value, std::string_view key) {
  return value.isObject() ? value.find(key) : nullptr;
}

// Puts `source` in place of `*value` when the two are equal texts held
// apart.
void takeEqualText(Json* value, const Json& source) {
  if (value != nullptr && value->isString() && !value->sameRep(source) && *value == source) *value = source;
}

}  // namespace

const Json* SharedTexts::known(const Json& text) {
  if (!text.isString()) return nullptr;
  return &*texts_.insert(text).first;
}

// Whether a value of the revision differs from the remembered one of its
// text; remembers the values met first.
bool SharedTexts::needsSharing(const Json& revision) {
  bool differs = false;
  const auto check = [&](const Json* value) {
    if (value == nullptr) return;
    const Json* remembered = known(*value);
    differs = differs || (remembered != nullptr && !remembered->sameRep(*value));
  };
  check(textMember(revision, "revisionHash"));
  check(textMember(revision, "objectId"));
  if (const Json* parents = textMember(revision, "parents"); parents != nullptr && parents->isArray())
    for (const Json& parent : parents->asArray())
      check(&parent);
  const Json* payload = textMember(revision, "payload");
  check(payload != nullptr ? textMember(*payload, "baseRevisionHash") : nullptr);
  const Json* header = payload != nullptr ? textMember(*payload, "headerSet") : nullptr;
  const Json* updated = header != nullptr ? textMember(*header, "updatedAt") : nullptr;
  const Json* authored = textMember(revision, "authoredAt");
  if (updated != nullptr && authored != nullptr && updated->isString() && !updated->sameRep(*authored) &&
      *updated == *authored)
    differs = true;
  return differs;
}

void SharedTexts::shareRevision(Json& revision) {
  JsonObject& record = revision.mutableObject();
  for (const std::string_view key : {"revisionHash", "objectId"})
    if (Json* value = record.findMutable(key); value != nullptr && value->isString())
      takeEqualText(value, *known(*value));
  if (Json* parents = record.findMutable("parents"); parents != nullptr && parents->isArray()) {
    bool differs = false;
    for (const Json& parent : parents->asArray())
      differs = differs || (parent.isString() && !known(parent)->sameRep(parent));
    if (differs)
      for (Json& parent : parents->mutableArray())
        if (parent.isString()) takeEqualText(&parent, *known(parent));
  }
  Json* payload = record.findMutable("payload");
  if (payload == nullptr || !payload->isObject()) return;
  const Json* base = textMember(*payload, "baseRevisionHash");
  if (base != nullptr && base->isString() && !known(*base)->sameRep(*base))
    takeEqualText(payload->mutableObject().findMutable("baseRevisionHash"), *known(*base));
  const Json* authored = record.find("authoredAt");
  const Json* header = textMember(*payload, "headerSet");
  const Json* updated = header != nullptr ? textMember(*header, "updatedAt") : nullptr;
  if (authored == nullptr || updated == nullptr || !updated->isString() || updated->sameRep(*authored) ||
      *updated != *authored)
    return;
  const Json time = *authored;
  takeEqualText(payload->mutableObject().findMutable("headerSet")->mutableObject().findMutable("updatedAt"),
                time);
}

void SharedTexts::share(Json& tx) {
  const Json* revisions = textMember(tx, "revisions");
  if (revisions == nullptr || !revisions->isArray()) return;
  bool any = false;
  for (const Json& revision : revisions->asArray())
    any = needsSharing(revision) || any;
  if (!any) return;
  // The list is taken out while it changes, so that the transaction's own
  // copy does not hold its records twice.
  JsonObject& fields = tx.mutableObject();
  Json list = std::move(*fields.findMutable("revisions"));
  for (Json& revision : list.mutableArray())
    if (revision.isObject() && needsSharing(revision)) shareRevision(revision);
  fields.set("revisions", std::move(list));
}

}  // namespace vardle::shared_texts
