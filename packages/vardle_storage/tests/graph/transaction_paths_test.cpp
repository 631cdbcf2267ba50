#include "vardle_storage/graph/transaction_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vardle_domain/utf16.h"

namespace vardle {
namespace {

// Ids that are the start of one another, with a dot, and with characters
// whose UTF-8 and UTF-16 orders differ (U+E000 sorts after a supplementary
// character in UTF-16, before it in UTF-8).
const std::vector<std::string> kPathIds = {
    "00000000-0000-4000-8000-000000000001",
    "00000000-0000-4000-8000-000000000002",
    "ab",
    "abc",
    "ab.json",
    "ab.jso",
    "a\xC3\xA9",          // a + U+00E9
    "a\xEE\x80\x80",      // a + U+E000
    "a\xF0\x9F\x98\x80",  // a + U+1F600
    "z",
};

const std::vector<std::string> kPathFolders = {"/v/revisions/loose/r1", "/v/revisions/loose/r1/sub",
                                               "/v/revisions/loose/r2", "",
                                               "/v/revisions/loose/\xEE\x80\x80"};

// Every id with the path each case gives it: named by the id in a folder, or
// any other name.
struct PathCase {
  const char* name;
  std::string (*pathFor)(const std::string& folder, const std::string& id);
};
const PathCase kPathCases[] = {
    {"named_by_id",
     [](const std::string& folder, const std::string& id) { return folder + "/" + id + ".json"; }},
    {"other_suffix",
     [](const std::string& folder, const std::string& id) { return folder + "/" + id + ".jsonx"; }},
    {"other_name",
     [](const std::string& folder, const std::string& id) { return folder + "/x" + id + ".json"; }},
    {"no_folder", [](const std::string&, const std::string& id) { return id + ".json"; }},
    {"unpacked", [](const std::string& folder, const std::string& id) { return folder + "/pack.zip#" + id; }},
};

TEST(TransactionPaths, GivesBackEveryPathAsAssignedSharingTheIdValue) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.name);
    TransactionPaths paths;
    std::vector<Json> ids;
    std::vector<std::string> expected;
    for (std::size_t f = 0; f < kPathFolders.size(); ++f)
      for (const std::string& id : kPathIds) {
        ids.emplace_back(id + std::to_string(f));
        expected.push_back(c.pathFor(kPathFolders[f], ids.back().asString()));
        paths.assign(ids.back(), expected.back());
      }
    ASSERT_EQ(paths.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(paths.pathOf(ids[i].asString()), expected[i]);
      ASSERT_NE(paths.find(ids[i].asString()), nullptr);
      EXPECT_TRUE(paths.find(ids[i].asString())->first.sameRep(ids[i]));
    }
    EXPECT_FALSE(paths.contains("unknown"));
    EXPECT_EQ(paths.pathOf("unknown"), std::nullopt);
  }
}

TEST(TransactionPaths, AssigningAgainReplacesThePathWhateverItsShape) {
  TransactionPaths paths;
  const Json id("00000000-0000-4000-8000-000000000001");
  const Json other("00000000-0000-4000-8000-000000000002");
  paths.assign(other, "/v/p/other-name.json");
  const std::vector<std::string> sequence = {
      "/v/a/" + id.asString() + ".json", "/v/pack#1", "/v/pack#2",
      "/v/b/" + id.asString() + ".json", "/v/pack#3", "/v/a/" + id.asString() + ".json"};
  for (const std::string& path : sequence) {
    paths.assign(id, path);
    EXPECT_EQ(paths.pathOf(id.asString()), path);
    EXPECT_EQ(paths.pathOf(other.asString()), "/v/p/other-name.json");
    EXPECT_EQ(paths.size(), 2u);
  }
}

// The order of paths against the plain comparison of the written texts, for
// every pair of entries of every shape (and the unknown path).
TEST(TransactionPaths, OrdersPathsAsTheirTextsInCodeUnitOrder) {
  TransactionPaths paths;
  std::vector<Json> ids;
  for (std::size_t c = 0; c < std::size(kPathCases); ++c)
    for (std::size_t f = 0; f < kPathFolders.size(); ++f)
      for (const std::string& id : kPathIds) {
        // A mark in front keeps the ids unique and the ones that start
        // another id still starting it.
        ids.emplace_back(std::to_string(c) + std::to_string(f) + id);
        paths.assign(ids.back(), kPathCases[c].pathFor(kPathFolders[f], ids.back().asString()));
      }
  std::vector<const TransactionPaths::Entry*> entries = {nullptr};
  for (const Json& id : ids)
    entries.push_back(paths.find(id.asString()));
  std::string a;
  std::string b;
  std::string textA;
  std::string textB;
  for (const TransactionPaths::Entry* x : entries)
    for (const TransactionPaths::Entry* y : entries) {
      paths.writePath(x, textA);
      paths.writePath(y, textB);
      ASSERT_EQ(paths.pathLess(x, y, a, b), utf16::less(textA, textB)) << textA << " / " << textB;
    }
}

// Random tables, with ids assigned again and ids never assigned, asked for
// in random order from random hints, against a plain map of the paths as
// assigned and the order in which each id was first assigned: every answer
// is the entry `find` gives, and the hint ends just past it.
TEST(TransactionPaths, FindingFromAHintGivesTheEntryOfTheIdAndMovesPastIt) {
  std::mt19937 random(20261221);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    TransactionPaths paths;
    std::map<std::string, std::string> model;
    std::map<std::string, std::size_t> firstPlace;
    std::vector<Json> assigned;
    const int steps = 1 + static_cast<int>(random() % 60);
    for (int step = 0; step < steps; ++step) {
      const bool again = !assigned.empty() && random() % 4 == 0;
      const Json id =
          again ? assigned[random() % assigned.size()] : Json("tx-" + std::to_string(random() % 100));
      const PathCase& shape = kPathCases[random() % std::size(kPathCases)];
      const std::string path = shape.pathFor(kPathFolders[random() % kPathFolders.size()], id.asString());
      paths.assign(id, path);
      model[id.asString()] = path;
      if (firstPlace.emplace(id.asString(), firstPlace.size()).second) assigned.push_back(id);
    }
    ASSERT_EQ(paths.size(), model.size());
    std::vector<std::string> asked;
    for (const auto& [id, path] : model)
      asked.push_back(id);
    asked.push_back("tx-unknown");
    asked.push_back("");
    std::shuffle(asked.begin(), asked.end(), random);
    std::string written;
    for (const std::string& id : asked) {
      const std::size_t start = random() % (paths.size() + 3);
      std::size_t hint = start;
      const TransactionPaths::Entry* entry = paths.findFrom(id, hint);
      ASSERT_EQ(entry, paths.find(id)) << id;
      const auto known = model.find(id);
      if (known == model.end()) {
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(hint, start);
        continue;
      }
      paths.writePath(entry, written);
      EXPECT_EQ(written, known->second);
      EXPECT_EQ(hint, firstPlace.at(id) + 1) << id;
    }
    // Walking the ids in the order they were first assigned, each found
    // where the hint stands; a copy of an id's text is found as its value.
    std::size_t hint = 0;
    for (const Json& id : assigned) {
      const std::string copy = id.asString();
      const TransactionPaths::Entry* entry = paths.findFrom(copy, hint);
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(entry->first.sameRep(id));
      EXPECT_EQ(hint, firstPlace.at(copy) + 1);
    }
  }
}

}  // namespace
}  // namespace vardle
