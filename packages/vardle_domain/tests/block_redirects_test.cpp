/*
 * Checks which link redirects have to change when a document is saved after block merges or an
 * undo. A merged-away block gets a new redirect if it is gone, its survivor is present and no
 * redirect from it is in force; an active block redirect is retired once its source block is back.
 * The table test writes documents, redirects and merges as single letters and compares each
 * returned change with the full expected state. A second test hands in a malformed document.
 */
#include "vardle_domain/block_redirects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"

namespace vardle::block_redirects {
namespace {

using namespace std::chrono;

// Block and redirect ids by letter: "b0000041-..." for block A and so on.
std::string id(char letter, char prefix = 'b') {
  // The prefix, five zeros and two hex digits make 8 characters; with the 28 fixed ones and the
  // NUL that is 37, which fits the buffer.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%c00000%02x-0000-4000-8000-000000000000", prefix,
                static_cast<unsigned>(letter));
  return buffer;
}

// 3004 microseconds give the fraction .003004 in kStamp, so a stamp cut to milliseconds would not
// match.
const worker::Instant kNow = sys_days{2025y / March / 3} + 8h + 1min + 2s + 3004us;
const char* const kStamp = "2025-03-03T08:01:02.003004Z";
const char* const kEarlier = "2025-01-01T00:00:00.000Z";

Json paragraph(const std::string& blockId) {
  return Json::object({{"id", Json(blockId)},
                       {"type", Json("paragraph")},
                       {"attrs", Json::object()},
                       {"runs", Json::array()},
                       {"children", Json::array()},
                       {"extensions", Json::object()}});
}

// Each letter becomes an empty paragraph that is both in the block map and a root, so "AB" stands
// for a document in which blocks A and B are present.
Json documentWith(std::string_view letters) {
  JsonObject blocks;
  JsonArray roots;
  for (char letter : letters) {
    blocks.set(id(letter), paragraph(id(letter)));
    roots.push_back(Json(id(letter)));
  }
  return Json::object({{"id", Json(id('d', 'd'))},
                       {"kind", Json("document")},
                       {"schemaVersion", Json(1)},
                       {"createdAt", Json(kEarlier)},
                       {"updatedAt", Json(kEarlier)},
                       {"deletedAt", Json()},
                       {"data", Json::object({{"title", Json("Notiz")},
                                              {"documentType", Json("note")},
                                              {"primaryProjectId", Json()},
                                              {"projectIds", Json::array()},
                                              {"topicIds", Json::array()},
                                              {"tags", Json::array()},
                                              {"parentDocumentId", Json()},
                                              {"meeting", Json()},
                                              {"relations", Json::array()},
                                              {"rootBlockIds", Json(std::move(roots))},
                                              {"blocksById", Json(std::move(blocks))}})},
                       {"extensions", Json::object()}});
}

struct RedirectSpec {
  char from;
  char to;
  const char* reason;
};

ActiveRedirect active(int index, const RedirectSpec& spec) {
  // The index becomes a single digit, so it must stay below 10. That digit goes into the
  // redirect's id and fills its 64-character revision hash, which ties a returned change to the
  // redirect it retires.
  const char letter = static_cast<char>('0' + index);
  Json state = Json::object({{"id", Json(id(letter, 'e'))},
                             {"kind", Json("link_redirect")},
                             {"schemaVersion", Json(1)},
                             {"createdAt", Json(kEarlier)},
                             {"updatedAt", Json(kEarlier)},
                             {"deletedAt", Json()},
                             {"data", Json::object({{"fromId", Json(id(spec.from))},
                                                    {"toId", Json(id(spec.to))},
                                                    {"reason", Json(spec.reason)}})},
                             {"extensions", Json::object({{"note", Json("kept")}})}});
  return ActiveRedirect{std::move(state), std::string(64, letter)};
}

// An expected change: a new redirect (from, to) or the retirement of the
// active redirect at `retired`.
struct Expected {
  char from;
  char to;
  // A value from 0 up is an index into the case's active redirects, and the letters then go
  // unused: {0, 0, 2} expects active redirect 2 to be retired.
  int retired = -1;
};

TEST(RedirectChangesForSave, CreatesAndRetires) {
  // In the "ABCF" case the active redirects start at C, X and B. The new redirect from D to F
  // comes first; C and B are present, so 0 and 2 are retired, while X is absent and redirect 1
  // stays.
  const struct {
    const char* name;
    const char* blocks;
    std::vector<RedirectSpec> active;
    std::vector<std::pair<char, char>> merges;
    std::vector<Expected> expected;
  } cases[] = {
      {"nothing to do", "A", {}, {}, {}},
      {"B merged into A", "A", {}, {{'B', 'A'}}, {{'B', 'A'}}},
      {"saved again: the redirect is in force", "A", {{'B', 'A', "merge_blocks"}}, {{'B', 'A'}}, {}},
      {"survivor deleted before the save", "C", {}, {{'B', 'A'}}, {}},
      {"merged-away block still present", "AB", {}, {{'B', 'A'}}, {}},
      {"self merge", "A", {}, {{'A', 'A'}}, {}},
      {"merges in map order",
       "AC",
       {},
       {{'D', 'C'}, {'B', 'A'}, {'E', 'A'}},
       {{'D', 'C'}, {'B', 'A'}, {'E', 'A'}}},
      {"one redirect per merged-away block", "AC", {}, {{'B', 'A'}, {'B', 'C'}}, {{'B', 'A'}}},
      {"undo brings B back: retired", "AB", {{'B', 'A', "merge_blocks"}}, {}, {{0, 0, 0}}},
      {"stale redirect retired whatever its target", "B", {{'B', 'Z', "merge_blocks"}}, {}, {{0, 0, 0}}},
      {"entity merge naming a block is left alone", "AB", {{'B', 'A', "merge_entities"}}, {}, {}},
      {"identity migration blocks a new block redirect",
       "A",
       {{'B', 'C', "identity_migration"}},
       {{'B', 'A'}},
       {}},
      {"new ones first, then retirements in active order",
       "ABCF",
       {{'C', 'A', "merge_blocks"}, {'X', 'A', "merge_blocks"}, {'B', 'A', "merge_blocks"}},
       {{'D', 'F'}},
       {{'D', 'F'}, {0, 0, 0}, {0, 0, 2}}},
      {"two redirects from one block are both retired",
       "AB",
       {{'B', 'A', "merge_blocks"}, {'B', 'C', "merge_blocks"}},
       {},
       {{0, 0, 0}, {0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json document = documentWith(c.blocks);
    std::vector<ActiveRedirect> redirects;
    for (const RedirectSpec& spec : c.active)
      redirects.push_back(active(static_cast<int>(redirects.size()), spec));
    MergeMap merges;
    for (const auto& [from, to] : c.merges)
      merges.emplace_back(id(from), id(to));

    // The inputs are dumped beforehand so that the checks after the call can show that it left
    // them unchanged.
    const std::string documentBefore = document.dump();
    std::vector<std::string> activeBefore;
    for (const ActiveRedirect& redirect : redirects)
      activeBefore.push_back(redirect.state.dump());

    // The generator counts up from 1 under the prefix 'c', so `made` below can foretell each id,
    // and a draw too many shows in the last comparison.
    int drawn = 0;
    const std::vector<RedirectChange> changes = redirectChangesForSave(
        redirects, document, kNow, merges, [&] { return id(static_cast<char>('0' + ++drawn), 'c'); });

    EXPECT_EQ(document.dump(), documentBefore);
    for (std::size_t i = 0; i < redirects.size(); ++i)
      EXPECT_EQ(redirects[i].state.dump(), activeBefore[i]);

    // Fatal, because the loop below reads the expected changes by the index of the returned ones.
    ASSERT_EQ(changes.size(), c.expected.size());
    int made = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      SCOPED_TRACE("change " + std::to_string(i));
      const Expected& want = c.expected[i];
      const RedirectChange& change = changes[i];
      if (want.retired < 0) {
        Json expectedState = Json::object({{"id", Json(id(static_cast<char>('0' + ++made), 'c'))},
                                           {"kind", Json("link_redirect")},
                                           {"schemaVersion", Json(1)},
                                           {"createdAt", Json(kStamp)},
                                           {"updatedAt", Json(kStamp)},
                                           {"deletedAt", Json()},
                                           {"data", Json::object({{"fromId", Json(id(want.from))},
                                                                  {"toId", Json(id(want.to))},
                                                                  {"reason", Json("merge_blocks")}})},
                                           {"extensions", Json::object()}});
        EXPECT_EQ(change.state.dump(), expectedState.dump());
        // A new redirect has no earlier revision to build on, so it names no expected heads.
        EXPECT_TRUE(change.expectedHeads.empty());
      } else {
        const ActiveRedirect& source = redirects[static_cast<std::size_t>(want.retired)];
        // Starting from the whole active state and replacing just two stamps proves that the rest
        // survives, such as `createdAt` and the "note" extension.
        Json expectedState = source.state;
        expectedState.mutableObject().set("updatedAt", Json(kStamp));
        expectedState.mutableObject().set("deletedAt", Json(kStamp));
        EXPECT_EQ(change.state.dump(), expectedState.dump());
        // A retirement has to name the very revision it replaces, here the hash of the matching
        // active redirect.
        EXPECT_EQ(change.expectedHeads, std::vector<std::string>{source.revisionHash});
      }
      EXPECT_NO_THROW(validation::validateAggregate(change.state)) << change.state.dump();
    }
    EXPECT_EQ(drawn, made);  // an id is drawn only for a redirect that is made
  }
}

TEST(RedirectChangesForSave, MalformedDocumentFailsWithTypeError) {
  Json document = documentWith("A");
  Json data = document["data"];
  // The blocks become an array where an object is needed. The call must fail with TypeError and
  // not treat the document as one that has no blocks, which would look like a save with nothing to
  // do.
  data.mutableObject().set("blocksById", Json::array());
  document.mutableObject().set("data", data);
  EXPECT_THROW(redirectChangesForSave({}, document, kNow, {{id('B'), id('A')}}), TypeError);
}

}  // namespace
}  // namespace vardle::block_redirects
