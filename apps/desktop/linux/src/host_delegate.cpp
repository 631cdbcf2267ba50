/*
 * Connects the desktop window to the application library over named in-process channels, and
 * builds the native menu bar. Nothing is registered until finishLaunching gets a window; it then
 * starts the helpers and installs the channel handlers in a fixed order. Links that arrive early
 * wait in a queue, which the library drains by asking for them or by reporting that its window is
 * ready. Menu clicks travel the other way, as command ids sent to the library. Handlers that need
 * the delegate hold a guarded pointer to it, since the shared channel host can outlive it.
 */
#include "desktop_host/host_delegate.h"

#include "desktop_ui/dialog.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QtDebug>

#include "desktop_host/graph_worker_wiring.h"
#include "desktop_host/index_build_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/background_instance.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::host {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
namespace channels = vardle::bridge::channels;

namespace {

// Compares the whole text before the first colon, case included: "vardle:x" has its colon at 6 and
// matches, while "vardlex:x", "Vardle:x" and a text with no colon do not.
bool hasAppScheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  return colon != std::string::npos && url.compare(0, colon, "vardle") == 0;
}

// The German text is the lookup key, so changing a label here also changes what the translation is
// looked up by.
QString translated(std::string_view german) { return QString::fromStdString(l10n::tr(german)); }

// Returns null when anything in the set-up throws, so a failed background start costs a warning
// and not the launch. Whoever uses the result has to check it.
std::unique_ptr<jobs::BackgroundInstance> startBackground() {
  try {
    jobs::BackgroundServices services;
    serveIndexBuilds(services, QCoreApplication::applicationDirPath().toStdString());
    serveGraphWorkers(services);
    // The services are moved into the instance, so both serve calls have to come before this.
    return jobs::startBackgroundInstance(std::move(services));
  } catch (const std::exception& failure) {
    qWarning().noquote()
        << "Qavro does its background work in the window: the background instance did not start:"
        << failure.what();
    return nullptr;
  }
}

}  // namespace

// Only stores what it is given. The channel host is later used without a null check, so it must be
// set.
HostDelegate::HostDelegate(std::shared_ptr<vardle::bridge::InProcessHost> channels, HostServices services,
                           QObject* parent)
    : QObject(parent), channels_(std::move(channels)), services_(std::move(services)) {}

HostDelegate::~HostDelegate() {
  // Null when the background start failed or finishLaunching never got a window.
  if (backgroundInstance_) backgroundInstance_->stop();
}

// Meant to run once: several steps move their part out of services_, and a second call would pass
// on emptied values. A null window leaves every channel unregistered. The menu comes before the
// updater, which takes appMenu_ and window_.
void HostDelegate::finishLaunching(MainWindow* window) {
  window_ = window;
  if (window == nullptr) return;
  startQuickCapture();
  backgroundInstance_ = startBackground();
  registerDeepLinks();
  registerFolders();
  registerPageCapture();
  registerClipboard();
  registerAppMenu();
  installFoldersHandler();
  startUpdater();
}

void HostDelegate::startQuickCapture() {
  QuickCaptureSetup setup = std::move(services_.quickCapture);
  setup.channels = channels_;
  quickCapture_ = std::make_unique<QuickCapture>(std::move(setup));
}

void HostDelegate::startUpdater() {
  // With no loop to run updates on, the channel still answers: "state" says that updates are not
  // configured, and any other method gets an empty reply instead of the no-handler one.
  if (!services_.updatesLoop) {
    channels_->setHostHandler(channels::kUpdates, [](const MethodCall& call, Answer answer) {
      answer(call.method == "state" ? ChannelReply::answer(Json::object({{"configured", false}}))
                                    : ChannelReply::answer());
    });
    return;
  }
  updater_ = std::make_unique<AppUpdater>(channels_, appMenu_, window_, *services_.updatesLoop,
                                          std::move(services_.updates));
}

// Judges each link on its own, so one of another scheme does not hold back those after it. Until
// the application is ready, accepted links are queued in order of arrival.
void HostDelegate::openUrls(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (!hasAppScheme(url)) {
      qInfo() << "Qavro ignored a link of another scheme";
      continue;
    }
    if (!appReady_) {
      pendingLinks_.push_back(url);
      continue;
    }
    channels_->sendToLibrary(channels::kDeepLinks, MethodCall{"open", Json(url)}, [](ChannelReply) {});
  }
}

