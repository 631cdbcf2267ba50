#pragma once

// Listing records of object states.
//
// An `ObjectSummary` is the small, flat record that lists, trees, the task and
// reminder views and the inspector read instead of a whole aggregate state.
// Summaries travel from the vault worker to the interface side in a compact
// positional list (`toCompact` / `fromCompact`) because a vault sends one per
// object in bulk.
//
// An `OwnerSummary` is what the owner index keeps per revision: the hashed
// block ids of a live document, or the parent of a live topic.
//
// Both are pure functions of one aggregate state and never touch the vault.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle {

struct ObjectSummary {
  // (relation kind, target id)
  using Relation = std::pair<std::string, std::string>;

  std::string kind;
  bool deleted = false;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::optional<std::string> name;
  std::optional<std::string> parent;
  bool unfiled = false;
  std::vector<Relation> relations;
  std::optional<std::string> project;
  std::optional<std::string> date;  // yyyy-MM-dd
  std::vector<std::string> projects;
  std::optional<std::string> type;
  Json when;  // meeting.when as stored, null when absent
  std::optional<std::string> updated;
  std::optional<std::string> parentEntity;
  std::vector<std::string> topics;
  bool pinned = false;
  std::optional<std::string> status;  // null stands for "active"
  std::optional<std::string> due;
  std::optional<std::string> color;
  std::optional<std::string> icon;

  // Summary of an aggregate state that passed validation. A `kind` that is
  // not a string and document members of the wrong type (`title`, `tags`,
  // `primaryProjectId`, `projectIds`, `topicIds`, `documentType`, `meeting`,
  // `meeting.when`, `relations`) throw TypeError; `name`,
  // `parentDocumentId`, relation entries, `colorToken` and `iconId` are
  // skipped when they do not fit.
  static ObjectSummary of(const Json& state);

  // Object with all 21 keys in field order; nulls and false flags included.
  Json toJson() const;

  // Positional list of 1 to 21 values with trailing defaults trimmed.
  Json toCompact() const;
  // Inverse of `toCompact`; a slot of the wrong type throws TypeError.
  static ObjectSummary fromCompact(const Json& compact);

  friend bool operator==(const ObjectSummary&, const ObjectSummary&) = default;
};

struct OwnerSummary {
  // For a live document, the id hash of every key of data.blocksById in the
  // map's order; nullopt for every other state.
  std::optional<std::vector<std::int64_t>> blockHashes;
  bool isTopic = false;                      // a live topic
  std::optional<std::string> parentTopicId;  // of a live topic

  // Throws TypeError when a live state's `data` is not an object, a live
  // document's `blocksById` is not an object or a live topic's
  // `parentTopicId` is neither a string nor null.
  static OwnerSummary of(const Json& state);

  friend bool operator==(const OwnerSummary&, const OwnerSummary&) = default;
};

// Hash of an id for the owner index: 64-bit FNV-1a over the id's UTF-16 code
// units, cut to 60 bits so that it is always a non-negative integer.
std::int64_t ownerIdHash(std::string_view id) noexcept;

// The calling thread's copy of a word from the table of repeated short
// strings (kinds, document types, colour tokens, icon ids). The table grows
// for the thread's life and is never cleared; the reference stays valid
// until the thread ends.
const std::string& internedWord(std::string_view word);

}  // namespace vardle
