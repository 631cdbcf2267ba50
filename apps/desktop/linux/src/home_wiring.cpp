#include "desktop_host/home_wiring.h"

#include <exception>

#include "desktop_frame/brand_frame.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/qt_focus_tree.h"

namespace qavro::home {
namespace {

device::AsyncResult<void> nothingToDo() { return device::AsyncResult<void>::completed(); }

// Vault opening and the first-run guide wait for the vault lifecycle; until
// it exists the window opens without a vault.
class LifecycleNotBuilt final : public VaultLifecycle {
 public:
  void offerInterruptedJobs() override {}
  device::AsyncResult<void> openDeepLink(const std::string&) override { return nothingToDo(); }
  device::AsyncResult<void> openRecent(const device::RecentVault&, bool) override { return nothingToDo(); }
  device::AsyncResult<void> offerFirstRunGuide() override { return nothingToDo(); }
  device::AsyncResult<void> runBench(const std::string&) override { return nothingToDo(); }
  void runScheduledBackupIfDue() override {}
  void cancelTimers() override {}
  void startExternalChanges() override {}
  void stopExternalChanges() override {}
  bool vaultFilesBlockWrites() const override { return false; }
  void updateCaptureLanguage() override {}
};

// Documents wait for the document workflow; without it no session is ever
// dirty, so there is nothing to save or draft.
class DocumentsNotBuilt final : public DocumentWorkflow {
 public:
  device::AsyncResult<bool> saveAll() override { return device::AsyncResult<bool>::completed(true); }
  device::AsyncResult<bool> saveSession(const ActingSession&) override {
    return device::AsyncResult<bool>::completed(true);
  }
  device::AsyncResult<void> protectDraft(const ActingSession&) override { return nothingToDo(); }
  std::function<device::AsyncResult<void>()> captureDrafts() override { return nothingToDo; }
  device::AsyncResult<void> openPlace(const NavigationPoint&) override { return nothingToDo(); }
  std::optional<EditorPlace> editorPlace(const ActingSession&) const override { return std::nullopt; }
  void dropListEdit() override {}
  void stopEditorListener() override {}
};

class RemindersNotBuilt final : public Reminders {
 public:
  void checkDueReminders() override {}
  device::AsyncResult<void> initializeNotifications() override { return nothingToDo(); }
  void handleQuickCapture(const std::string&) override {}
  void cancelTimers() override {}
};

class SearchNotBuilt final : public Search {
 public:
  void openGlobalSearch() override {}
  void cancelIndexing() override {}
  void stopSemantic() override {}
  void close() override {}
  void releaseMemory() override {}
};

class CommandsNotBuilt final : public Commands {
 public:
  void installSource() override {}
  void removeSource() override {}
  void run(const std::string&) override {}
};

}  // namespace
}  // namespace qavro::home

namespace qavro::host {

HostHome homeScreenContent() {
  auto tree = std::make_shared<home::QtFocusTree>();
  auto built = std::make_shared<QPointer<home::HomeScreen>>();

  HostHome content;
  content.focusTree = tree;
  content.factory = [tree, built](app::AppContext& context, QWidget* parent) -> QWidget* {
    home::HomeDependencies deps;
    deps.container = &context.container();
    deps.deviceStore = context.services().deviceStore;
    deps.preferences = context.services().preferences;
    deps.channels = context.services().hostChannels;
    deps.focusTree = tree;
    deps.lifecycle = std::make_shared<home::LifecycleNotBuilt>();
    deps.documents = std::make_shared<home::DocumentsNotBuilt>();
    deps.reminders = std::make_shared<home::RemindersNotBuilt>();
    deps.search = std::make_shared<home::SearchNotBuilt>();
    deps.commands = std::make_shared<home::CommandsNotBuilt>();
    deps.frame = std::make_shared<frame::BrandFrame>(deps.preferences, deps.commands, deps.search,
                                                     deps.shortcutCatalogue);
    deps.initialDeepLink = context.launch().initialLink;
    auto* screen = new home::HomeScreen(std::move(deps), parent);
    *built = screen;
    return screen;
  };
  content.closeRequest = [built](std::function<void()> approve) {
    home::HomeScreen* screen = built->data();
    if (screen == nullptr || screen->disposed()) return approve();
    const device::AsyncResult<home::QuitAnswer> answer = screen->quitRequested();
    answer.whenReady([answer, approve] {
      // A quit loop that failed lets the window close: its drafts are its own.
      if (answer.failure() || answer.get() == home::QuitAnswer::exit) approve();
    });
  };
  return content;
}

}  // namespace qavro::host
