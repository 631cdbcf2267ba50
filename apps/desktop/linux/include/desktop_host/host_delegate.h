#pragma once

// The host's side of the application: it owns the channels the application
// library calls and the two menu items it controls, and starts them in a
// fixed order (`finishLaunching`):
//   0. quick capture (quick_capture.h): "vardle/quick_capture", the global
//      hot keys and the capture panel;
//   1. the background instance (its service thread with the ports
//      "qavro.index-build" and "qavro.history-thinning"); when it cannot
//      start, a log line, and the application does that work itself;
//   2. "vardle/deep_links" with its handler;
//   3. "vardle/folders" (its handler comes last, step 6);
//   4. "vardle/clipboard" with its handler;
//   5. "vardle/app_menu": the menu bar with the help and settings items, then
//      its handler;
//   6. the folders handler;
//   7. the updater (app_updater.h) with "vardle/updates" and its two items
//      of the Qavro menu; "windowReady" starts its automatic checks.
// "vardle/page_capture" (page_capture_channel.h) comes fourth, after
// "vardle/folders"; its program starts on the first call.
//
// "vardle/deep_links": links of the "vardle" scheme (exact, case-sensitive)
// that arrive before the application asked for them ("takePending") wait in
// `pendingLinks`, oldest first; "takePending" marks the application ready and
// hands out the oldest (or null), one per call. "windowReady" on
// "vardle/app_menu" marks it ready too and sends every waiting link with
// "open", oldest first (a start with a link never calls "takePending"). Once
// ready, every link is sent at once with "open". Links of other schemes are
// ignored with a log line.
//
// "vardle/app_menu": "helpTitle" / "settingsTitle" (text) retitle the two
// items; "windowReady" reveals the main window "with first frame";
// "keyboardToWindow" gives the application view the keyboard focus; every
// answer is null. Other methods, and the two titles with an argument that is
// not text, get the not-implemented reply. The items send "command" with
// "help.features" and "workspace.settings"; the Qavro menu's items with
// "vault.backupSchedule", "vault.checkIntegrity" and "vault.rescan", the
// document menu's ("Dokument") with "view.openSecond" and "view.closeSecond", the
// help menu's with "help.gettingStarted" and "help.privacy" (keys "menu-" +
// id).
//
// Handlers hold the delegate weakly: once it is gone, app-menu calls are
// answered with null and do nothing.
//
// Threads: user-interface thread.

#include <QAction>
#include <QObject>
#include <QPointer>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_host/app_updater.h"
#include "desktop_host/clipboard_channel.h"
#include "desktop_host/folders_channel.h"
#include "desktop_host/main_window.h"
#include "desktop_host/page_capture_channel.h"
#include "desktop_host/quick_capture.h"
#include "vardle_platform_bridge/host_channel.h"

namespace qavro::jobs {
class BackgroundInstance;
}

namespace qavro::host {

struct HostServices {
  std::shared_ptr<FolderChooser> folderChooser;
  std::shared_ptr<FileManager> fileManager;
  ClipboardChannelSetup clipboard;
  // The updater's settings and seams; `updatesLoop` runs its answers (none:
  // no updater, the channel answers as not configured).
  UpdaterSetup updates;
  std::optional<vardle::worker::Executor> updatesLoop;
  // The page capture program and how it is started (empty program: the
  // channel answers "UNAVAILABLE").
  PageCaptureSetup pageCapture;
  // Quick capture's keys and stored settings (its channels are the delegate's).
  QuickCaptureSetup quickCapture;
};

class HostDelegate final : public QObject {
  Q_OBJECT

 public:
  HostDelegate(std::shared_ptr<vardle::bridge::InProcessHost> channels, HostServices services,
               QObject* parent = nullptr);
  // Stops and joins the background instance.
  ~HostDelegate() override;

  void finishLaunching(MainWindow* window);
  // Links handed to the program from outside (a later start, the desktop).
  void openUrls(const std::vector<std::string>& urls);

  const std::deque<std::string>& pendingLinks() const { return pendingLinks_; }
  bool appReady() const { return appReady_; }
  bool backgroundInstanceRunning() const { return backgroundInstance_ != nullptr; }
  QAction* helpItem() const { return helpItem_; }
  QAction* settingsItem() const { return settingsItem_; }
  AppUpdater* updater() const { return updater_.get(); }
  PageCaptureChannel* pageCapture() const { return pageCapture_.get(); }
  QuickCapture* quickCapture() const { return quickCapture_.get(); }

 Q_SIGNALS:
  // The user asked for the licence notices.
  void licensesRequested();

 public:
  // Sends "command" with `commandId` on "vardle/app_menu", as the menu items do.
  void sendCommand(const std::string& commandId) const;

 private:
  void startQuickCapture();
  void registerDeepLinks();
  void markReady();
  void registerFolders();
  void registerPageCapture();
  void registerClipboard();
  void registerAppMenu();
  void installFoldersHandler();
  void startUpdater();
  void buildMenus();
  void retitleMenus();
  void addCommandItems(QMenu* menu, std::initializer_list<std::pair<const char*, const char*>> items);

  std::shared_ptr<vardle::bridge::InProcessHost> channels_;
  HostServices services_;
  QPointer<MainWindow> window_;
  std::unique_ptr<QuickCapture> quickCapture_;
  std::unique_ptr<jobs::BackgroundInstance> backgroundInstance_;
  std::unique_ptr<AppUpdater> updater_;
  std::unique_ptr<PageCaptureChannel> pageCapture_;
  std::deque<std::string> pendingLinks_;
  bool appReady_ = false;
  QPointer<QAction> helpItem_;
  QPointer<QAction> settingsItem_;
  QPointer<QAction> licensesItem_;
  // The menu items that send window commands, with their German source labels.
  std::vector<std::pair<QPointer<QAction>, const char*>> commandItems_;
  QPointer<QAction> quitItem_;
  QPointer<QMenu> appMenu_;
  QPointer<QMenu> documentMenu_;
  QPointer<QMenu> helpMenu_;
};

}  // namespace qavro::host
