// The window's command table: registration, replacement while a later
// registration lives, removal from inside a handler, and unknown ids.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop_home/command_table.h"
#include "vardle_domain/errors.h"

namespace qavro::home {
namespace {

// The inner block's closing brace ends second, so the same id falls back to first. Once first is
// released nothing holds the id, and the third run reaches the table's unknown-id callback: ran is
// {second, first} and unknown has one entry.
TEST(CommandTable, RunsTheLatestLiveRegistrationAndFallsBackWhenItEnds) {
  std::vector<std::string> ran;
  std::vector<std::string> unknown;
  CommandTable table([&](const std::string& id) { unknown.push_back(id); });
  auto first = table.add("view.toggleInspector", [&] { ran.push_back("first"); });
  {
    auto second = table.add("view.toggleInspector", [&] { ran.push_back("second"); });
    table.run("view.toggleInspector");
  }
  table.run("view.toggleInspector");
  first.release();
  table.run("view.toggleInspector");
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(unknown, (std::vector<std::string>{"view.toggleInspector"}));
  EXPECT_FALSE(table.has("view.toggleInspector"));
}

TEST(CommandTable, AHandlerMayRemoveItselfAndRegisterOthersWhileItRuns) {
  CommandTable table;
  int runs = 0;
  std::optional<CommandTable::Registration> self;
  CommandTable::Registration later;
  self = table.add("document.create", [&] {
    ++runs;
    // Ends the registration whose handler is still running, then adds another under the same id.
    // The new handler has to wait for the next run: the first run adds 1 and the second adds 10,
    // which gives 11.
    self.reset();
    later = table.add("document.create", [&] { runs += 10; });
  });
  table.run("document.create");
  table.run("document.create");
  EXPECT_EQ(runs, 11);
}

TEST(CommandTable, RefusesEmptyIdsAndHandlersAndOutlivedRegistrationsAreHarmless) {
  CommandTable::Registration outlived;
  {
    CommandTable table;
    EXPECT_THROW((void)table.add("", [] {}), vardle::ArgumentError);
    // A handler with nothing to call is refused when it is added, not when the command is run.
    EXPECT_THROW((void)table.add("x", {}), vardle::ArgumentError);
    outlived = table.add("x", [] {});
  }
  outlived.release();  // the table is gone: nothing to remove, no crash
}

}  // namespace
}  // namespace qavro::home
