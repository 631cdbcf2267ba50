/*
 * Checks how document types stored in a vault become the custom types offered to the user when the
 * stored values come from elsewhere and may be odd. The test builds raw type states with
 * storedType, wraps them in an in-memory graph with graphOfTypes, and passes that graph to
 * vaultDocumentTypes. No vault is written to disk, so keys and values reach the reader exactly as
 * given. The result is checked first for which keys survive, then for the fallback values of each
 * survivor.
 */
#include "desktop_host/custom_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/document_templates.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {
namespace {

using vardle::Json;

// The id names the stored object while the key names the type; the test finds its results by key.
// A default Json() passed as icon is stored as null, as templateId is here.
Json storedType(const std::string& id, const std::string& key, const std::string& name, Json base,
                Json icon) {
  return vardle::document_templates::newAggregate(id, "document_type", "2026-01-01T00:00:00.000000Z",
                                                  Json::object({{"key", key},
                                                                {"name", name},
                                                                {"iconId", std::move(icon)},
                                                                {"baseType", std::move(base)},
                                                                {"templateId", Json()}}));
}

// A graph of one head per state, read as a replica's files would give them
// (the vault's writer would refuse some of them).
std::shared_ptr<vardle::VaultGraph> graphOfTypes(const std::vector<Json>& states) {
  vardle::RevisionStates revisions;
  std::vector<std::string> order;
  int counter = 0;
  for (const Json& state : states) {
    // Holds 64 digits and the terminating zero. The counter is padded, so the first state gets 63
    // zeros and a 1, and each state has its own hash.
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064d", ++counter);
    const Json record = Json::object(
        {{"objectId", state["id"]}, {"revisionHash", std::string(hash)}, {"parents", Json::array()}});
    // With empty parents and distinct object ids, no revision supersedes another, so each state
    // stays the head of its object.
    revisions.set(hash, std::make_shared<vardle::RevisionState>(record, state));
    order.push_back(state["id"].asString());
  }
  return std::make_shared<vardle::VaultGraph>(
      "vault-types", revisions, vardle::JsonObject(), vardle::JsonObject(), std::vector<std::string>(),
      std::vector<std::string>(), std::make_shared<const std::vector<std::string>>(order));
}

TEST(VaultDocumentTypes, TypesOfOtherReplicasNeverTakeABuiltInPlaceAndUnknownValuesFallBack) {
  const std::string ids[] = {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                             "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004",
                             "00000000-0000-4000-8000-000000000005", "00000000-0000-4000-8000-000000000006"};
  std::vector<Json> states{storedType(ids[0], "note", "Falsche Notiz", Json("meeting"), Json("book")),
                           storedType(ids[1], "project", "Falsches Projekt", Json("note"), Json("book")),
                           storedType(ids[2], "custom-x/../y", "Pfad", Json("decision"), Json("rocket")),
                           storedType(ids[3], "custom-00000004", "Unbekannt", Json("spaceship"), Json()),
                           storedType(ids[4], "custom-00000005", "Protokoll", Json("meeting"), Json("gavel")),
                           storedType(ids[5], "", "Ohne Schlüssel", Json("note"), Json("note"))};
  // The temporary graph is released when this statement ends, so nothing read from types later may
  // point into it.
  const ui::CustomDocumentTypes types = vaultDocumentTypes(*graphOfTypes(states));
  std::vector<std::string> keys;
  for (const ui::CustomDocumentType& type : types)
    keys.push_back(type.id);
  // Sorting keeps the check independent of the order in which the types are returned; digits sort
  // before "x".
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"custom-00000004", "custom-00000005", "custom-x/../y"}))
      << "built-in keys and empty keys are left out";
  // The branches below are skipped silently for a missing key; the key list checked above is what
  // shows that all three types are present.
  for (const ui::CustomDocumentType& type : types) {
    if (type.id == "custom-x/../y") {
      EXPECT_EQ(type.baseType, "decision");
      // The base type here is "decision", so the fallback icon is "note" itself and is not derived
      // from the base type.
      EXPECT_EQ(type.iconId, std::optional<std::string>("note")) << "an icon outside the eight";
      EXPECT_EQ(type.name, "Pfad") << "the key is only ever text";
    }
    if (type.id == "custom-00000004") {
      EXPECT_EQ(type.baseType, "note") << "an unknown base type";
      EXPECT_EQ(type.iconId, std::optional<std::string>("note"));
    }
    if (type.id == "custom-00000005") {
      EXPECT_EQ(type.baseType, "meeting");
      EXPECT_EQ(type.iconId, std::optional<std::string>("gavel"));
    }
  }
  // The stored type with key "note" is named "Falsche Notiz"; the label must still be the built-in
  // one.
  EXPECT_EQ(ui::documentTypeLabel(std::string("note"), types).toStdString(), l10n::tr("Notiz"));
}

}  // namespace
}  // namespace qavro::host
