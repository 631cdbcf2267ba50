#pragma once

// Stand-ins for the subsystems the home screen calls (home_services.h), and
// a default-constructible set of every dependency for tests.
//
// Each fake records what it was asked into one shared event list (the
// teardown order is read from it) and answers at once unless told to hold.
// PlaceholderFrame is a plain window frame (a status line and one focusable
// entry per pane) that the program shows until the real frame exists.
//
// HomeFakes owns a state container (with the focus tree override), an
// in-process host, a per-device folder in a fresh temporary directory, the
// preferences and the fakes, and captures the operation log lines. It must
// outlive the home screen built from it.

#include <QLabel>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop_home/home_screen.h"
#include "desktop_home/home_services.h"
#include "vardle_platform_bridge/host_channel.h"

namespace qavro::home {

using EventList = std::shared_ptr<std::vector<std::string>>;

class FakeLifecycle final : public VaultLifecycle {
 public:
  explicit FakeLifecycle(EventList events) : events_(std::move(events)) {}
  void offerInterruptedJobs() override { events_->push_back("offerInterruptedJobs"); }
  device::AsyncResult<void> openDeepLink(const std::string& link) override;
  device::AsyncResult<void> openRecent(const device::RecentVault& entry, bool atStartup) override;
  device::AsyncResult<void> offerFirstRunGuide() override;
  device::AsyncResult<void> runBench(const std::string& mode) override;
  void runScheduledBackupIfDue() override { events_->push_back("runScheduledBackupIfDue"); }
  void cancelTimers() override { events_->push_back("cancelLifecycleTimers"); }
  void startExternalChanges() override { events_->push_back("startExternalChanges"); }
  void stopExternalChanges() override { events_->push_back("stopExternalChanges"); }
  bool vaultFilesBlockWrites() const override { return filesBlockWrites; }
  void updateCaptureLanguage() override { events_->push_back("updateCaptureLanguage"); }

  // Openings of recent vaults wait until `finishOpenings`.
  bool holdOpenings = false;
  bool filesBlockWrites = false;
  void finishOpenings();

 private:
  device::AsyncResult<void> opening(std::string event);
  EventList events_;
  std::deque<device::AsyncPromise<void>> held_;
};

class FakeDocuments final : public DocumentWorkflow {
 public:
  explicit FakeDocuments(EventList events) : events_(std::move(events)) {}
  device::AsyncResult<bool> saveAll() override;
  device::AsyncResult<bool> saveSession(const ActingSession& acting) override;
  device::AsyncResult<void> protectDraft(const ActingSession& acting) override;
  std::function<device::AsyncResult<void>()> captureDrafts() override;
  device::AsyncResult<void> openPlace(const NavigationPoint& place) override;
  std::optional<EditorPlace> editorPlace(const ActingSession&) const override { return place; }
  void dropListEdit() override { events_->push_back("dropListEdit"); }
  void stopEditorListener() override { events_->push_back("stopEditorListener"); }
  bool saveRunning() const override { return heldSave.has_value(); }

  // The outcomes of the next saves, in order; true once used up. A save
  // that succeeds marks every session clean.
  std::deque<bool> saveOutcomes;
  std::function<void()> onSaved;
  // While set, saves wait for this promise instead.
  std::optional<device::AsyncPromise<bool>> heldSave;
  bool draftsFail = false;
  // What opening a place does; without it opening fails.
  std::function<device::AsyncResult<void>(const NavigationPoint&)> open;
  std::optional<EditorPlace> place;

 private:
  EventList events_;
};

class FakeReminders final : public Reminders {
 public:
  explicit FakeReminders(EventList events) : events_(std::move(events)) {}
  void checkDueReminders() override { events_->push_back("checkDueReminders"); }
  device::AsyncResult<void> initializeNotifications() override;
  void handleQuickCapture(const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) override {
    events_->push_back("quickCapture:" + call.method + " " + call.argument.dump());
    answer(vardle::bridge::ChannelReply::answer(vardle::Json::object({{"ok", vardle::Json(true)}})));
  }
  void cancelTimers() override { events_->push_back("cancelReminderTimers"); }

