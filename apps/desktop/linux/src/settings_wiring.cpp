/*
 * Connects the settings dialogs to the running window: it builds the preference store with its
 * hooks, fills one SettingsServices object and registers the commands that open the dialogs. A
 * change made in a dialog reaches the store through storePreferences, and the store calls back
 * into the reminders, the similarity search and the status text. The services reach the window
 * through a QPointer and the store and documents through weak pointers, so a late callback finds
 * them gone instead of dangling. The work zone takes its own path and is committed to the vault's
 * workspace_settings object.
 */
#include "desktop_host/settings_wiring.h"

#include "desktop_host/reminders_wiring.h"

#include <QFileDialog>
#include <QPointer>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_documents/commit_helpers.h"
#include "desktop_documents/document_editor.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_settings/preference_store.h"
#include "desktop_settings/settings_dialogs.h"
#include "desktop_state/app_update_state.h"
#include "desktop_ui/texts.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using settings::Folder;

// Qt's own file dialogs (not the desktop's), which the scripted runs can type into.
void openFileDialog(QWidget* parent, const QString& title, bool folder, std::function<void(Folder)> done) {
  // The dialog frees itself on close through WA_DeleteOnClose, and as a child of the parent it is
  // deleted with the window if that goes first.
  auto* dialog = new QFileDialog(parent, title);
  dialog->setObjectName(folder ? "settings-folder-dialog" : "settings-file-dialog");
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (folder) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter("*.json");
  }
  dialog->setWindowModality(Qt::WindowModal);
  // finished comes for accepting and for cancelling, so done runs in both cases and gets an empty
  // Folder when nothing was chosen. The dialog is also the context object of the connection, which
  // ties the raw pointer in the lambda to the dialog's own lifetime.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    const QStringList chosen = dialog->selectedFiles();
    Folder path;
    if (result == QDialog::Accepted && !chosen.isEmpty()) path.emplace(chosen.front().toStdString());
    done(std::move(path));
  });
  // open() returns at once, so the caller goes on before a path is chosen.
  dialog->open();
}

// The open vault's `workspace_settings` object, none without one.
std::optional<std::string> workspaceSettingsId(home::HomeScreen& screen) {
  // The contents are held in a local for the whole search, so the graph stays alive while its ids
  // are walked.
  const auto contents = screen.contents();
  if (!contents || !contents->graph) return std::nullopt;
  for (const std::string& id : contents->graph->objectIds()) {
    const auto summary = contents->graph->summary(id);
    // Deleted objects are passed over, and the first live match in the order of objectIds() wins
    // if there are several.
    if (summary && summary->kind == "workspace_settings" && !summary->deleted) return id;
  }
  return std::nullopt;
}

// Checks the zone, then commits it to the vault in one asynchronous batch. An unknown zone is
// reported to the user; a closed window, a read-only vault, or missing helpers, settings object or
// writer end the call silently.
void setWorkspaceTimeZone(QPointer<home::HomeScreen> screen, std::weak_ptr<DocumentWiring> documents,
                          const std::string& zone) {
  // An unchanged zone stops here, so choosing the current value again commits nothing.
  if (!screen || !screen->mounted() || screen->readOnly() || zone == screen->workspaceTimeZone()) return;
  if (!settings::isKnownWorkZone(zone)) return screen->error(l10n::tr("Unbekannte Zeitzone."));
  const auto wiring = documents.lock();
  const auto helpers = wiring ? wiring->commitHelpers() : nullptr;
  const std::optional<std::string> id = workspaceSettingsId(*screen);
  if (!helpers || !id || !screen->writer()) return;
  const device::AsyncResult<bool> committed = helpers->commitBatch(
      home::ActingSession::mainView(), {*id},
      [zone](vardle::Json state) -> std::optional<vardle::Json> {
        // A state whose data is missing or is not an object yields no new state, so the zone is
        // not written into an unexpected shape.
        if (!state.isObject() || !state["data"].isObject()) return std::nullopt;
        // The data object is copied, changed and put back whole, which carries its other fields
        // over. If it holds timeZone UTC and a field x of 1, setting Europe/Berlin replaces
        // timeZone and leaves x at 1.
        vardle::JsonObject data = state["data"].asObject();
        data.set("timeZone", vardle::Json(zone));
        state.mutableObject().set("data", vardle::Json(std::move(data)));
        return state;
      },
      "set_work_zone", "Speichern fehlgeschlagen: {0}");
  // The lambda captures the result handle to read it later. failure() is asked before get(), and
  // the window is checked again because it may have closed during the commit.
  committed.whenReady([committed, screen, zone] {
    if (!screen || !screen->mounted() || committed.failure() || !committed.get()) return;
    // error() shows this success message too, so a call to it does not by itself mean a failure.
    screen->error(l10n::tr("Arbeitszeitzone auf {0} gesetzt.", {zone}));
  });
}

}  // namespace

