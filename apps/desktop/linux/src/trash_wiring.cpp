/*
 * Connects the trash and supersession workflows to the desktop home screen. Menu commands, header
 * lines and trash view actions reach those workflows through bundles of callbacks, which are built
 * anew for each use from one shared state object. The callbacks hold that object weakly, look it
 * up when called and fall back to a neutral answer once it is gone; many also require that the
 * window is still shown. attach() has to run before the commands, banner and restore calls do
 * anything, because it supplies the screen. Saving, publishing, committing and reloading are
 * handed on to the document wiring, which is held weakly too.
 */
#include "desktop_host/trash_wiring.h"

#include <QPointer>

#include "desktop_document_area/document_picker.h"
#include "desktop_home/pick_one.h"
#include "desktop_host/commit_road.h"
#include "desktop_host/custom_types.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_workflow/document_trash.h"
#include "desktop_workflow/supersession.h"

namespace qavro::host {

// Must be owned by a shared_ptr, since weak_from_this() gives the callbacks their reference. The
// callbacks therefore never keep this object alive beyond the wiring, except while one of them is
// running. The context is a plain reference and has to outlive this object.
struct TrashWiring::Parts : std::enable_shared_from_this<TrashWiring::Parts> {
  app::AppContext& context;
  std::weak_ptr<DocumentWiring> documents;
  // Null until attach() sets it, and null again once Qt destroys the screen.
  QPointer<home::HomeScreen> screen;
  workflow::SupersededByIndex supersededBy;
  // Empty until showHistoryWith() is called; historyFromPicker() does nothing without it.
  std::function<void(const std::string&)> history;

  Parts(app::AppContext& context, std::weak_ptr<DocumentWiring> documents)
      : context(context), documents(std::move(documents)) {}

  // False before attach(), after the screen is destroyed, and while it exists but is unmounted or
  // disposed. A true result is what lets the other methods dereference `screen`.
  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // Either step may be missing: with no vault session, or a session without contents, the result
  // is null and callers have to test for it. The returned pointer shares ownership, so the graph
  // stays valid for the caller even if the session changes meanwhile.
  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    const auto contents = vault ? vault->sharedContents() : nullptr;
    return contents ? contents->graph : nullptr;
  }
  // Gives no id when the window is not shown, or when the acting session has no open document or a
  // disposed one. Callers take that as nothing to act on.
  std::optional<std::string> actingDocument(const home::ActingSession& acting) const {
    if (!shown()) return std::nullopt;
    const state::DocumentSessionPtr session = screen->openSession(acting);
    if (!session || session->disposed()) return std::nullopt;
    return session->id();
  }
  // The temporary graph pointer lives until the return value is made, so the raw pointer stays
  // valid during the lookup. It can be null.
  std::string title(const std::string& id) const { return ui::documentDisplayTitle(graph().get(), id); }
  // Once the document wiring is gone this returns an already completed result, so whoever waits
  // for it can go on.
  device::AsyncResult<void> open(const std::string& id) const {
    const auto live = documents.lock();
    return live ? live->open(id) : device::AsyncResult<void>::completed();
  }
  std::vector<std::string> supersededByOf(const std::string& id) {
    return supersededBy.of(context.container().read(state::read_models::workerReadModelsProvider), graph(),
                           id);
  }

  std::shared_ptr<const workflow::TrashServices> trashServices();
  std::shared_ptr<const workflow::SupersessionServices> supersessionServices();
  QWidget* banner(const state::DocumentSessionPtr& session, QWidget* parent);
  void restoreFromPicker(const home::ActingSession& acting);
  void historyFromPicker();
  void pickTrashed(const std::string& title, std::function<void(Parts&, const std::string&)> apply);
};

