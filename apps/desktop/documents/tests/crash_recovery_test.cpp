// A child process edits a document through the real pipeline (editor, timers,
// journal worker, commits to a real vault) and is killed at a random moment.
// Reopening must find every edit made a draft period before the kill, in the
// document or in its recovery draft, and a vault that reads complete.
//
// QAVRO_CRASH_RUNS sets the number of kills (a few by default, hundreds for
// a full run).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "desktop_documents/recovery_decision.h"
#include "pipeline_harness.h"
#include "vardle_storage/strict_json.h"

namespace qavro::documents {
namespace {

using namespace std::chrono_literals;
using test::PipelineHarness;

// A draft is taken at most 250 ms after an edit; writing it (with its
// synchronisation, slow on a loaded machine under the sanitizers) and the child's
// 15-60 ms edit steps take some more under the sanitizers.
constexpr std::int64_t kDraftPeriodMs = 250;
constexpr std::int64_t kWriteSlackMs = 250;

std::int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Report {
  std::int32_t edit;
  std::int64_t atMs;
};

char16_t letter(int edit) { return static_cast<char16_t>(u'a' + edit % 26); }

[[noreturn]] void editUntilKilled(PipelineHarness& h, int reports, unsigned seed) {
  h.openDocument();
  std::mt19937 random(seed);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds moved{0};
  // The loop turns every 5 ms, as the user-interface loop would; the user
  // types every 15 ms and now and then pauses, long enough for a save
  // now and then.
  auto turn = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      h.clock.advance(elapsed - moved);  // the pipeline's clock follows real time
      moved = elapsed;
      h.loop.runUntilIdle();
    }
  };
  for (int edit = 0; edit < 100000; ++edit) {
    h.type(std::u16string(1, letter(edit)));
    const Report report{edit, monotonicMs()};
    if (write(reports, &report, sizeof report) != sizeof report) break;
    const auto roll = random() % 16;
    turn(roll == 0 ? 800ms : roll < 3 ? 400ms : 15ms);  // 800 ms: a save starts
  }
  _exit(0);
}

std::string textOf(const Json& state, const std::string& block) {
  const Json& runs = state["data"]["blocksById"][block]["runs"];
  return runs.size() == 0 ? std::string() : runs[0]["text"].asString();
}

// The draft files left in `folder`, oldest first: each with its name, how long
// before now it was last written, and the text of `block` in it (cut-off
// writes, ".tmp", without the text).
std::string draftsLeft(const std::string& folder, const std::string& block) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) return "no drafts";
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder))
    paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::ostringstream text;
  for (const fs::path& path : paths) {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(fs::file_time_type::clock::now() -
                                                                           fs::last_write_time(path));
    text << "\n  " << path.filename().string() << ", " << age.count() << " ms ago";
    if (path.extension() == ".tmp") continue;
    const Json record = vardle::strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path.string());
    text << ": " << textOf(record["state"], block) << " on " << record["expectedHeads"].dump();
  }
  return text.str();
}

TEST(CrashRecovery, EveryEditOlderThanADraftPeriodSurvivesAKillAtAnyMoment) {
  const char* configured = std::getenv("QAVRO_CRASH_RUNS");
  const int runs = configured != nullptr ? std::atoi(configured) : 2;
  PipelineHarness h;  // the parent never starts the journal worker
  h.createNote();
  std::mt19937 random(20261217);
  int savedRuns = 0;
  int askedRuns = 0;
  for (int run = 0; run < runs; ++run) {
    const Json head = h.vault.graph()->heads(h.docId).front()->state();
    const std::string base = textOf(head, h.blockA);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const unsigned seed = random();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      editUntilKilled(h, pipeEnds[1], seed);
    }
    close(pipeEnds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 2350));
    kill(child, SIGKILL);
    const std::int64_t killedAt = monotonicMs();
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<Report> reports;
    Report report{};
    while (read(pipeEnds[0], &report, sizeof report) == sizeof report)
      reports.push_back(report);
    close(pipeEnds[0]);

    // Reopen as the window does: the head, or the draft on top of it.
    h.access.reloadNow();
    const auto graph = h.vault.graph();
    ASSERT_FALSE(graph->isIncomplete()) << "run " << run;
    const auto heads = graph->heads(h.docId);
    ASSERT_EQ(heads.size(), 1u) << "run " << run;
    const Json current = heads.front()->state();
    if (textOf(current, h.blockA) != base) ++savedRuns;
    const auto draft = h.access.journal().latest(h.docId);
    const RecoveryDecision decision = decideRecovery(draft, current, h.heads());
    // A kill after a commit landed but before the save adopted it leaves a
    // later draft on the old head: opening asks, and "Beide Fassungen
    // sichern" keeps the draft as a branch.
    const bool fromDraft = decision == RecoveryDecision::openDraft || decision == RecoveryDecision::askUser;
    if (decision == RecoveryDecision::askUser) ++askedRuns;
    const Json reopened = fromDraft ? draft->state : current;
    const std::string text = textOf(reopened, h.blockA);

    std::string kept = base;
    for (const Report& made : reports) {
      if (made.atMs > killedAt - kDraftPeriodMs - kWriteSlackMs) break;
      kept += static_cast<char>(letter(made.edit));
    }
    // How long before the kill the first edit that did not survive was made
    // tells a slow draft (just over the period) from a draft that was never
    // written or was lost later.
    std::size_t survived = base.size();
    while (survived < std::min(text.size(), kept.size()) && text[survived] == kept[survived])
      ++survived;
    const std::size_t firstLost = survived - base.size();
    ASSERT_EQ(text.substr(0, kept.size()), kept)
        << "run " << run << ", " << reports.size() << " edits, decision " << static_cast<int>(decision)
        << ", first lost edit made " << (firstLost < reports.size() ? killedAt - reports[firstLost].atMs : 0)
        << " ms before the kill; head " << textOf(current, h.blockA) << " at "
        << Json(h.heads().front()).dump()
        << "; drafts:" << draftsLeft(h.access.journal().folder(h.docId), h.blockA);

    // The next run starts from the reopened text, saved.
    if (fromDraft) {
      std::vector<Json> states{reopened};
      h.vault.writer.beginWrite().commitSnapshots(states, {{h.docId, h.heads()}}, "edit_document");
    }
    h.access.journal().clear(h.docId);
    h.access.reloadNow();
  }
  std::cout << runs << " kills, " << savedRuns << " after the child had saved, " << askedRuns
            << " asking about a draft on the head before\n";
}

}  // namespace
}  // namespace qavro::documents
