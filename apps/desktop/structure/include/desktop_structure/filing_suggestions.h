#pragma once

// Where a document probably belongs: the projects and topics its content
// points to, weighed, and the list of places the user filed to last.
//
// Pure functions; any thread. The home screen gathers the inputs from the
// vault graph and keeps the recent places in the device preferences.

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"

namespace qavro::filing_suggestions {

// Weight of a directly referenced project or topic, and of the parent
// document's filing; a referenced document's filing weighs 1.
inline constexpr int kDirectWeight = 3;
inline constexpr int kReferencedFilingWeight = 1;
inline constexpr std::size_t kMaxSuggestions = 3;
inline constexpr std::size_t kMaxRecentPlaces = 8;

// What the caller knows of an object: its summary's kind and filing.
struct ObjectInfo {
  std::string kind;
  std::vector<std::string> projects;
  std::vector<std::string> topics;
};

// The ids a document state points to, each once, in order of first
// appearance: reference runs' `targetId`s of every block in
// data.blocksById, then `targetId`s of data.relations. Entries of other
// shapes are skipped; a state without `data` yields none.
std::vector<std::string> referenceTargets(const vardle::Json& state);

struct SuggestionInputs {
  const std::unordered_set<std::string>* entities = nullptr;  // every project and topic
  std::function<std::optional<ObjectInfo>(const std::string& id)> info;
  const std::unordered_set<std::string>* current = nullptr;  // the document's filing; never suggested
  std::function<std::string(const std::string& id)> name;
  std::optional<std::string> parent;
  const std::vector<std::string>* references = nullptr;
};

// At most three entity ids, heaviest first, equal weights by lower-cased
// name (code unit order).
std::vector<std::string> filingSuggestions(const SuggestionInputs& inputs);

// `id` followed by `places` without it, at most eight.
std::vector<std::string> withRecentPlace(const std::vector<std::string>& places, const std::string& id);

}  // namespace qavro::filing_suggestions