namespace {

// The hooks may outlive the wiring: each finds it first.
template <typename Result, typename Run>
auto withTrashParts(const std::weak_ptr<TrashWiring::Parts>& weak, Result fallback, Run run) {
  // The generic lambda fits hooks of differing signatures and returns a copy of `fallback` when
  // the parts are gone or the window is not shown. `run` gets a plain reference because `parts`
  // keeps the object alive for the length of the call; anything that finishes later needs a weak
  // reference of its own.
  return [weak, fallback, run](auto&&... arguments) {
    const auto parts = weak.lock();
    if (!parts || !parts->shown()) return fallback;
    return run(*parts, std::forward<decltype(arguments)>(arguments)...);
  };
}

// The fallback for hooks that report success as a bool: an operation that could not start counts
// as not done, never as saved.
device::AsyncResult<bool> notSaved() { return device::AsyncResult<bool>::completed(false); }

}  // namespace

// Builds a fresh bundle of hooks for a single workflow call. The screen must be set beforehand,
// because `place` is read here once while the hooks look everything up when they run.
std::shared_ptr<const workflow::TrashServices> TrashWiring::Parts::trashServices() {
  const std::weak_ptr<Parts> weak = weak_from_this();
  auto services = std::make_shared<workflow::TrashServices>();
  services->place = screen.data();
  services->shown = [weak] {
    const auto parts = weak.lock();
    return parts && parts->shown();
  };
  // Answers true when the parts or the window are gone, so a workflow that asks sees a busy window
  // rather than a free one.
  services->running = [weak] {
    const auto parts = weak.lock();
    return !parts || !parts->shown() || parts->screen->busy();
  };
  services->save = withTrashParts(weak, notSaved(), [](Parts& parts) {
    const auto live = parts.documents.lock();
    return live ? live->workflow()->saveAll() : notSaved();
  });
  services->graph = [weak]() -> std::shared_ptr<const vardle::VaultGraph> {
    const auto parts = weak.lock();
    return parts ? parts->graph() : nullptr;
  };
  services->openDocumentId = [weak](const home::ActingSession& acting) -> std::optional<std::string> {
    const auto parts = weak.lock();
    return parts ? parts->actingDocument(acting) : std::nullopt;
  };
  services->detach = withTrashParts(
      weak, device::AsyncResult<void>::completed(), [](Parts& parts, const home::ActingSession& acting) {
        const auto live = parts.documents.lock();
        return live ? live->detachOpenDocument(acting) : device::AsyncResult<void>::completed();
      });
  // The publishing function is made once, here, from the weak document wiring and moves into the
  // hook. The unused Parts argument is there because withTrashParts() passes it; the wrapper still
  // supplies the check that the window is shown.
  services->publish =
      withTrashParts(weak, notSaved(),
                     [publish = publishingThrough(documents)](
                         Parts&, const home::ActingSession& acting, const std::string& id,
                         std::function<vardle::Json(const vardle::Json&)> change, std::string operation) {
                       return publish(acting, id, std::move(change), std::move(operation));
                     });
  services->showDocumentSection = [weak] {
    if (const auto parts = weak.lock(); parts && parts->shown())
      parts->screen->setSection(state::section::kDocuments);
  };
  // The acting session is ignored: the document is opened through the document wiring whichever
  // view asked for it.
  services->open = [weak](const home::ActingSession&, const std::string& id) {
    const auto parts = weak.lock();
    return parts ? parts->open(id) : device::AsyncResult<void>::completed();
  };
  services->error = [weak](const std::string& message) {
    if (const auto parts = weak.lock(); parts && parts->shown()) parts->screen->error(message);
  };
  services->clock = vardle::worker::systemClock();
  return services;
}

