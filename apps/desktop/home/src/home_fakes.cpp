#include "desktop_home/home_fakes.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"

namespace qavro::home {
namespace {

device::AsyncResult<void> done() { return device::AsyncResult<void>::completed(); }

std::exception_ptr failure(const char* message) {
  return std::make_exception_ptr(vardle::StateError(message));
}

// The least a DocumentSession needs as its editor: state data comes back unchanged and there is
// nothing to release.
class StandInEditor final : public state::SessionEditor {
 public:
  vardle::Json toStateData(vardle::Json data, const std::optional<std::set<std::string>>&) const override {
    return data;
  }
  void dispose() override {}
};

}  // namespace

// --- FakeLifecycle -----------------------------------------------------------------

device::AsyncResult<void> FakeLifecycle::opening(std::string event) {
  events_->push_back(std::move(event));
  if (!holdOpenings) return done();
  // With holdOpenings set, the caller gets a pending result. Each opening adds its own promise, so
  // several can wait until finishOpenings() is called.
  held_.emplace_back();
  return held_.back().result();
}

device::AsyncResult<void> FakeLifecycle::openDeepLink(const std::string& link) {
  events_->push_back("openDeepLink:" + link);
  return done();
}

// Opening /tmp/a at startup records "openRecent:/tmp/a:startup"; without the flag the entry ends
// after the path.
device::AsyncResult<void> FakeLifecycle::openRecent(const device::RecentVault& entry, bool atStartup) {
  return opening("openRecent:" + entry.path() + (atStartup ? ":startup" : ""));
}

device::AsyncResult<void> FakeLifecycle::offerFirstRunGuide() {
  events_->push_back("offerFirstRunGuide");
  return done();
}

device::AsyncResult<void> FakeLifecycle::runBench(const std::string& mode) {
  events_->push_back("runBench:" + mode);
  return done();
}

// Completes the held openings oldest first.
void FakeLifecycle::finishOpenings() {
  while (!held_.empty()) {
    // The promise is copied out and removed before it completes, because a continuation may start
    // another opening and change held_. The loop then picks up that one too.
    device::AsyncPromise<void> promise = held_.front();
    held_.pop_front();
    promise.complete();
  }
}

// --- FakeDocuments ------------------------------------------------------------------

device::AsyncResult<bool> FakeDocuments::saveAll() {
  events_->push_back("saveAll");
  // A held save takes precedence: it consumes no queued outcome and does not call onSaved.
  if (heldSave) return heldSave->result();
  bool saved = true;
  // One outcome is used per call, and an empty queue means success. With {false, true} the first
  // save fails, and the second and later ones succeed.
  if (!saveOutcomes.empty()) {
    saved = saveOutcomes.front();
    saveOutcomes.pop_front();
  }
  if (!saved) return device::AsyncResult<bool>::failed(failure("Save failed"));
  // Called before the result is handed out, so whoever waits for the save already sees its
  // effects.
  if (onSaved) onSaved();
  return device::AsyncResult<bool>::completed(true);
}

device::AsyncResult<bool> FakeDocuments::saveSession(const ActingSession& acting) {
  events_->push_back(acting.bound() ? "saveSession:bound" : "saveSession:main");
  return device::AsyncResult<bool>::completed(true);
}

device::AsyncResult<void> FakeDocuments::protectDraft(const ActingSession& acting) {
  events_->push_back(acting.bound() ? "protectDraft:bound" : "protectDraft:main");
  if (draftsFail) return device::AsyncResult<void>::failed(failure("Draft failed"));
  return done();
}

// Copies the event list handle and the failure flag instead of this. The outcome is therefore
// fixed when the drafts are captured; changing draftsFail afterwards does not affect a writer
// already returned.
std::function<device::AsyncResult<void>()> FakeDocuments::captureDrafts() {
  events_->push_back("captureDrafts");
  return [events = events_, fail = draftsFail] {
    events->push_back("writeCapturedDrafts");
    return fail ? device::AsyncResult<void>::failed(failure("Draft failed")) : done();
  };
}

// The event is recorded even when no open handler is set and the call fails.
device::AsyncResult<void> FakeDocuments::openPlace(const NavigationPoint& place) {
  events_->push_back("openPlace:" + place.documentId);
  if (!open) return device::AsyncResult<void>::failed(failure("Document not available"));
  return open(place);
}

device::AsyncResult<void> FakeReminders::initializeNotifications() {
  events_->push_back("initializeNotifications");
  return done();
}

// --- PlaceholderFrame ----------------------------------------------------------------

void PlaceholderFrame::build(HomeScreen& home, const Panes& panes) {
  auto entry = [](QWidget* pane, const char* key) {
    // A widget can have only one layout, so an existing one is reused. For a bare widget such as
    // the content column, this creates the layout that the status line is added to below.
    auto* layout = pane->layout() ? pane->layout() : new QVBoxLayout(pane);
    auto* button = new QPushButton(QString::fromUtf8(key), pane);
    button->setObjectName(key);
    button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(button);
  };
  entry(panes.toolbar, "toolbar-entry");
  entry(panes.sidebar, "sidebar-entry");
  auto* contentColumn = new QWidget(panes.content);
  contentColumn->setObjectName("content-column");
  // The cast relies on the home screen having given the content pane a QGridLayout before it calls
  // build(). The document pane sits in row 0, so this column goes in row 1.
  static_cast<QGridLayout*>(panes.content->layout())->addWidget(contentColumn, 1, 0);
  entry(contentColumn, "content-entry");
  status_ = new QLabel(QString::fromStdString(home.statusMessage()), contentColumn);
  status_->setObjectName("status-line");
  contentColumn->layout()->addWidget(status_);
}

// Counts every refresh, and separately those that do not reuse the editor. build() must have run
// first, since it creates status_.
void PlaceholderFrame::refresh(HomeScreen& home, const Refresh& refresh) {
  ++refreshes;
  if (!refresh.reuseEditor) ++editorRebuilds;
  // The first eight characters of the operation id are shown, and only while busy. The first id
  // made by HomeFakes appears as "00000001".
  std::string text = home.statusMessage();
  if (home.busy() && home.operationId())
    text += " · " + l10n::tr("Vorgang") + " " + home.operationId()->substr(0, 8);
  status_->setText(QString::fromStdString(text));
}

// --- HomeFakes --------------------------------------------------------------------------

HomeFakes::HomeFakes() {
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable string; the finished
  // name is copied to directory afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "qavro-home-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw vardle::FileSystemError("Cannot create a temporary folder", pattern, errno);
  directory = pattern;
  // The container gets the same focus tree that dependencies() passes on. With two trees, the pane
  // markers could not be matched to the screen's widgets.
  container = std::make_unique<state::Container>(
      std::vector<state::Override>{state::focus_coordinator::focusTreeProvider.overrideWithValue(focusTree)});
  device::DeviceStoreSeams seams;
  // Gives the store an environment whose home and data folders lie inside the temporary folder.
  seams.environment = {{"XDG_DATA_HOME", directory + "/data"}, {"HOME", directory}};
  deviceStore = std::make_shared<device::LocalDeviceStore>(std::move(seams));
  preferences = std::make_shared<device::PreferencesController>(*deviceStore);
  lifecycle = std::make_shared<FakeLifecycle>(events);
  documents = std::make_shared<FakeDocuments>(events);
  // A successful fake save marks every session in the container as clean. The callback uses this,
  // so it must not run after HomeFakes is destroyed.
  documents->onSaved = [this] {
    for (const auto& [id, session] :
         container->read(state::document_session::documentSessionsProvider).sessions())
      session->dirty = false;
  };
  reminders = std::make_shared<FakeReminders>(events);
  search = std::make_shared<FakeSearch>(events);
  commands = std::make_shared<FakeCommands>(events);
}

// The container is disposed before its folder disappears. The error_code overload keeps a failed
// removal from throwing out of the destructor.
HomeFakes::~HomeFakes() {
  container->dispose();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

// The window owns the returned screen and must not have a layout yet. The screen must go before
// HomeFakes, because its dependencies hold a raw container pointer and callbacks that use this.
HomeScreen* HomeFakes::mountIn(QWidget& window) {
  auto* home = new HomeScreen(dependencies(), &window);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(home);
  return home;
}

HomeDependencies HomeFakes::dependencies() {
  HomeDependencies deps;
  deps.container = container.get();
  deps.deviceStore = deviceStore;
  deps.preferences = preferences;
  deps.channels = host;
  deps.focusTree = focusTree;
  deps.lifecycle = lifecycle;
  deps.documents = documents;
  deps.reminders = reminders;
  deps.search = search;
  deps.commands = commands;
  deps.frame = frame;
  // The counter is raised before use, so the first id is 00000001-0000-4000-8000-000000000000. Its
  // 36 characters and the terminator fit in the buffer of 40.
  deps.newOperationId = [this] {
    char id[40];
    std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", ++nextOperationId);
    return std::string(id);
  };
  // Looks the name up at each call, so changes to the map after mounting still take effect.
  deps.environment = [this](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  deps.readMemoryPressure = [] { return std::optional<std::string>(); };
  deps.log = [logged = logged](device::LogEvent event) { logged->push_back(std::move(event)); };
  deps.initialDeepLink = initialDeepLink;
  return deps;
}

// Null contents are replaced by an empty VaultContents, so a caller can open a vault by folder
// alone.
void HomeFakes::openVault(const std::string& folder, std::shared_ptr<const state::VaultContents> contents) {
  if (!contents) contents = std::make_shared<const state::VaultContents>();
  container->notifier(state::vault_session::vaultSessionProvider)
      .set(std::make_shared<const state::VaultSession>(folder, nullptr, nullptr, nullptr,
                                                       std::move(contents)));
}

// Builds a document with just an id and empty data, and shows it in the main or the second view.
state::DocumentSessionPtr HomeFakes::openDocument(const std::string& id, bool second) {
  vardle::JsonObject document;
  document.set("id", vardle::Json(id));
  document.set("data", vardle::Json(vardle::JsonObject()));
  auto session = std::make_shared<state::DocumentSession>(vardle::Json(std::move(document)), std::nullopt, id,
                                                          std::make_shared<StandInEditor>(), std::nullopt,
                                                          vardle::worker::systemClock()->wallNow());
  auto& controller = container->notifier(state::document_session::documentSessionsProvider);
  // The controller returns the sessions it let go of; they are disposed here, after the new
  // session has taken their place.
  std::vector<state::DocumentSessionPtr> dropped =
      second ? controller.showSecond(session) : controller.activate(session);
  for (const auto& old : dropped)
    old->dispose();
  return session;
}

// Turns each event into "operation/outcome", with "/code" added when there is one: save, failed
// and E1 give "save/failed/E1".
std::vector<std::string> HomeFakes::loggedOperations() const {
  std::vector<std::string> lines;
  for (const device::LogEvent& event : *logged)
    lines.push_back(event.operation + "/" + event.outcome + (event.code ? "/" + *event.code : ""));
  return lines;
}

}  // namespace qavro::home
