#pragma once

// Small builders of blocks and ids for tests of operations on block trees.

#include <functional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"

namespace vardle::block_fixtures {

using testkit::blockMap;
using testkit::countingIds;
using testkit::textRun;
// A lower-case UUID text numbered `n`, so that results stay valid vault data.
inline constexpr auto& uid = testkit::numberedId;
inline constexpr auto& idList = testkit::idArray;
inline constexpr auto& strings = testkit::stringsOf;

// A reference run with a bold mark and the fallback label "Fallback"; a
// string `label` makes it a custom label.
inline Json referenceRun(const std::string& id, const std::string& target, Json label = nullptr) {
  return testkit::referenceRun({.id = id,
                                .targetId = target,
                                .label = std::move(label),
                                .fallbackLabel = "Fallback",
                                .marks = Json::object({{"bold", true}})});
}

// A block; without runs it holds one text run "text of <id>".
inline Json block(const std::string& id, const std::string& type = "paragraph",
                  std::vector<std::string> children = {}, Json runs = Json(), Json attrs = Json::object()) {
  return testkit::blockWithRuns(id, type, std::move(attrs),
                                runs.isNull() ? Json::array({textRun("text of " + id)}) : std::move(runs),
                                children);
}

}  // namespace vardle::block_fixtures
