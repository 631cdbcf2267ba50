#include "graph/shared_texts.h"

#include <utility>

namespace vardle::shared_texts {
namespace {

const Json* textMember(const Json& value, std::string_view key) {
  return value.isObject() ? value.find(key) : nullptr;
}

}  // namespace

const Json* SharedTexts::known(const Json& text) {
  if (!text.isString()) return nullptr;
  return &*texts_.insert(text).first;
}

// Remembers the revision's texts met first, and notes after `remembered`
// the remembered value of each (null where there is none): its hash, object
// id, parents and delta base, in that order. Returns whether a value of the
// revision differs from the remembered one of its text, or its update time
// could take its authoring time.
bool SharedTexts::needsSharing(const Json& revision, std::vector<const Json*>& remembered) {
  bool differs = false;
  const auto check = [&](const Json* value) {
    const Json* found = value != nullptr ? known(*value) : nullptr;
    remembered.push_back(found);
    differs = differs || (found != nullptr && !found->sameRep(*value));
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

// Puts the values `needsSharing` noted for the unchanged revision in place.
void SharedTexts::shareRevision(Json& revision, const Json* const* remembered) {
  // Equal texts held apart; `remembered` holds the text of the value.
  const auto take = [](Json* value, const Json* text) {
    if (value != nullptr && text != nullptr && !value->sameRep(*text)) *value = *text;
  };
  JsonObject& record = revision.mutableObject();
  take(record.findMutable("revisionHash"), *remembered++);
  take(record.findMutable("objectId"), *remembered++);
  if (Json* parents = record.findMutable("parents"); parents != nullptr && parents->isArray()) {
    const std::size_t count = parents->size();
    bool differs = false;
    for (std::size_t i = 0; i < count; ++i)
      differs = differs || (remembered[i] != nullptr && !remembered[i]->sameRep(parents->asArray()[i]));
    if (differs) {
      JsonArray& items = parents->mutableArray();
      for (std::size_t i = 0; i < count; ++i)
        take(&items[i], remembered[i]);
    }
    remembered += count;
  }
  Json* payload = record.findMutable("payload");
  if (payload == nullptr || !payload->isObject()) return;
  const Json* base = *remembered;
  if (const Json* own = textMember(*payload, "baseRevisionHash");
      own != nullptr && base != nullptr && !base->sameRep(*own))
    take(payload->mutableObject().findMutable("baseRevisionHash"), base);
  const Json* authored = record.find("authoredAt");
  const Json* header = textMember(*payload, "headerSet");
  const Json* updated = header != nullptr ? textMember(*header, "updatedAt") : nullptr;
  if (authored == nullptr || updated == nullptr || !updated->isString() || updated->sameRep(*authored) ||
      *updated != *authored)
    return;
  const Json time = *authored;
  take(payload->mutableObject().findMutable("headerSet")->mutableObject().findMutable("updatedAt"), &time);
}

void SharedTexts::share(Json& tx) {
  const Json* revisions = textMember(tx, "revisions");
  if (revisions == nullptr || !revisions->isArray()) return;
  // Each revision's remembered values start at its offset.
  remembered_.clear();
  offsets_.clear();
  bool any = false;
  for (const Json& revision : revisions->asArray()) {
    offsets_.push_back(remembered_.size());
    const bool differs = revision.isObject() && needsSharing(revision, remembered_);
    any = any || differs;
    if (!differs) offsets_.back() = kUnchanged;
  }
  if (!any) return;
  // The list is taken out while it changes, so that the transaction's own
  // copy does not hold its records twice.
  JsonObject& fields = tx.mutableObject();
  Json list = std::move(*fields.findMutable("revisions"));
  JsonArray& records = list.mutableArray();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (offsets_[i] != kUnchanged) shareRevision(records[i], remembered_.data() + offsets_[i]);
  fields.set("revisions", std::move(list));
}

}  // namespace vardle::shared_texts