 private:
  EventList events_;
};

class FakeSearch final : public Search {
 public:
  explicit FakeSearch(EventList events) : events_(std::move(events)) {}
  void openGlobalSearch() override { events_->push_back("openGlobalSearch"); }
  void cancelIndexing() override { events_->push_back("cancelIndexing"); }
  void stopSemantic() override { events_->push_back("stopSemantic"); }
  void close() override { events_->push_back("closeSearchIndex"); }
  void releaseMemory() override { events_->push_back("releaseMemory"); }
  void scheduleIndex(bool afterEdit) override {
    events_->push_back(afterEdit ? "scheduleIndexAfterEdit" : "scheduleIndex");
  }
  IndexIndicator indexIndicator() const override { return indicator; }

  // What the toolbar's index status slot is told.
  IndexIndicator indicator;

 private:
  EventList events_;
};

class FakeCommands final : public Commands {
 public:
  explicit FakeCommands(EventList events) : events_(std::move(events)) {}
  void installSource() override { events_->push_back("installCommandSource"); }
  void removeSource() override { events_->push_back("removeCommandSource"); }
  void run(const std::string& commandId) override { events_->push_back("command:" + commandId); }
  bool available(const std::string& commandId) const override { return availableIds.count(commandId) > 0; }

  // The ids `available` answers true for.
  std::set<std::string> availableIds;

 private:
  EventList events_;
};

// A plain frame: one focusable entry per pane ("toolbar-entry",
// "sidebar-entry", "content-entry") and the status line ("status-line").
class PlaceholderFrame final : public WindowFrame {
 public:
  void build(HomeScreen& home, const Panes& panes) override;
  void refresh(HomeScreen& home, const Refresh& refresh) override;
  int refreshes = 0;
  int editorRebuilds = 0;

 private:
  QLabel* status_ = nullptr;
};

struct HomeFakes {
  HomeFakes();
  ~HomeFakes();
  HomeFakes(const HomeFakes&) = delete;
  HomeFakes& operator=(const HomeFakes&) = delete;

  // Every dependency, the fakes included. Environment variables come from
  // `environment` only.
  HomeDependencies dependencies();
  // A home screen over `dependencies()` filling `window` (the caller deletes it).
  HomeScreen* mountIn(QWidget& window);

  // Opens a vault session on `folder` (no writer: read-only when `readOnly`,
  // else a stand-in writer cannot be made here, so `writer` stays null).
  void openVault(const std::string& folder, std::shared_ptr<const state::VaultContents> contents = nullptr);
  // A session of a document with `id`, made the main or second session.
  state::DocumentSessionPtr openDocument(const std::string& id, bool second = false);
  std::vector<std::string> loggedOperations() const;

  std::string directory;
  EventList events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<device::LogEvent>> logged = std::make_shared<std::vector<device::LogEvent>>();
  std::map<std::string, std::string> environment;
  std::shared_ptr<vardle::bridge::InProcessHost> host = std::make_shared<vardle::bridge::InProcessHost>();
  std::shared_ptr<QtFocusTree> focusTree = std::make_shared<QtFocusTree>();
  std::unique_ptr<state::Container> container;
  std::shared_ptr<device::LocalDeviceStore> deviceStore;
  std::shared_ptr<device::PreferencesController> preferences;
  std::shared_ptr<FakeLifecycle> lifecycle;
  std::shared_ptr<FakeDocuments> documents;
  std::shared_ptr<FakeReminders> reminders;
  std::shared_ptr<FakeSearch> search;
  std::shared_ptr<FakeCommands> commands;
  std::shared_ptr<PlaceholderFrame> frame = std::make_shared<PlaceholderFrame>();
  std::optional<std::string> initialDeepLink;
  int nextOperationId = 0;
};

}  // namespace qavro::home