// The counterpart of trashServices() for marking and unmarking superseded documents. It has more
// hooks because this workflow also picks a document, writes, commits and reloads.
std::shared_ptr<const workflow::SupersessionServices> TrashWiring::Parts::supersessionServices() {
  const std::weak_ptr<Parts> weak = weak_from_this();
  auto services = std::make_shared<workflow::SupersessionServices>();
  services->shown = [weak] {
    const auto parts = weak.lock();
    return parts && parts->shown();
  };
  // Stricter than the `running` hook of the trash: a read-only vault refuses as well, since
  // marking a document changes it. A missing window also counts as a refusal.
  services->refused = [weak] {
    const auto parts = weak.lock();
    return !parts || !parts->shown() || parts->screen->busy() || parts->screen->vaultReadOnly();
  };
  services->save = withTrashParts(weak, notSaved(), [](Parts& parts) {
    const auto live = parts.documents.lock();
    return live ? live->workflow()->saveAll() : notSaved();
  });
  // Null means there is no writer, either because the window is not shown or because the screen
  // has none to give.
  services->writer = [weak]() -> std::shared_ptr<const vardle::VaultWriter> {
    const auto parts = weak.lock();
    return parts && parts->shown() ? parts->screen->writer() : nullptr;
  };
  services->graph = [weak]() -> std::shared_ptr<const vardle::VaultGraph> {
    const auto parts = weak.lock();
    return parts ? parts->graph() : nullptr;
  };
  services->actingDocument = [weak](const home::ActingSession& acting) -> std::optional<std::string> {
    const auto parts = weak.lock();
    return parts ? parts->actingDocument(acting) : std::nullopt;
  };
  // Copies the ids, so the caller's list does not change when the read model does. A read model
  // without ids gives an empty list.
  services->liveDocuments = [weak] {
    const auto parts = weak.lock();
    if (!parts) return std::vector<std::string>{};
    const auto ids = parts->context.container().read(state::read_models::documentCollectionsProvider).ids;
    return ids ? *ids : std::vector<std::string>{};
  };
  services->title = [weak](const std::string& id) {
    const auto parts = weak.lock();
    return parts ? parts->title(id) : std::string();
  };
  services->pick = [weak](const QString& title, std::vector<std::string> ids) {
    const auto parts = weak.lock();
    const auto graph = parts ? parts->graph() : nullptr;
    // Without a window or a graph no picker opens, and the answer is the same as for no choice: an
    // empty optional.
    if (!parts || !parts->shown() || !graph)
      return device::AsyncResult<std::optional<std::string>>::completed(std::nullopt);
    const ui::CustomDocumentTypes types = vaultDocumentTypes(*graph);
    // The older document is marked only in the vault it was chosen in.
    return home::guardedAnswer(
        home::PickerGuard(*parts->screen),
        document_area::pickDocumentId(
            parts->screen, title,
            workflow::supersedeCandidates(
                *graph, ids, [&parts](const std::string& id) { return parts->title(id); },
                [&types](const std::optional<std::string>& type) {
                  return ui::documentTypeLabel(type, types);
                })));
  };
  // The caller gets an opaque handle from the commit helpers and keeps it for as long as the hold
  // should last. Null means the document wiring is gone and nothing is held.
  services->holdRunning = [weak]() -> std::shared_ptr<void> {
    const auto parts = weak.lock();
    const auto live = parts ? parts->documents.lock() : nullptr;
    return live ? live->commitHelpers()->holdRunning() : nullptr;
  };
  // These two get the weak document wiring directly and do not pass through the check in
  // withTrashParts() that the window is shown.
  services->commit = committingThrough(documents);
  services->reload = reloadingThrough(documents);
  // The second view's session follows its new head in place after the
  // reload; the main view opens its document again.
  services->open = [weak](const home::ActingSession& acting, const std::string& id) {
    const auto parts = weak.lock();
    return parts && !acting.bound() ? parts->open(id) : device::AsyncResult<void>::completed();
  };
  services->error = [weak](const std::string& message) {
    if (const auto parts = weak.lock(); parts && parts->shown()) parts->screen->error(message);
  };
  // Needs only an existing screen, not a shown one, so a failure that arrives after the screen was
  // unmounted still gets its text. With no screen left the text is "?".
  services->describe = [weak](std::exception_ptr failure) {
    const auto parts = weak.lock();
    return parts && parts->screen ? parts->screen->describeError(failure) : std::string("?");
  };
  return services;
}

