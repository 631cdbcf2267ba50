#pragma once

// What the home screen asks of the subsystems that own the rest of the
// window: the vault lifecycle, the document workflow with its journal, the
// reminders, the search index, the commands and the window frame. Each is an
// interface that its subsystem fills; `home_fakes.h` has a recording fake of
// each for tests and for a program built before the subsystem exists.
//
// Every member runs on the user-interface thread. Asynchronous answers settle
// there too.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/recent_vaults.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/navigation_history.h"
#include "desktop_home/rebuild_requests.h"
#include "vardle_platform_bridge/host_channel.h"

class QWidget;

namespace qavro::home {

class HomeScreen;

// Opening, closing and maintaining vaults; the start panel and its guide.
class VaultLifecycle {
 public:
  virtual ~VaultLifecycle() = default;
  virtual void offerInterruptedJobs() = 0;
  // "vardle://vault/<vaultId>/object/<objectId>": switches the vault when
  // needed and opens the object.
  virtual device::AsyncResult<void> openDeepLink(const std::string& link) = 0;
  virtual device::AsyncResult<void> openRecent(const device::RecentVault& entry, bool atStartup) = 0;
  virtual device::AsyncResult<void> offerFirstRunGuide() = 0;
  virtual device::AsyncResult<void> runBench(const std::string& mode) = 0;
  virtual void runScheduledBackupIfDue() = 0;
  // Cancels the revision-packing and history-thinning timers (teardown).
  virtual void cancelTimers() = 0;
  // The external-change monitor of the open vault (its own 30 s scan).
  virtual void startExternalChanges() = 0;
  virtual void stopExternalChanges() = 0;
  // The vault's files currently block writes.
  virtual bool vaultFilesBlockWrites() const = 0;
  // The interface language reached the quick-capture panel, the menu titles
  // and the updater.
  virtual void updateCaptureLanguage() = 0;
};

// Where a session's editor stands: its selection and first visible block.
struct EditorPlace {
  std::optional<std::string> startBlockId;
  int startOffset = 0;
  std::optional<std::string> endBlockId;
  int endOffset = 0;
  std::optional<std::string> visibleBlockId;
};

// Opening and saving documents, recovery drafts and the editors' places.
class DocumentWorkflow {
 public:
  virtual ~DocumentWorkflow() = default;
  // Saves the main session, then the second view's, behind the serial save
  // queue; true when both were saved.
  virtual device::AsyncResult<bool> saveAll() = 0;
  // Saves one session behind the save queue with it bound as acting.
  virtual device::AsyncResult<bool> saveSession(const ActingSession& acting) = 0;
  // A save is queued or running behind the save queue. Its session may no
  // longer be dirty (its draft is written) while its commit is still on its
  // way to the vault.
  virtual bool saveRunning() const = 0;
  // Writes the acting session's recovery draft now; fails when it cannot.
  virtual device::AsyncResult<void> protectDraft(const ActingSession& acting) = 0;
  // Takes the current states of the dirty sessions now and answers a writer
  // of their drafts that needs no session any more.
  virtual std::function<device::AsyncResult<void>()> captureDrafts() = 0;
  // Opens the place's document in the main view without recording history.
  virtual device::AsyncResult<void> openPlace(const NavigationPoint& place) = 0;
  // The editor's place; none while the editor is not built.
  virtual std::optional<EditorPlace> editorPlace(const ActingSession& acting) const = 0;
  // The pending list-edit undo and the home's editor listener.
  virtual void dropListEdit() = 0;
  virtual void stopEditorListener() = 0;
};

// In-app reminders and system notifications.
class Reminders {
 public:
  virtual ~Reminders() = default;
  virtual void checkDueReminders() = 0;
  virtual device::AsyncResult<void> initializeNotifications() = 0;
  // A call on "vardle/quick_capture" from the host's capture panel, with
  // its arguments; answered once through `answer` (with no handler when
  // capture is not available).
  virtual void handleQuickCapture(const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) = 0;
  virtual void cancelTimers() = 0;
};

// What the toolbar's index status slot shows, first matching case: the
// running build (after it has run for 2 s, with its progress), a placeholder
// while a request has not ended, the failure with its retry, nothing.
struct IndexIndicator {
  // semanticWaiting / semanticRunning: the semantic sync reports progress
  // (an empty "semantic-busy" / its status control after 2 s); `progress`
  // is then the sync's fraction.
  enum class Shown { nothing, placeholder, running, failed, semanticWaiting, semanticRunning };
  Shown shown = Shown::nothing;
  bool published = false;  // an index is open (the running text differs)
  std::optional<double> progress;
};

// The search index and the semantic worker of the open vault, and the
// global search screen.
class Search {
 public:
  virtual ~Search() = default;
  // Switches to the search section, runs a non-empty query of the search
  // field again and focuses the field after the frame.
  virtual void openGlobalSearch() = 0;
  virtual void cancelIndexing() = 0;
  virtual void stopSemantic() = 0;
  // Closes the index database when one is open.
  virtual void close() = 0;
  // Asks the open index to release memory; failures are the caller's to ignore.
  virtual void releaseMemory() = 0;
  // A check, update or rebuild of the open vault's index; edits pass
  // `afterEdit` and wait for a pause.
  virtual void scheduleIndex(bool afterEdit) { (void)afterEdit; }
  virtual IndexIndicator indexIndicator() const { return {}; }
  // The saved search views the sidebar lists: whether they open, a view's
  // name (none: it has none) and opening one in the search section.
  virtual bool opensSavedViews() const { return false; }
  virtual std::optional<std::string> savedViewName(const std::string& id) const {
    (void)id;
    return std::nullopt;
  }
  virtual void openSavedView(const std::string& id) { (void)id; }
};

// The command catalogue.
class Commands {
 public:
  virtual ~Commands() = default;
  // Installs the home screen's command source for the focused document.
  virtual void installSource() = 0;
  // Removes it, only when it is still the one installed.
  virtual void removeSource() = 0;
  virtual void run(const std::string& commandId) = 0;
  // The same without a word when the command is unavailable now (editor
  // keys, undo and redo).
  virtual void runQuietly(const std::string& commandId) { run(commandId); }
  // Whether something runs `commandId` now; buttons that exist only while
  // their command does (the status bar's "Vorgang abbrechen") ask it.
  virtual bool available(const std::string&) const { return false; }
};

// The window frame: toolbar, sidebar and the section body with the status
// bar. It builds its widgets once into the panes the home screen gives it
// and refreshes them on every coalesced rebuild.
class WindowFrame {
 public:
  virtual ~WindowFrame() = default;
  struct Panes {
    QWidget* toolbar;
    QWidget* sidebar;
    QWidget* content;
    QWidget* document;  // inside content
  };
  virtual void build(HomeScreen& home, const Panes& panes) = 0;
  virtual void refresh(HomeScreen& home, const Refresh& refresh) = 0;
  // Whether the frame shows a screen for the section (0..9). The window
  // registers no navigation command for a section without one, and its
  // sidebar entry is disabled with its reason.
  virtual bool hasScreen(int section) const {
    (void)section;
    return true;
  }
};

}  // namespace qavro::home
