#pragma once

// A document pipeline over a real temporary vault: the vault's own writer
// commits (in the test's thread, answered through the loop), the journal
// worker writes real recovery drafts, and the timers run on a manual clock.
// Faults are injected into the vault access: a commit that fails before or
// after it was written, and a commit by another replica just before ours.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_documents/document_editor.h"
#include "desktop_documents/document_pipeline.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"

namespace qavro::documents::test {

using vardle::Json;
using vardle::VaultWriter;

// One thread that runs posted jobs in order; started by the first job (so a
// forked child starts its own), drained and joined on destruction.
class SerialThread {
 public:
  SerialThread() = default;
  SerialThread(const SerialThread&) = delete;
  SerialThread& operator=(const SerialThread&) = delete;
  ~SerialThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

class RealVaultAccess final : public VaultAccess {
 public:
  enum class Fault { none, failBefore, failAfterWrite };

  // The file system of the recovery journal, made for the journal's folder
  // (created beforehand); the real one when none is given.
  using JournalFiles = std::function<std::shared_ptr<vardle::FileSystem>(const std::string& folder)>;

  RealVaultAccess(vardle::testkit::TemporaryVault& vault, vardle::worker::Executor loop,
                  const JournalFiles& journalFiles = {})
      : vault_(vault), loop_(std::move(loop)) {
    const std::string folder = vault.path() + "-local-journal";
    vardle::RecoveryJournal::Sources sources{.fileSystem = vardle::FileSystem::posix()};
    if (journalFiles) {
      std::filesystem::create_directories(folder);
      sources.fileSystem = journalFiles(folder);
    }
    journal_ = std::make_shared<vardle::RecoveryJournal>(folder, vault.writer.vaultId(), std::move(sources));
    writer_ = std::make_shared<const VaultWriter>(vault.writer);
    lock_ = vardle::LocalWriterLock::tryAcquire(vault.path() + "-local-lock", *vardle::FileSystem::posix());
    session_ = std::make_shared<state::VaultSession>(vault.path(), writer_, lock_, journal_, contents());
  }

  state::VaultSessionPtr vault() const override { return session_; }
  const vardle::RecoveryJournal& journal() const { return *journal_; }

  void commit(const VaultWriter&, std::string operation, Json parents, vardle::JsonArray states,
              std::optional<std::string> operationId, Callback<std::string> done) override {
    operationIds.push_back(operationId);
    if (beforeCommit) std::exchange(beforeCommit, nullptr)();
    const Fault fault = faults.empty() ? Fault::none : faults.front();
    if (!faults.empty()) faults.pop_front();
    offThread<std::string>(
        std::move(done), [this, fault, operation, parents, states, operationId]() -> std::string {
          if (fault == Fault::failBefore) throw vardle::FileSystemError("Disk unplugged", vault_.path());
          VaultWriter::ExpectedHeads expected;
          for (const auto& [id, heads] : parents.asObject()) {
            auto& list = expected[std::string(id)];
            for (const Json& hash : heads.asArray())
              list.push_back(hash.asString());
          }
          std::vector<Json> list(states.begin(), states.end());
          VaultWriter::CommitOptions options;
          if (operationId) options.operationId = *operationId;
          const std::string hash =
              vault_.writer.beginWrite().commitSnapshots(list, expected, operation, options);
          if (fault == Fault::failAfterWrite) throw vardle::FileSystemError("Reply lost", vault_.path());
          return hash;
        });
  }

