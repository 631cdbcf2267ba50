// A child process edits a document through the real pipeline (editor, timers,
// journal worker, commits to a real vault) and is killed at a random moment.
// Reopening must find every edit made a draft period before the kill, in the
// document or in its recovery draft, and a vault that reads complete.
//
// The pipeline's part is to take every such edit into a draft in time and
// hand it to the journal worker, which writes drafts one after another; how
// long a write takes is the machine's. So a missing edit is accepted only
// when the child was held up from the edit's due time until the kill: at
// every moment the journal worker was in a job (the child logs when each
// begins and ends) or the loop's thread was kept from a processor (a turn
// that came late, or was under way at the kill, while the thread had under
// half that time on a processor).
// On a machine that keeps up, every such edit must be there.
//
// QAVRO_CRASH_RUNS sets the number of kills (a few by default, hundreds for
// a full run).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "desktop_documents/recovery_decision.h"
#include "pipeline_harness.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_worker/worker_pool.h"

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

// What the child reports through its pipe; one write each, so the two
// threads that report never interleave a record.
struct Report {
  enum Kind : std::int32_t { editMade, journalJobBegun, journalJobEnded, loopTurned };
  Kind kind;
  std::int32_t edit = 0;
  std::int64_t atMs = 0;
  // For loopTurned: the processor time of the loop's thread so far.
  std::int64_t cpuMs = 0;
};

void sendReport(int pipe, const Report& report) {
  if (pipe < 0) return;
  [[maybe_unused]] const auto written = write(pipe, &report, sizeof report);
}

std::int64_t threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The journal's file system in the child: reports when the journal worker
// begins a job on the disk (its first call) and when it ends one (the folder
// sync after a draft's rename, or the removal of a cleared folder), which
// tells when the journal worker was busy, computing or waiting for the disk.
// Only the journal worker's thread calls it while the child edits.
class JournalCallLog final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit JournalCallLog(std::shared_ptr<std::atomic<int>> pipe) : pipe_(std::move(pipe)) {}

  std::optional<vardle::EntryStatus> status(const std::string& path) override {
    begin();
    return target().status(path);
  }
  std::optional<vardle::EntryStatus> linkStatus(const std::string& path) override {
    begin();
    return target().linkStatus(path);
  }
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    begin();
    return target().readRegularFile(path, maxBytes);
  }
  std::string readFile(const std::string& path) override {
    begin();
    return target().readFile(path);
  }
  std::vector<vardle::DirectoryEntry> list(const std::string& directory) override {
    begin();
    return target().list(directory);
  }
  std::unique_ptr<vardle::NewFile> createNew(const std::string& path) override {
    begin();
    return target().createNew(path);
  }
  void createDirectory(const std::string& path) override {
    begin();
    target().createDirectory(path);
  }
  bool remove(const std::string& path) override {
    begin();
    return target().remove(path);
  }
  void renameReplacing(const std::string& from, const std::string& to) override {
    begin();
    target().renameReplacing(from, to);
    renamedDraft_ = from.ends_with(".tmp");
  }
  void flushDirectory(const std::string& directory) override {
    begin();
    target().flushDirectory(directory);
    if (std::exchange(renamedDraft_, false)) end();
  }
  bool removeEmptyDirectory(const std::string& path) override {
    begin();
    const bool removed = target().removeEmptyDirectory(path);
    end();
    return removed;
  }

 private:
  void begin() {
    // Reads before the log was switched on (the parent's, the opening's) leave
    // no job open.
    if (const int pipe = *pipe_; pipe != loggedTo_) {
      loggedTo_ = pipe;
      inJob_ = false;
    }
    if (std::exchange(inJob_, true)) return;
    sendReport(*pipe_, Report{Report::journalJobBegun, 0, monotonicMs()});
  }
  void end() {
    inJob_ = false;
    sendReport(*pipe_, Report{Report::journalJobEnded, 0, monotonicMs()});
  }

  std::shared_ptr<std::atomic<int>> pipe_;
  int loggedTo_ = -1;
  bool inJob_ = false;
  bool renamedDraft_ = false;
};

char16_t letter(int edit) { return static_cast<char16_t>(u'a' + edit % 26); }

