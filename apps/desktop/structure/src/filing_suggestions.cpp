/*
 * Ranks projects and topics under which a document could be filed. referenceTargets collects the
 * ids a document points at from its state; filingSuggestions turns referenced ids and the parent
 * document into weights, using callbacks for info and names, and returns the heaviest candidates.
 * withRecentPlace stands apart and maintains a most-recent-first list.
 */
#include "desktop_structure/filing_suggestions.h"

#include <algorithm>
#include <unordered_map>

#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"

namespace qavro::filing_suggestions {
namespace {

class Targets {
 public:
  // Absent and non-string ids are ignored; a repeated id keeps its first position.
  void add(const vardle::Json* id) {
    if (id && id->isString() && seen_.insert(id->asString()).second) ids_.push_back(id->asString());
  }
  std::vector<std::string> take() { return std::move(ids_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> ids_;
};

const vardle::Json* member(const vardle::Json& object, std::string_view key) {
  return object.isObject() ? object.find(key) : nullptr;
}

class Weights {
 public:
  explicit Weights(const SuggestionInputs& in) : in_(in) {}

  void add(const std::string& id, int weight) {
    // Ids in `current` are dropped, and so are ids outside `entities`, so with no entities set
    // nothing is suggested.
    if (in_.current && in_.current->contains(id)) return;
    if (!in_.entities || !in_.entities->contains(id)) return;
    auto [entry, fresh] = weight_.try_emplace(id, 0);
    if (fresh) order_.push_back(id);
    entry->second += weight;
  }

  void addFilingOf(const std::string& documentId, int weight) {
    auto info = in_.info ? in_.info(documentId) : std::nullopt;
    if (!info || info->kind != "document") return;
    // An id listed under both projects and topics counts once per document, while two documents
    // filed under it add the weight twice.
    std::unordered_set<std::string> once;
    for (const auto* list : {&info->projects, &info->topics}) {
      for (const auto& id : *list) {
        if (once.insert(id).second) add(id, weight);
      }
    }
  }

  // Heavier ids come first; equal weights fall back to the lower-cased name in UTF-16 order, and
  // equal names keep the order in which they were first added.
  std::vector<std::string> best() const {
    std::vector<std::pair<std::string, std::string>> named;  // (lower-cased name, id)
    for (const auto& id : order_)
      named.emplace_back(vardle::text::lowerCase(in_.name ? in_.name(id) : std::string()), id);
    std::stable_sort(named.begin(), named.end(), [this](const auto& a, const auto& b) {
      int wa = weight_.at(a.second);
      int wb = weight_.at(b.second);
      return wa != wb ? wa > wb : vardle::utf16::less(a.first, b.first);
    });
    std::vector<std::string> result;
    for (std::size_t i = 0; i < named.size() && i < kMaxSuggestions; ++i)
      result.push_back(named[i].second);
    return result;
  }

 private:
  const SuggestionInputs& in_;
  std::unordered_map<std::string, int> weight_;
  std::vector<std::string> order_;
};

}  // namespace

std::vector<std::string> referenceTargets(const vardle::Json& state) {
  Targets targets;
  const vardle::Json* data = member(state, "data");
  if (!data || !data->isObject()) return {};
  if (const vardle::Json* blocks = member(*data, "blocksById"); blocks && blocks->isObject()) {
    for (const auto& [blockId, block] : blocks->asObject()) {
      const vardle::Json* runs = member(block, "runs");
      if (!runs || !runs->isArray()) continue;
      for (const auto& run : runs->asArray()) {
        const vardle::Json* kind = member(run, "kind");
        if (kind && kind->isString() && kind->asString() == "reference") targets.add(member(run, "targetId"));
      }
    }
  }
  if (const vardle::Json* relations = member(*data, "relations"); relations && relations->isArray()) {
    for (const auto& relation : relations->asArray())
      targets.add(member(relation, "targetId"));
  }
  return targets.take();
}

std::vector<std::string> filingSuggestions(const SuggestionInputs& inputs) {
  Weights weights(inputs);
  if (inputs.references) {
    for (const auto& target : *inputs.references) {
      auto info = inputs.info ? inputs.info(target) : std::nullopt;
      if (!info) continue;
      // A referenced project or topic is itself the candidate; a referenced document only passes
      // on its own filing.
      if (info->kind == "project" || info->kind == "topic") {
        weights.add(target, kDirectWeight);
      } else {
        weights.addFilingOf(target, kReferencedFilingWeight);
      }
    }
  }
  if (inputs.parent) weights.addFilingOf(*inputs.parent, kDirectWeight);
  return weights.best();
}

// The given id moves to the front and its old entry is skipped, so [a, b, c] with b becomes [b, a,
// c], given room for three; entries past kMaxRecentPlaces fall off the end.
std::vector<std::string> withRecentPlace(const std::vector<std::string>& places, const std::string& id) {
  std::vector<std::string> result{id};
  for (const auto& place : places) {
    if (result.size() >= kMaxRecentPlaces) break;
    if (place != id) result.push_back(place);
  }
  return result;
}

}  // namespace qavro::filing_suggestions