// The application takes links from here on: those that waited go to it at
// once, oldest first (a start with a link never asks for them).
void HostDelegate::markReady() {
  // Set before the queue is sent, so a link that comes in during the sending goes straight out and
  // is not left in a queue nobody drains.
  appReady_ = true;
  // Emptying the member first means the loop walks a private copy, and a repeated call sends no
  // link twice.
  std::deque<std::string> waiting = std::exchange(pendingLinks_, {});
  for (std::string& link : waiting)
    channels_->sendToLibrary(channels::kDeepLinks, MethodCall{"open", Json(std::move(link))},
                             [](ChannelReply) {});
}

void HostDelegate::registerDeepLinks() {
  QPointer<HostDelegate> self(this);
  channels_->setHostHandler(channels::kDeepLinks, [self](const MethodCall& call, Answer answer) {
    // A deleted delegate answers like a channel without a handler.
    if (!self || call.method != "takePending") return answer(ChannelReply::noHandler());
    // Asking for a link also counts as being ready: from now on openUrls sends directly. One link
    // is handed over per call, so with two waiting the second stays queued until the next call or
    // markReady.
    self->appReady_ = true;
    if (self->pendingLinks_.empty()) return answer(ChannelReply::answer());
    std::string link = std::move(self->pendingLinks_.front());
    self->pendingLinks_.pop_front();
    answer(ChannelReply::answer(Json(std::move(link))));
  });
}

// The channel exists from here on; calls before its handler is installed get
// the not-implemented reply.
void HostDelegate::registerFolders() {
  channels_->setHostHandler(channels::kFolders,
                            [](const MethodCall&, Answer answer) { answer(ChannelReply::noHandler()); });
}

void HostDelegate::registerPageCapture() {
  // The delegate owns the channel object and the registration gets a plain pointer to it, so
  // pageCapture_ has to stay alive while the handler can be called.
  pageCapture_ = std::make_unique<PageCaptureChannel>(std::move(services_.pageCapture));
  // The qualifier is needed: inside the class the plain name finds this method, not the free
  // function.
  host::registerPageCapture(*channels_, pageCapture_.get());
}

void HostDelegate::registerClipboard() {
  // Clean-up runs before the handler exists, so it cannot meet an image pasted in this run.
  removeStalePastedImages(services_.clipboard);
  channels_->setHostHandler(channels::kClipboard, clipboardHandler(services_.clipboard));
}

void HostDelegate::installFoldersHandler() {
  QPointer<HostDelegate> self(this);
  channels_->setHostHandler(channels::kFolders, foldersHandler(services_.folderChooser, services_.fileManager,
                                                               [self]() -> QWidget* {
                                                                 // The window is looked up when a parent is asked
                                                                 // for, not at registration, so a window that has
                                                                 // gone gives way to the active one.
                                                                 if (self && self->window_)
                                                                   return self->window_;
                                                                 return QApplication::activeWindow();
                                                               }));
}

void HostDelegate::registerAppMenu() {
  buildMenus();
  QPointer<HostDelegate> self(this);
  channels_->setHostHandler(channels::kAppMenu, [self](const MethodCall& call, Answer answer) {
    const bool title = call.method == "helpTitle" || call.method == "settingsTitle";
    const bool known = title || call.method == "windowReady" || call.method == "keyboardToWindow";
    // A title call must carry a string; "helpTitle" with a number is refused like an unknown
    // method, before any menu is touched.
    if (!known || (title && !call.argument.isString())) return answer(ChannelReply::noHandler());
    // Known calls still get an empty answer once the delegate is gone, so the caller is not left
    // waiting.
    if (!self) return answer(ChannelReply::answer());
    if (title) {
      QAction* item = call.method == "helpTitle" ? self->helpItem_.data() : self->settingsItem_.data();
      if (item != nullptr) item->setText(QString::fromStdString(call.argument.asString()));
      self->retitleMenus();
    } else if (call.method == "windowReady") {
      // The window is revealed before the waiting links are sent, so they open in a window already
      // on screen.
      if (self->window_) self->window_->reveal("with first frame");
      self->markReady();
      // There is no updater when the services gave no loop for it.
      if (self->updater_) self->updater_->windowShown();
    } else if (self->window_) {
      // The application's view takes the keys; a control inside it that has
      // them keeps them (taking the focus from it would swallow what is
      // typed next), and so does a control of a dialog over the window. The
      // window's own focus counts, active or not.
      QWidget* view = self->window_->centralWidget();
      QWidget* focused = self->window_->focusWidget();
      // With no focus widget this is false and the view takes the keys; with no central widget
      // nothing happens.
      const bool inside =
          focused != nullptr && view != nullptr &&
          (focused == view || view->isAncestorOf(focused) || ui::OverlayRoute::enclosing(focused) != nullptr);
      if (view != nullptr && !inside) view->setFocus(Qt::OtherFocusReason);
    }
    answer(ChannelReply::answer());
  });
}