// Creates the store first because the dialog services refer to it, then registers the commands,
// and passes the interface language on after the first frame. store_ and registrations_ hold what
// must live as long as this object.
SettingsWiring::SettingsWiring(app::AppContext& context, home::HomeScreen& screen,
                               home::CommandTable& commands, std::shared_ptr<WindowReminders> reminders,
                               std::function<void(bool on)> similaritySearchSwitched,
                               std::shared_ptr<DocumentWiring> documents,
                               const std::shared_ptr<WiringCensus>& census) {
  QPointer<home::HomeScreen> alive(&screen);
  // Used by both the store and the dialogs; a message is dropped once the window is gone or no
  // longer mounted.
  auto status = [alive](const std::string& message) {
    if (alive && alive->mounted()) alive->error(message);
  };
  auto describe = [alive](std::exception_ptr failure) {
    return alive ? alive->describeError(failure) : std::string();
  };
  // Of these hooks, post runs a task in the thread the window lives in. With Qt's default
  // connection type, a call from that same thread runs the task at once instead of queueing it.
  settings::PreferenceStoreHooks storeHooks{
      .preferences = context.services().preferences,
      .channels = context.services().hostChannels,
      .systemLocale = {},
      // The reminder schedule is rebuilt: refresh, due check and the notifications.
      .refreshReminders =
          [reminders] {
            if (reminders) reminders->refreshReminders();
          },
      // On arms the semantic sync; off cancels it and shuts the worker down.
      .similaritySearchChanged =
          [switched = std::move(similaritySearchSwitched)](bool on) {
            if (switched) switched(on);
          },
      .status = status,
      .describe = describe,
      .post = [alive](std::function<void()> task) { QMetaObject::invokeMethod(alive, std::move(task)); },
  };
  store_ = std::make_shared<settings::PreferenceStore>(std::move(storeHooks));

  auto services = std::make_shared<settings::SettingsServices>();
  services->place = &screen;
  services->preferences = context.services().preferences;
  // The weak pointer keeps the services from extending the store's life; a change that arrives
  // after the store is released is dropped.
  services->storePreferences =
      [store = std::weak_ptr<settings::PreferenceStore>(store_)](const device::AppPreferences& next) {
        if (const auto live = store.lock()) live->store(next);
      };
  services->updateState = [alive] {
    return alive ? alive->mirror().read(state::app_update_state::appUpdateProvider)
                 : vardle::bridge::AppUpdateState::notConfigured();
  };
  // done runs once the answer is there, whether the setting was sent or not, so a caller waiting
  // for it can go on. Only a failure adds a message.
  services->setAutomaticChecks = [alive](bool on, std::function<void()> done) {
    if (!alive) return;
    alive->mirror()
        .notifier(state::app_update_state::appUpdateProvider)
        .setAutomaticChecks(on, [alive, done](vardle::bridge::Outcome<vardle::bridge::Nothing> sent) {
          if (!sent.ok() && alive && alive->mounted())
            alive->error(l10n::tr("Einstellung für Updates konnte nicht gespeichert werden"));
          if (done) done();
        });
  };
  // Editing needs a root, an idle window and a writable vault. setWorkspaceTimeZone tests the
  // read-only state again, since it may change while a dialog is open.
  services->zoneEditable = [alive] {
    return alive && alive->root() && !alive->busy() && !alive->vaultReadOnly();
  };
  services->workspaceTimeZone = [alive] { return alive ? alive->workspaceTimeZone() : std::string("UTC"); };
  services->setWorkspaceTimeZone = [alive, weak = std::weak_ptr<DocumentWiring>(documents)](
                                       const std::string& zone) { setWorkspaceTimeZone(alive, weak, zone); };
  // Without a window the dialogs get a profile built from the shortcut catalogue alone.
  services->shortcuts = [alive] {
    return alive ? alive->shortcuts() : device::ShortcutProfile(device::shortcutActions(), false);
  };
  services->takeShortcuts = [alive](const device::ShortcutProfile& profile) {
    if (alive) alive->setShortcuts(profile);
  };
  services->shortcutFile = context.services().deviceStore->shortcutsFile();
  services->channels = context.services().hostChannels;
  services->pickDirectory = [alive](const std::string& title, std::function<void(Folder)> done) {
    if (alive) openFileDialog(alive, QString::fromStdString(title), true, std::move(done));
  };
  services->chooseImportFile = [alive](std::function<void(Folder)> done) {
    if (alive) openFileDialog(alive, ui::trq("Importieren…"), false, std::move(done));
  };
  services->status = status;
  // Stricter than the check in status: a window that is already disposed counts as gone here as
  // well.
  services->mounted = [alive] { return alive && alive->mounted() && !alive->disposed(); };
  services->describe = describe;
  services_ = services;

  // One settings sequence at a time: a second Strg+, while it is open does nothing.
  auto general = [services, open = open_] {
    // Both command lambdas copy open_ and so share one flag: open preferences also block the
    // shortcuts command, and the other way round. The closing callback must reset it, or no
    // settings command would open a dialog again.
    if (*open) return;
    *open = true;
    settings::editPreferences(services, [open] { *open = false; });
  };
  registrations_.push_back(commands.add("workspace.settings", general));
  registrations_.push_back(commands.add("settings.appearance", general));
  registrations_.push_back(commands.add("settings.shortcuts", [services, open = open_] {
    if (*open) return;
    *open = true;
    settings::editShortcuts(services, false, [open](bool) { *open = false; });
  }));

  // The host's surfaces learn the interface language once the preferences are loaded.
  const device::AsyncResult<void> started = screen.firstFrameDone();
  // The language is read inside the callback, so it is the value held after the first frame and
  // not the one at construction.
  started.whenReady([store = std::weak_ptr<settings::PreferenceStore>(store_),
                     preferences = context.services().preferences] {
    if (const auto live = store.lock()) live->updateCaptureLanguage(preferences->state().values().language);
  });

  // These entries are literal values and not tests of the hooks, so they have to be kept in step
  // with the assignments above by hand.
  census->note("settings", {{"storePreferences", true},
                            {"refreshReminders", true},
                            {"similaritySearchOn", true},
                            {"pickDirectory", true},
                            {"chooseImportFile", true}});
}

SettingsWiring::~SettingsWiring() = default;

}  // namespace qavro::host