  void publishBranch(const VaultWriter&, Json state, std::vector<std::string> baseHeads,
                     Callback<std::string> done) override {
    auto outcome = vardle::worker::captureOutcome(
        [&] { return vault_.writer.beginWrite().publishRecoveryBranch(state, baseHeads); });
    loop_.post([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  }

  void reload(Callback<vardle::worker::Nothing> done) override {
    // The graph is read off the loop's thread; the session changes on it.
    auto loaded = std::make_shared<std::shared_ptr<const state::VaultContents>>();
    offThread<vardle::worker::Nothing>(
        [this, loaded, done](vardle::worker::Outcome<vardle::worker::Nothing> outcome) {
          if (outcome.ok()) session_ = session_->withContents(*loaded);
          done(std::move(outcome));
        },
        [this, loaded] { *loaded = contents(); });
  }

  // Loads the vault anew, as the home screen's reload does.
  void reloadNow() { session_ = session_->withContents(contents()); }

  std::deque<Fault> faults;
  std::function<void()> beforeCommit;
  std::vector<std::optional<std::string>> operationIds;

 private:
  // Runs `work` on the access's own thread, as the vault worker would, so
  // that the loop (and its timers) keeps turning while the vault writes,
  // and answers on the loop. Calls run one at a time, in order.
  template <typename T, typename Work>
  void offThread(Callback<T> done, Work work) {
    worker_.post([this, done = std::move(done), work = std::move(work)]() mutable {
      auto outcome = vardle::worker::captureOutcome([&] { return work(); });
      loop_.post(
          [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    });
  }

  std::shared_ptr<const state::VaultContents> contents() const {
    auto contents = std::make_shared<state::VaultContents>();
    contents->graph = vardle::testkit::openGraph(vault_.path());
    return contents;
  }

  vardle::testkit::TemporaryVault& vault_;
  vardle::worker::Executor loop_;
  SerialThread worker_;  // declared last: joined first
  std::shared_ptr<vardle::RecoveryJournal> journal_;
  std::shared_ptr<const VaultWriter> writer_;
  std::shared_ptr<vardle::LocalWriterLock> lock_;
  state::VaultSessionPtr session_;
};

// Types `text` at the end of `block`, one edit.
inline void typeAtEnd(DocumentEditor& editor, const std::string& block, std::u16string_view text) {
  const auto length = editor.document().block(block).length();
  editor.controller().run([&](vardle::editor::EditorEngine& engine) {
    engine.select(vardle::editor::DocSelection::collapsed({block, length}));
    return vardle::editor::insertText(engine, text);
  });
}

struct PipelineHarness {
  vardle::testkit::TemporaryVault vault;
  vardle::worker::EventLoop loop;
  RealVaultAccess access;
  jobs::JournalWorker journal{loop.executor()};
  ui::ManualTimeSource clock;
  state::DocumentSessionsController sessions;
  std::vector<std::string> statuses;
  std::vector<std::string> shownAgain;
  std::optional<std::string> pickedFolder;
  bool operationRunning = false;
  std::optional<std::string> secondViewDocument;  // what the second view names
  bool timing = false;                            // VD_OPEN_TIMING
  std::vector<Json> logLines;
  bool keepBoth = false;  // the answer to "Lokaler Entwurf und externe Änderung"
  std::vector<std::string> asked;
  std::unique_ptr<DocumentPipeline> pipeline;
  std::shared_ptr<DocumentEditor> editor;
  state::DocumentSessionPtr session;

  explicit PipelineHarness(const RealVaultAccess::JournalFiles& journalFiles = {})
      : access(vault, loop.executor(), journalFiles) {
    PipelineHooks hooks;
    hooks.setStatus = [this](const std::string& text, bool) { statuses.push_back(text); };
    hooks.error = [this](const std::string& text) { statuses.push_back(text); };
    hooks.showAgain = [this](const std::string& id, bool) { shownAgain.push_back(id); };
    hooks.pickDirectory = [this](const std::string&) { return pickedFolder; };
    hooks.operationRunning = [this] { return operationRunning; };
    hooks.secondViewDocument = [this] { return secondViewDocument; };
    hooks.timing = [this] { return timing; };
    hooks.log = [this](const Json& line) { logLines.push_back(line); };
    hooks.workerWaitMs = [](const std::string& command) { return command == "commit" ? 3 : -1; };
    hooks.askRecovery = [this](const std::string& draftTitle, const std::string& headTitle) {
      asked.push_back(draftTitle + " / " + headTitle);
      return device::AsyncResult<bool>::completed(keepBoth);
    };
    hooks.clock = std::make_shared<vardle::worker::ManualClock>(
        vardle::worker::Instant{std::chrono::milliseconds{1765000000123}});
    pipeline = std::make_unique<DocumentPipeline>(sessions, access, journal, clock, std::move(hooks));
  }

  ~PipelineHarness() {
    settle();
    for (auto& dropped : sessions.closeActive())
      dropped->dispose();
  }

  const std::string docId = vardle::testkit::numberedId(1);
  const std::string blockA = vardle::testkit::numberedId(101);
  const std::string blockB = vardle::testkit::numberedId(102);

  // Commits a note with the paragraphs "Alpha" and "Beta".
  void createNote() {
    std::vector<Json> states{vardle::testkit::smallDocument(
        docId, {blockA, blockB},
        {vardle::testkit::paragraphBlock(blockA, "Alpha"), vardle::testkit::paragraphBlock(blockB, "Beta")})};
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    access.reloadNow();
  }

  // Opens the note through the pipeline, as the window does.
  void openDocument() {
    auto opened = pipeline->openDocument(home::ActingSession::mainView(),
                                         OpenRequest{docId, std::nullopt, std::nullopt});
    loop.runUntil([&] { return opened.ready(); });
    settle();
    session = sessions.state().active();
    editor = session ? std::dynamic_pointer_cast<DocumentEditor>(
                           std::shared_ptr<state::SessionEditor>(session, &session->editor()))
                     : nullptr;
  }

  // Creates the note and opens it directly in the main view.
  void open() {
    createNote();
    const auto head = access.vault()->contents().graph->heads(docId).front();
    const Json state = head->state();
    editor = std::make_shared<DocumentEditor>(state);
    session = std::make_shared<state::DocumentSession>(state, std::nullopt, state["data"]["title"].asString(),
                                                       editor, head->revisionHash(),
                                                       vardle::worker::systemClock()->wallNow());
    for (auto& dropped : sessions.activate(session))
      dropped->dispose();
    pipeline->attachAfterEdit(*editor, home::ActingSession::mainView());
  }

  // Types `text` at the end of the first root block.
  void type(std::u16string_view text) { typeAtEnd(*editor, editor->document().rootBlockIds().front(), text); }

  std::string firstText() const {
    return vardle::utf16::toUtf8(editor->document().block(editor->document().rootBlockIds().front()).text());
  }

  // Runs the loop until every queued journal and save job has finished.
  void settle() {
    loop.runUntil([&] { return pipeline->idle(); });
    loop.runUntilIdle();
  }
  // Moves the clock and lets the work it started finish.
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    settle();
  }

  std::vector<std::string> heads() const {
    std::vector<std::string> hashes;
    for (const auto& head : vault.graph()->heads(docId))
      hashes.push_back(head->revisionHash());
    return hashes;
  }
  std::optional<vardle::RecoveryDraft> draft() const { return access.journal().latest(docId); }
  std::size_t transactions() const { return vault.graph()->transactions().size(); }
};

}  // namespace qavro::documents::test