[[noreturn]] void editUntilKilled(PipelineHarness& h, int reports, std::atomic<int>& journalLog,
                                  unsigned seed) {
  h.openDocument();
  journalLog = reports;  // from the first edit on
  std::mt19937 random(seed);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds moved{0};
  // The loop turns every 5 ms, as the user-interface loop would; the user
  // types every 15 ms and now and then pauses, long enough for a save
  // now and then. Every turn is reported with the thread's processor time,
  // which tells a loop held up by its own work from one the machine held up.
  sendReport(reports, Report{Report::loopTurned, 0, monotonicMs(), threadCpuMs()});
  auto turn = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      h.clock.advance(elapsed - moved);  // the pipeline's clock follows real time
      moved = elapsed;
      h.loop.runUntilIdle();
      sendReport(reports, Report{Report::loopTurned, 0, monotonicMs(), threadCpuMs()});
    }
  };
  for (int edit = 0; edit < 100000; ++edit) {
    h.type(std::u16string(1, letter(edit)));
    const Report report{Report::editMade, edit, monotonicMs()};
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

// The longest pause allowed in a stretch during which the pipeline could
// not go on: the loop handing a finished draft's turn to the next one.
constexpr std::int64_t kHandOverMs = 100;

struct Span {
  std::int64_t from;
  std::int64_t to;
};

// What the child's pipe held once it was killed.
struct ChildLog {
  std::vector<Report> edits;
  std::vector<Span> journalJobs;  // a job under way ends at the kill
  std::vector<Span> loopHeldUp;
  // The part of `loopHeldUp` in which the loop's thread had less than half
  // the time on a processor: the machine held it up, not its own work.
  std::vector<Span> loopStarved;
};

// The processor time of a process's main thread, from /proc; none when it
// cannot be read.
std::optional<std::int64_t> mainThreadCpuMs(pid_t process) {
  std::ifstream file("/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                  std::istream_iterator<std::string>()};
  if (values.size() < 13) return std::nullopt;  // from the state on: utime is the 12th, stime the 13th
  return (std::stoll(values[11]) + std::stoll(values[12])) * 1000 / sysconf(_SC_CLK_TCK);
}

// A loop turn more than this long after the one before was held up.
constexpr std::int64_t kHeldUpMs = 50;

ChildLog readChildLog(int pipe, std::int64_t killedAt, std::optional<std::int64_t> cpuAtKill) {
  ChildLog log;
  std::optional<std::int64_t> begun;
  std::optional<Report> lastTurn;
  auto heldUp = [&](const Report& from, std::int64_t to, std::optional<std::int64_t> cpu) {
    if (to - from.atMs <= kHeldUpMs) return;
    const Span span{from.atMs, to};
    log.loopHeldUp.push_back(span);
    if (cpu && 2 * (*cpu - from.cpuMs) < to - from.atMs) log.loopStarved.push_back(span);
  };
  Report report{};
  while (read(pipe, &report, sizeof report) == sizeof report) {
    if (report.kind == Report::editMade) {
      log.edits.push_back(report);
    } else if (report.kind == Report::loopTurned) {
      if (lastTurn) heldUp(*lastTurn, report.atMs, report.cpuMs);
      lastTurn = report;
    } else if (report.kind == Report::journalJobBegun) {
      begun = report.atMs;
    } else if (begun) {
      log.journalJobs.push_back(Span{*std::exchange(begun, std::nullopt), report.atMs});
    }
  }
  if (lastTurn) heldUp(*lastTurn, killedAt, cpuAtKill);  // a turn under way at the kill
  if (begun) log.journalJobs.push_back(Span{*begun, killedAt});
  return log;
}

// True when, from `from` until the kill, the pipeline could not have made a
// draft durable: at every moment the journal worker was in a job (computing
// or waiting for the disk, so a new draft waited behind it) or the machine
// gave the child's loop no time, with no pause longer than a hand-over.
bool heldUpUntilTheKill(const ChildLog& log, std::int64_t from, std::int64_t killedAt) {
  std::vector<Span> spans = log.journalJobs;
  spans.insert(spans.end(), log.loopStarved.begin(), log.loopStarved.end());
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  std::int64_t reached = from;
  for (const Span& span : spans)
    if (span.from <= reached + kHandOverMs) reached = std::max(reached, span.to);
  return reached >= killedAt - kHandOverMs;
}

std::string spansBefore(const std::vector<Span>& spans, std::int64_t killedAt) {
  std::ostringstream text;
  for (const Span& span : spans)
    if (span.to >= killedAt - 3000) text << " [" << killedAt - span.from << ", " << killedAt - span.to << "]";
  return text.str();
}

TEST(CrashRecovery, EveryEditOlderThanADraftPeriodSurvivesAKillAtAnyMoment) {
  const char* configured = std::getenv("QAVRO_CRASH_RUNS");
  const int runs = configured != nullptr ? std::atoi(configured) : 2;
  // The child is forked from this process, which it copies with the
  // bookkeeping of the process's job threads but not the threads: a vault
  // read here that split its work over pool threads would leave the child
  // handles of threads it does not have, and its first read of its own
  // (the reload after a save) would end it. One processor reads in place.
  vardle::worker::setProcessorCountForTesting(1);
  struct RealCount {
    ~RealCount() { vardle::worker::setProcessorCountForTesting(0); }
  } realCountAfter;
  // The parent never starts the journal worker, and logs nothing.
  auto journalLog = std::make_shared<std::atomic<int>>(-1);
  PipelineHarness h(
      [journalLog](const std::string&) { return std::make_shared<JournalCallLog>(journalLog); });
  h.createNote();
  std::mt19937 random(20261217);
  int savedRuns = 0;
  int ownSaveRuns = 0;
  int heldUpRuns = 0;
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
      editUntilKilled(h, pipeEnds[1], *journalLog, seed);
    }
    close(pipeEnds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 2350));
    const auto cpuAtKill = mainThreadCpuMs(child);
    kill(child, SIGKILL);
    const std::int64_t killedAt = monotonicMs();
    int status = 0;
    waitpid(child, &status, 0);
    const ChildLog log = readChildLog(pipeEnds[0], killedAt, cpuAtKill);
    const std::vector<Report>& reports = log.edits;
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
    const RecoveryDecision decision =
        decideRecovery(h.access.journal(), draft, HeadSeen{current, heads.front()->revision(), h.heads()},
                       h.vault.writer.replicaId());
    // Nothing but this machine writes the vault: a kill after a commit landed
    // but before the save took its head leaves drafts on the head before it,
    // which reopening recognises as the user's own save, without asking.
    ASSERT_NE(decision, RecoveryDecision::askUser)
        << "run " << run << "; drafts:" << draftsLeft(h.access.journal().folder(h.docId), h.blockA);
    const bool fromDraft = decision == RecoveryDecision::openDraft;
    if (fromDraft && draft->expectedHeads != h.heads()) ++ownSaveRuns;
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
    const std::string folder = h.access.journal().folder(h.docId);
    bool survives = text.substr(0, kept.size()) == kept;
    // Not durable at the kill because the journal worker or the child as a
    // whole was held up from the draft's due time on.
    if (!survives && firstLost < reports.size() &&
        heldUpUntilTheKill(log, reports[firstLost].atMs + kDraftPeriodMs + kWriteSlackMs, killedAt)) {
      survives = true;
      ++heldUpRuns;
    }
    ASSERT_TRUE(survives) << "run " << run << ", " << reports.size() << " edits, decision "
                          << static_cast<int>(decision) << ", first lost edit made "
                          << (firstLost < reports.size() ? killedAt - reports[firstLost].atMs : 0)
                          << " ms before the kill; expected " << kept << "; head "
                          << textOf(current, h.blockA) << " at " << Json(h.heads().front()).dump()
                          << "; journal jobs (ms before the kill):" << spansBefore(log.journalJobs, killedAt)
                          << "; loop held up:" << spansBefore(log.loopHeldUp, killedAt)
                          << ", of which starved:" << spansBefore(log.loopStarved, killedAt)
                          << "; drafts:" << draftsLeft(folder, h.blockA);

    // The next run starts from the reopened text, saved.
    if (fromDraft) {
      std::vector<Json> states{reopened};
      h.vault.writer.beginWrite().commitSnapshots(states, {{h.docId, h.heads()}}, "edit_document");
    }
    h.access.journal().clear(h.docId);
    h.access.reloadNow();
  }
  std::cout << runs << " kills, " << savedRuns << " after the child had saved, " << ownSaveRuns
            << " restoring a draft on top of the child's own landed save, " << heldUpRuns
            << " with the last edits held up by the machine\n";
}

}  // namespace
}  // namespace qavro::documents