// Gives the line shown above a document for both directions of supersession: the documents that
// replace this one, found through the index, and the ones it replaces, read from its own content.
QWidget* TrashWiring::Parts::banner(const state::DocumentSessionPtr& session, QWidget* parent) {
  if (!session || session->disposed()) return nullptr;
  const vardle::Json document = session->document();
  // A document that is not an object, or has no "data" object, gets no banner.
  const vardle::Json* data = document.isObject() ? document.find("data") : nullptr;
  if (!data || !data->isObject()) return nullptr;
  const std::weak_ptr<Parts> weak = weak_from_this();
  workflow::BannerServices services{
      .title = [this](const std::string& id) { return title(id); },
      .open =
          [weak](const std::string& id) {
            if (const auto parts = weak.lock(); parts && parts->shown()) parts->open(id);
          },
      .running = [this] { return !shown() || screen->busy(); },
  };
  return workflow::supersessionBanner(services, supersededByOf(session->id()),
                                      workflow::supersededTargets(document), parent);
}

// The trashed documents (newest deletion first) in a picker titled
// `title`; `apply` gets the chosen one while the window still shows the
// vault it showed when the picker opened.
void TrashWiring::Parts::pickTrashed(const std::string& title,
                                     std::function<void(Parts&, const std::string&)> apply) {
  // The read model may hold no list at all; that case runs through the loop as an empty vector and
  // ends in the message about the empty trash.
  const auto trash = context.container().read(state::read_models::trashedDocumentsProvider);
  std::vector<home::PickItem<std::string>> items;
  for (const vardle::RevisionStatePtr& revision : trash ? *trash : std::vector<vardle::RevisionStatePtr>{}) {
    if (!revision) continue;
    vardle::Json state;
    try {
      state = revision->state();
    } catch (const std::exception&) {
      // A state that cannot be read is offered under the stand-in title.
    }
    items.push_back({QString(), QString::fromStdString(workflow::trashTitle(state)), revision->objectId()});
  }
  if (items.empty()) return screen->error(l10n::tr("Der Papierkorb ist leer."));
  // `title` is the German text that serves as the key for the translation, so callers pass it
  // untranslated.
  const auto picked =
      home::pickInVault<std::string>(*screen, QString::fromStdString(l10n::tr(title)), std::move(items));
  // The answer comes later, when the wiring may already be gone, hence the weak reference. A
  // failed pick or one without a choice ends here and `apply` is not called.
  picked.whenReady([weak = weak_from_this(), picked, apply = std::move(apply)] {
    const auto parts = weak.lock();
    if (parts && !picked.failure() && picked.get()) apply(*parts, *picked.get());
  });
}

// "trash.restore": the chosen trashed document is restored.
void TrashWiring::Parts::restoreFromPicker(const home::ActingSession& acting) {
  // Restoring does nothing while an operation runs; neither does its picker.
  if (!shown() || !graph() || screen->busy() || screen->vaultReadOnly()) return;
  // The services are built when the choice arrives, not when the picker opens, so they start from
  // the state of the window at that moment.
  pickTrashed("Wiederherstellen", [acting](Parts& parts, const std::string& id) {
    workflow::restoreTrashed(parts.trashServices(), acting, id);
  });
}

// "trash.history": the version history of the chosen trashed document.
void TrashWiring::Parts::historyFromPicker() {
  // Reading the history changes nothing, so unlike restoring it is allowed while an operation runs
  // and in a read-only vault.
  if (!shown() || !graph() || !history) return;
  pickTrashed("Versionen", [](Parts& parts, const std::string& id) {
    // Tested again because showHistoryWith() can replace the callback while the picker is open.
    if (parts.history) parts.history(id);
  });
}

// `documents` must not be null, as it is used at once. The header line hook holds the parts weakly
// and the parts hold the documents weakly, so neither keeps the other alive.
TrashWiring::TrashWiring(app::AppContext& context, std::shared_ptr<DocumentWiring> documents)
    : parts_(std::make_shared<Parts>(context, documents)) {
  documents->addHeaderLine([weak = std::weak_ptr<Parts>(parts_)](const state::DocumentSessionPtr& session,
                                                                 const home::ActingSession&,
                                                                 QWidget* parent) -> QWidget* {
    const auto parts = weak.lock();
    return parts && parts->shown() ? parts->banner(session, parent) : nullptr;
  });
}

