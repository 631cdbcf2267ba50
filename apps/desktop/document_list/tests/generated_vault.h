#pragma once

// A vault of projects, topics and filed documents written through the real
// writer and projected by the vault worker's projections, as the list sees
// it in the program. Used by the list's tests and by its preview program.

#include <memory>
#include <string>
#include <vector>

#include "desktop_i18n/date_time.h"
#include "desktop_state/projected_contents.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/graph_projections.h"
#include "projection_fixture.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::document_list::test {

using vardle::Json;
using vault_worker::test::ProjectionVault;
using vault_worker::test::withData;

// The clock of the list's tests and preview: 2 March 2024, 10:00 at UTC+1.
inline i18n::DateTime fixedNow() {
  const auto day = std::chrono::local_days(std::chrono::year(2024) / 3 / 2);
  return i18n::DateTime::local(i18n::LocalFields(day.time_since_epoch() + std::chrono::hours(10)),
                               std::chrono::hours(1));
}

class GeneratedVault {
 public:
  struct EntityShape {
    std::string kind;  // "project" or "topic"
    std::string name;
    std::optional<std::string> parent;  // an id of an earlier entity
    bool pinned = false;
    std::string status = "active";
    std::optional<std::string> due;
    std::optional<std::string> color;  // a colour token; none: no tint
    std::optional<std::string> icon;   // an icon id; none: the kind's icon
  };
  struct DocumentSpec {
    std::string title;
    std::vector<std::string> projects;  // the first is the primary project
    std::vector<std::string> topics;
    std::optional<std::string> parent;  // an id of an earlier document
    std::string updatedAt = "2024-03-01T10:00:00.000Z";
  };

  std::string entity(const EntityShape& shape) {
    Json state = vardle::testkit::aggregate(shape.kind, ++seed_);
    state = withData(state, "name", Json(shape.name));
    state = withData(state, "archived", Json(false));
    if (shape.kind == "topic") state = withData(state, "parentTopicId", Json());
    // No tint and the kind's own icon unless the shape names them.
    state = withData(state, "colorToken", shape.color ? Json(*shape.color) : Json());
    state =
        withData(state, "iconId", Json(shape.icon.value_or(shape.kind == "project" ? "folder" : "topic")));
    vardle::entity_structure::StructureChange change;
    if (shape.pinned) change.pinned = true;
    change.status = shape.status;
    state = vardle::entity_structure::withEntityStructure(state, shape.parent, kindOf(shape.parent), true,
                                                          change);
    if (shape.due) state = vardle::entity_structure::withEntityPlan(state, {.due = shape.due});
    pending_.push_back(state);
    const std::string id = state["id"].asString();
    kinds_.emplace_back(id, shape.kind);
    return id;
  }

  std::string document(const DocumentSpec& shape) {
    Json state = vardle::testkit::documentState(2, ++seed_);
    state = withData(state, "title", Json(shape.title));
    vardle::JsonArray projects, topics;
    for (const auto& id : shape.projects)
      projects.push_back(Json(id));
    for (const auto& id : shape.topics)
      topics.push_back(Json(id));
    state = withData(state, "projectIds", Json(projects));
    state =
        withData(state, "primaryProjectId", shape.projects.empty() ? Json() : Json(shape.projects.front()));
    state = withData(state, "topicIds", Json(topics));
    state = withData(state, "parentDocumentId", shape.parent ? Json(*shape.parent) : Json());
    state.mutableObject().set("updatedAt", Json(shape.updatedAt));
    pending_.push_back(state);
    return state["id"].asString();
  }

  // A term scoped to the given entities, with one alias scoped to others.
  std::string term(const std::string& name, const std::vector<std::string>& scoped,
                   const std::vector<std::string>& aliasScoped) {
    auto scopeOf = [this](const std::vector<std::string>& ids) {
      vardle::JsonArray projects, topics;
      for (const std::string& id : ids)
        (kindOf(id) == std::optional<std::string>("project") ? projects : topics).push_back(Json(id));
      return Json::object({{"projectIds", Json(projects)}, {"topicIds", Json(topics)}});
    };
    Json state = vardle::testkit::aggregate("term", ++seed_);
    state = withData(state, "name", Json(name));
    state = withData(state, "scope", scopeOf(scoped));
    const Json alias = Json::object({{"id", vardle::testkit::numberedId(int(++seed_))},
                                     {"text", name + " A"},
                                     {"matchPolicy", "exact"},
                                     {"scope", scopeOf(aliasScoped)},
                                     {"expansion", Json()}});
    state = withData(state, "aliases", Json::array({alias}));
    pending_.push_back(state);
    return state["id"].asString();
  }

  // Commits what was added and projects the vault as the worker does.
  std::shared_ptr<const state::VaultContents> contents() {
    if (!pending_.empty()) vault_.commit(std::exchange(pending_, {}));
    vault_worker::GraphProjections worker(vault_worker::test::quiet());
    auto contents = state::projectedContents(worker.run(vault_.path(), vault_.cache, nullptr));
    contents->workspaceTimeZone = "Europe/Berlin";
    return contents;
  }

  // Gives a committed document a second head (a conflict).
  void conflict(const std::string& id, const std::string& title) {
    if (!pending_.empty()) vault_.commit(std::exchange(pending_, {}));
    vault_.conflict(id, title);
  }

  const std::string& inboxId() const { return vault_.inboxId(); }
  std::string path() const { return vault_.path(); }
  vardle::VaultWriter& writer() { return vault_.writer(); }

 private:
  std::optional<std::string> kindOf(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& [known, kind] : kinds_) {
      if (known == *id) return kind;
    }
    return std::nullopt;
  }

  ProjectionVault vault_;
  std::uint64_t seed_ = 1000;
  std::vector<Json> pending_;
  std::vector<std::pair<std::string, std::string>> kinds_;
};

}  // namespace qavro::document_list::test