void HostDelegate::buildMenus() {
  // Relies on finishLaunching having turned away a null window.
  QMenuBar* bar = window_->menuBar();
  bar->setObjectName("menu-bar");
  appMenu_ = bar->addMenu(QStringLiteral("Qavro"));
  appMenu_->setObjectName("menu-app");
  // A starting text, replaced when the application sends "settingsTitle"; the help item works the
  // same way with "helpTitle".
  settingsItem_ = appMenu_->addAction(QStringLiteral("Settings…"));
  settingsItem_->setObjectName("menu-settings");
  settingsItem_->setShortcut(QKeySequence::Preferences);
  connect(settingsItem_, &QAction::triggered, this, [this] { sendCommand("workspace.settings"); });
  licensesItem_ = appMenu_->addAction(translated("Lizenzen und Hinweise"));
  licensesItem_->setObjectName("menu-licenses");
  connect(licensesItem_, &QAction::triggered, this, &HostDelegate::licensesRequested);
  appMenu_->addSeparator();
  addCommandItems(appMenu_, {{"Tägliche Sicherung einrichten…", "vault.backupSchedule"},
                             {"Integrität des Wissensordners prüfen", "vault.checkIntegrity"},
                             {"Wissensordner neu einlesen", "vault.rescan"}});
  appMenu_->addSeparator();
  quitItem_ = appMenu_->addAction(translated("Qavro beenden"));
  quitItem_->setObjectName("menu-quit");
  quitItem_->setShortcut(QKeySequence::Quit);
  connect(quitItem_, &QAction::triggered, this, [this] {
    // Closes the window rather than ending the program, so the window's own close handling still
    // runs.
    if (window_) window_->close();
  });

  documentMenu_ = bar->addMenu(translated("Dokument"));
  documentMenu_->setObjectName("menu-document");
  addCommandItems(documentMenu_, {{"Dokument in zweiter Ansicht öffnen…", "view.openSecond"},
                                  {"Zweite Ansicht schließen", "view.closeSecond"}});

  helpMenu_ = bar->addMenu(translated("Hilfe"));
  helpMenu_->setObjectName("menu-help");
  helpItem_ = new QAction(QStringLiteral("Qavro Help"), helpMenu_);
  helpItem_->setObjectName("menu-help-features");
  helpItem_->setShortcut(QKeySequence::HelpContents);
  connect(helpItem_, &QAction::triggered, this, [this] { sendCommand("help.features"); });
  // Inserts before the menu's first action. In an empty menu value() gives null, and insertAction
  // then appends.
  helpMenu_->insertAction(helpMenu_->actions().value(0, nullptr), helpItem_);
  addCommandItems(helpMenu_,
                  {{"Erste Schritte", "help.gettingStarted"}, {"Datenschutz & Speicherung", "help.privacy"}});
}

// Menu items that send a window command; their object names are "menu-" and the id.
void HostDelegate::addCommandItems(QMenu* menu,
                                   std::initializer_list<std::pair<const char*, const char*>> items) {
  for (const auto& [label, commandId] : items) {
    QAction* item = menu->addAction(translated(label));
    item->setObjectName(QStringLiteral("menu-%1").arg(QString::fromLatin1(commandId)));
    // The id is copied into the lambda as a string, so the click does not depend on the caller's
    // list.
    connect(item, &QAction::triggered, this, [this, id = std::string(commandId)] { sendCommand(id); });
    // Keeps the German label and not the shown text, because retitleMenus translates from it again
    // after a language change.
    commandItems_.emplace_back(item, label);
  }
}

// The host's own menu texts follow the application's language, which is set
// by the time the application sends its titles.
void HostDelegate::retitleMenus() {
  // The settings and help items are left out, as their texts come ready-made from the application.
  if (documentMenu_) documentMenu_->setTitle(translated("Dokument"));
  if (helpMenu_) helpMenu_->setTitle(translated("Hilfe"));
  if (licensesItem_) licensesItem_->setText(translated("Lizenzen und Hinweise"));
  if (quitItem_) quitItem_->setText(translated("Qavro beenden"));
  for (const auto& [item, label] : commandItems_)
    if (item) item->setText(translated(label));
}

// Shared by the menu items, the command line and scripted runs. The reply is dropped, so a caller
// does not learn whether the command ran.
void HostDelegate::sendCommand(const std::string& commandId) const {
  channels_->sendToLibrary(channels::kAppMenu, MethodCall{"command", Json(commandId)}, [](ChannelReply) {});
}

}  // namespace qavro::host