TrashWiring::~TrashWiring() = default;

void TrashWiring::showHistoryWith(std::function<void(const std::string&)> history) {
  parts_->history = std::move(history);
}

// `history` is copied as it is now, so showHistoryWith() has to come first; a later change does
// not reach actions already handed out. `restore` looks up the parts on each call and acts for the
// main view.
frame::TrashView::Actions TrashWiring::trashActions() const {
  return frame::TrashView::Actions{
      .history = parts_->history,
      .restore =
          [weak = std::weak_ptr<Parts>(parts_)](const std::string& id) {
            const auto parts = weak.lock();
            if (parts && parts->shown())
              workflow::restoreTrashed(parts->trashServices(), home::ActingSession::mainView(), id);
          },
  };
}

std::vector<home::CommandTable::Registration> TrashWiring::attach(home::HomeScreen& screen,
                                                                  home::CommandTable& table,
                                                                  WiringCensus* census) {
  // Set first, because the service bundles built for the census below already read the screen.
  parts_->screen = &screen;
  // Records for each listed hook whether it is set, without calling it. The two bundles are built
  // only for this and then dropped.
  if (census) {
    const auto trash = parts_->trashServices();
    const auto supersession = parts_->supersessionServices();
    census->note("trash", {{"save", bool(trash->save)},
                           {"detach", bool(trash->detach)},
                           {"publish", bool(trash->publish)},
                           {"open", bool(trash->open)},
                           {"holdRunning", bool(supersession->holdRunning)},
                           {"commit", bool(supersession->commit)},
                           {"reload", bool(supersession->reload)},
                           {"pick", bool(supersession->pick)}});
  }
  const std::weak_ptr<Parts> weak = parts_;
  // Turns a function on the parts and a session into a command handler that does nothing once the
  // parts or the window are gone. The first three acting commands differ only in the function they
  // pass in.
  auto acting = [weak](auto run) {
    return [weak, run](const home::ActingSession& session) {
      if (const auto parts = weak.lock(); parts && parts->shown()) run(*parts, session);
    };
  };
  std::vector<home::CommandTable::Registration> registrations;
  registrations.push_back(
      table.addActing("document.trash", acting([](Parts& parts, const home::ActingSession& on) {
                        // With no open document in the acting view the command ends here without a
                        // message.
                        if (const std::optional<std::string> id = parts.actingDocument(on))
                          workflow::trashDocument(parts.trashServices(), on, *id);
                      })));
  registrations.push_back(table.addActing(
      "trash.restore",
      acting([](Parts& parts, const home::ActingSession& on) { parts.restoreFromPicker(on); })));
  // Registered without an acting session, since the history picker works on the whole trash and
  // not on a view's open document.
  registrations.push_back(table.add("trash.history", [weak] {
    if (const auto parts = weak.lock(); parts && parts->shown()) parts->historyFromPicker();
  }));
  registrations.push_back(
      table.addActing("document.supersede", acting([](Parts& parts, const home::ActingSession& on) {
                        workflow::markSuperseded(parts.supersessionServices(), on);
                      })));
  registrations.push_back(
      table.addActing("document.unsupersede", acting([](Parts& parts, const home::ActingSession& on) {
                        workflow::unmarkSuperseded(parts.supersessionServices(), on);
                      })));
  return registrations;
}

// When the window is not shown the result is completed at once and no offer is made.
device::AsyncResult<void> TrashWiring::offerRestoreDeleted(const vardle::Json& state) {
  if (!parts_->shown()) return device::AsyncResult<void>::completed();
  return workflow::offerRestoreDeleted(parts_->trashServices(), home::ActingSession::mainView(), state);
}

}  // namespace qavro::host
