#include "graph/shared_texts.h"

#include <cstring>
#include <utility>

#include "vardle_storage/graph/text_key_table.h"

namespace vardle::shared_texts {
namespace {

const Json* textMember(const Json& value, std::string_view key) {
  return value.isObject() ? value.find(key) : nullptr;
}

}  // namespace

const Json* SharedTexts::TextTable::insert(const Json& value) {
  return insert(value, textHash(value.asString()));
}

void SharedTexts::TextTable::prefetchSlot(std::uint64_t hash) const noexcept {
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void SharedTexts::TextTable::prefetchText(std::uint64_t hash) const noexcept {
  if (slots_.empty()) return;
  const Slot& slot = slots_[hash & (slots_.size() - 1)];
  if (slot.value != nullptr && slot.hash == hash) __builtin_prefetch(slot.bytes);
}

const Json* SharedTexts::TextTable::insert(const Json& value, std::uint64_t hash) {
  const std::string& text = value.asString();
  if ((values_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.value == nullptr) {
      const Json& kept = values_.emplace_back(value);
      const std::string& keptText = kept.asString();
      slot = Slot{hash, keptText.data(), keptText.size(), &kept};
      return &kept;
    }
    if (slot.hash == hash && slot.size == text.size() &&
        std::memcmp(slot.bytes, text.data(), text.size()) == 0)
      return slot.value;
  }
}

void SharedTexts::TextTable::reserve(std::size_t texts) {
  std::size_t size = slots_.empty() ? 1024 : slots_.size();
  while (size < texts * 2)
    size *= 2;
  if (size > slots_.size()) grow(size);
}

void SharedTexts::TextTable::grow(std::size_t size) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size != 0 ? size : old.empty() ? 1024 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.value == nullptr) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].value != nullptr)
      at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

const Json* SharedTexts::known(const Json& text) {
  if (!text.isString()) return nullptr;
  return texts_.insert(text);
}

void SharedTexts::textHashesOf(const dense_record::RecordOutline& outline,
                               std::vector<std::uint64_t>& hashes) {
  const auto add = [&hashes](const Json& text) {
    if (text.isString()) hashes.push_back(textHash(text.asString()));
  };
  for (const dense_record::RecordOutline::Revision& revision : outline.revisions) {
    add(revision.revisionHash);
    add(revision.objectId);
    if (revision.parents.isArray())
      for (const Json& parent : revision.parents.asArray())
        add(parent);
  }
}

void SharedTexts::prepare(const dense_record::RecordOutline& outline, Prepared& prepared) {
  prepared.hashes.clear();
  textHashesOf(outline, prepared.hashes);
  // Each looked-up text, and each revision's base, may be replaced.
  prepared.replaced.reserve(prepared.replaced.size() + prepared.hashes.size() + outline.revisions.size());
}

const Json* SharedTexts::knownFetched(const Json& text, std::uint64_t hash) {
  if (!text.isString()) return nullptr;
  return texts_.insert(text, hash);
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

void SharedTexts::share(dense_record::RecordOutline& outline, Prepared* prepared) {
  // The texts' places are fetched for all revisions before the first is
  // looked up, and then the remembered texts in the places that match:
  // the record's lookups wait for memory together rather than each in turn.
  if (prepared == nullptr) {
    hashes_.clear();
    textHashesOf(outline, hashes_);
  }
  const std::vector<std::uint64_t>& hashes = prepared != nullptr ? prepared->hashes : hashes_;
  for (const std::uint64_t hash : hashes)
    texts_.prefetchSlot(hash);
  for (const std::uint64_t hash : hashes)
    texts_.prefetchText(hash);
  const auto replace = [prepared](Json& value, const Json& remembered) {
    if (prepared != nullptr) prepared->replaced.push_back(std::move(value));
    value = remembered;
  };
  // The hashes go with the texts in the order textHashesOf met them.
  std::size_t next = 0;
  const auto nextKnown = [&](const Json& text) {
    return text.isString() && next < hashes.size() ? knownFetched(text, hashes[next++]) : nullptr;
  };
  const auto take = [&](Json& value) {
    const Json* found = nextKnown(value);
    if (found != nullptr && !found->sameRep(value)) replace(value, *found);
  };
  for (dense_record::RecordOutline::Revision& revision : outline.revisions) {
    take(revision.revisionHash);
    take(revision.objectId);
    // A delta's base is its parent's very text in the record: the value
    // remembered for the parent is the base's, without looking it up again.
    const Json* base = nullptr;
    if (revision.parents.isArray())
      for (std::size_t i = 0; i < revision.parents.size(); ++i) {
        const Json& parent = revision.parents.asArray()[i];
        const Json* found = nextKnown(parent);
        if (base == nullptr && found != nullptr && parent.sameRep(revision.baseRevisionHash)) base = found;
        if (found != nullptr && !found->sameRep(parent)) replace(revision.parents.mutableArray()[i], *found);
      }
    // A base that is none of the parents' texts has no hash among them: it
    // is looked up by its own.
    if (base == nullptr) base = known(revision.baseRevisionHash);
    if (base != nullptr && !base->sameRep(revision.baseRevisionHash))
      replace(revision.baseRevisionHash, *base);
  }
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
