/*
 * Runs the four combinations of committed and reloaded through landingOf and checks the landing,
 * its stored flag and its notice; a failed reload shows up only once the commit has landed.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop_state/commit_landing.h"

namespace qavro::state {
namespace {

TEST(CommitLanding, ALandedCommitIsStoredWhateverTheReloadDid) {
  struct Row {
    bool committed;
    bool reloaded;
    Landing landing;
    bool stored;
    std::string notice;
  };
  const Row rows[] = {
      {false, false, Landing::notSaved, false, ""},
      {false, true, Landing::notSaved, false, ""},
      {true, true, Landing::saved, true, ""},
      {true, false, Landing::savedNotRefreshed, true, kSavedNotRefreshed},
  };
  for (const Row& row : rows) {
    const Landing landing = landingOf(row.committed, row.reloaded);
    // Streaming both flags lets a failure name the row it came from.
    EXPECT_EQ(landing, row.landing) << row.committed << row.reloaded;
    EXPECT_EQ(stored(landing), row.stored);
    EXPECT_EQ(landingNotice(landing).value_or(""), row.notice);
  }
}

}  // namespace
}  // namespace qavro::state
