/*
 * Connects quick capture to the main window, the vault and the documents by filling hook tables
 * with closures. A capture arrives either as a method call through the reminders' handler or from
 * a command that opens the text dialog, and both reach the same QuickCapture object. That object
 * stores tasks through CapturedTaskStore and creates documents through DocumentWiring. The wiring
 * holds the store and the capture object, while the closures written here refer to them weakly and
 * to the screen through QPointer, checking each before use.
 */
#include "desktop_host/quick_capture_wiring.h"

#include <QPointer>

#include "desktop_capture/text_capture_dialog.h"
#include "desktop_documents/commit_helpers.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/maintenance_wiring.h"
#include "desktop_host/reminders_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "desktop_tasks/captured_task.h"
#include "desktop_tasks/quick_capture.h"
#include "desktop_tasks/task_list_state.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {
namespace {

using vardle::Json;

// Read afresh on each call, so a closure sees the session open at that moment; without a session
// the result is null.
std::shared_ptr<const state::VaultContents> captureContents(state::Container& container) {
  const state::VaultSessionPtr session = container.read(state::vault_session::vaultSessionProvider);
  return session ? session->sharedContents() : nullptr;
}

// The inbox task's road: the documents' save and commit, the lifecycle's
// reload and history packing, the window's busy mark and status line.
tasks::CapturedTaskHooks capturedTaskHooks(
    home::HomeScreen& screen, state::Container& container, const std::shared_ptr<DocumentWiring>& documents,
    const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle) {
  // The hooks are fetched once, and the closures below keep their own copies of the functions they
  // call.
  document_list::StructureWriteHooks road = documents->structureWriteHooks();
  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<DocumentWiring> weak = documents;
  tasks::CapturedTaskHooks hooks;
  // A destroyed screen counts as busy, and below as read-only, so a late call finds the operation
  // barred instead of allowed.
  hooks.operationRunning = [shown] { return !shown || shown->busy(); };
  hooks.readOnly = [shown] { return !shown || shown->vaultReadOnly(); };
  hooks.writer = [shown] { return shown ? shown->writer() : nullptr; };
  hooks.shown = [shown] { return shown && shown->mounted() && !shown->disposed(); };
  hooks.save = road.save;
  // The container is captured by reference and must outlive these hooks.
  hooks.inboxId = [&container] {
    const auto contents = captureContents(container);
    return contents ? contents->taskInboxId : std::nullopt;
  };
  // Yields a head only when the document has exactly one. No head, several competing heads, a
  // failed lookup or a vanished DocumentWiring all complete with nullopt, so the caller has one
  // case to handle and no failure to catch.
  hooks.singleHead = [weak](const std::string& id) {
    using Head = std::optional<tasks::CaptureHead>;
    const auto live = weak.lock();
    if (!live) return device::AsyncResult<Head>::completed(std::nullopt);
    const device::AsyncResult<std::vector<documents::HeadState>> heads =
        live->commitHelpers()->headStates({id});
    device::AsyncPromise<Head> promise;
    // The callback holds its own copy of the result, so it can still be read when the answer
    // arrives after this function has returned.
    heads.whenReady([heads, promise]() mutable {
      if (heads.failure()) return promise.complete(std::nullopt);
      const std::vector<documents::HeadState> found = heads.get();
      if (found.size() != 1) return promise.complete(std::nullopt);
      promise.complete(tasks::CaptureHead{found.front().revision, found.front().state});
    });
    return promise.result();
  };
  // Looks at both the active and the second session, since the document may be open in either
  // pane; disposed sessions do not count.
  hooks.openInView = [shown](const std::string& documentId) {
    if (!shown) return false;
    const state::DocumentSessions sessions = shown->documentSessions();
    for (const state::DocumentSessionPtr& session : {sessions.active(), sessions.second()})
      if (session && !session->disposed() && session->id() == documentId) return true;
    return false;
  };
  // The token is handed out as shared_ptr<void>, which hides its type but still runs the Token
  // destructor when the last copy goes. The caller must keep the pointer for as long as the
  // operation lasts.
  hooks.markWindowBusy = [shown]() -> std::shared_ptr<void> {
    if (!shown) return nullptr;
    return std::make_shared<home::BusyState::Token>(shown->beginOperation());
  };
  // Turns the callback style of the documents' commit into an AsyncResult, passing an error on as
  // a failure.
  hooks.commit = [commit = road.commit](const vardle::VaultWriter& writer, Json state,
                                        std::string expectedHead, std::string operation) {
    device::AsyncPromise<std::string> promise;
    // The id is copied out before state is moved into the commit's arguments below.
    const std::string id = state["id"].asString();
    // The expected heads form an object from document id to a list of revisions: for document "a"
    // at head "r1" it is {"a": ["r1"]}.
    commit(writer, std::move(operation), Json::object({{id, Json::array({Json(std::move(expectedHead))})}}),
           vardle::JsonArray{std::move(state)}, [promise](vardle::worker::Outcome<std::string> done) mutable {
             if (!done.ok()) return promise.fail(done.error());
             promise.complete(done.get());
           });
    return promise.result();
  };
  hooks.reload = [reload = road.reload] {
    device::AsyncPromise<void> promise;
    reload([promise](vardle::worker::Outcome<vardle::worker::Nothing> done) mutable {
      if (!done.ok()) return promise.fail(done.error());
      promise.complete();
    });
    return promise.result();
  };
  hooks.schedulePack = schedulePackHook(lifecycle);
  hooks.error = road.error;
  // The view is switched in the container even if the screen is gone; only the redraw depends on
  // the screen.
  hooks.showTaskView = [&container, shown](tasks::TaskView view) {
    container.notifier(tasks::task_list_state::taskListQueryProvider).setView(view);
    if (shown) shown->setState();
  };
  hooks.newId = [] { return vardle::ids::newVaultId(); };
  return hooks;
}

// QuickCapture's view of the program. Conditions such as writability, language and time zone are
// evaluated at each call, not fixed when the table is built. Once the store or the document wiring
// is gone, persisting or creating completes with false rather than failing.
tasks::QuickCaptureHooks quickCaptureHooks(home::HomeScreen& screen, state::Container& container,
                                           const std::shared_ptr<DocumentWiring>& documents,
                                           const std::shared_ptr<tasks::CapturedTaskStore>& store) {
  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<DocumentWiring> weakDocuments = documents;
  std::weak_ptr<tasks::CapturedTaskStore> weakStore = store;
  return {
      .writable = [shown] { return shown && shown->writer() && !shown->busy() && !shown->vaultReadOnly(); },
      .vaultId = [&container]() -> std::optional<std::string> {
        // A vault without a loaded graph has no id to offer and is treated like no vault.
        const auto contents = captureContents(container);
        if (!contents || !contents->graph) return std::nullopt;
        return contents->graph->vaultId();
      },
      .workspaceZone =
          [shown] {
            // Both a missing screen and an empty workspace zone fall back to UTC, so the result is
            // never empty.
            const std::string zone = shown ? shown->workspaceTimeZone() : std::string();
            return zone.empty() ? std::string("UTC") : zone;
          },
      .english = [] { return l10n::currentLanguage() == l10n::AppLanguage::en; },
      .persistTask =
          [weakStore](std::string title, Json when, bool showInTaskView) {
            const auto live = weakStore.lock();
            return live ? live->persist(std::move(title), std::move(when), showInTaskView)
                        : device::AsyncResult<bool>::completed(false);
          },
      .createDocument =
          [weakDocuments](bool meeting, std::string title, Json when) {
            const auto live = weakDocuments.lock();
            return live ? live->createCaptured(meeting, std::move(title), std::move(when))
                        : device::AsyncResult<bool>::completed(false);
          },
  };
}

// The dialog's two steps over quick capture; nothing thrown leaves them.
capture::TextCaptureHooks dialogHooks(home::HomeScreen& screen,
                                      const std::shared_ptr<tasks::QuickCapture>& quick) {
  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<tasks::QuickCapture> weak = quick;
  return {
      .preview =
          [shown, weak](const std::string& kind, const std::string& text) {
            // The lock keeps the capture object alive until the preview is finished, even if the
            // wiring is destroyed meanwhile.
            const auto live = weak.lock();
            if (!live) return capture::CapturePreview{};
            try {
              tasks::CaptureInterpretation interpretation = live->interpret(kind, text);
              // The confirmation is derived from this very interpretation, and submit later hands
              // a confirmation back to process together with the kind and text.
              return capture::CapturePreview{.message = interpretation.message,
                                             .confirmation = live->confirmation(kind, interpretation)};
            } catch (const tasks::CaptureRefused& refused) {
              // A refusal carries its own wording and is shown as it stands; other exceptions go
              // through the screen's describeError.
              return capture::CapturePreview{.message = refused.what()};
            } catch (...) {
              return capture::CapturePreview{.message = shown ? shown->describeError(std::current_exception())
                                                              : std::string()};
            }
          },
      .submit =
          [shown, weak](const std::string& kind, const std::string& text, const std::string& confirmation) {
            const auto live = weak.lock();
            if (!live) return device::AsyncResult<Json>::completed(Json());
            // A failure becomes an ordinary reply with ok set to false and a message, so the
            // dialog reads success and failure from the same kind of JSON. If the capture object
            // is already gone, the reply is a null Json.
            const device::AsyncResult<Json> reply = live->process(kind, text, confirmation, true, true);
            device::AsyncPromise<Json> promise;
            reply.whenReady([shown, reply, promise]() mutable {
              if (const std::exception_ptr failure = reply.failure())
                return promise.complete(
                    Json::object({{"ok", Json(false)},
                                  {"message", Json(shown ? shown->describeError(failure) : std::string())}}));
              promise.complete(reply.get());
            });
            return promise.result();
          },
  };
}

}  // namespace

// Order matters here: the store is created before the capture object, whose hooks take a weak
// reference to it, and the handler and commands come last because they refer to capture_. The
// reminders pointer must not be null, as it is used without a check.
QuickCaptureWiring::QuickCaptureWiring(home::HomeScreen& screen, state::Container& container,
                                       std::shared_ptr<DocumentWiring> documents,
                                       std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                                       std::shared_ptr<WindowReminders> reminders,
                                       home::CommandTable& commands, WiringCensus* census)
    : reminders_(reminders) {
  tasks::CapturedTaskHooks storeHooks = capturedTaskHooks(screen, container, documents, lifecycle);
  // Recorded before the hooks are moved into the store, since their contents can no longer be
  // relied on afterwards.
  if (census)
    census->note("quick-capture", {{"save", bool(storeHooks.save)},
                                   {"commit", bool(storeHooks.commit)},
                                   {"reload", bool(storeHooks.reload)},
                                   {"schedulePack", bool(storeHooks.schedulePack)},
                                   {"error", bool(storeHooks.error)},
                                   {"showTaskView", bool(storeHooks.showTaskView)}});
  store_ = tasks::CapturedTaskStore::create(std::move(storeHooks));
  capture_ = std::make_shared<tasks::QuickCapture>(quickCaptureHooks(screen, container, documents, store_));

  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<tasks::QuickCapture> weak = capture_;
  reminders->setQuickCaptureHandler(
      [shown, weak](const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
        const auto live = weak.lock();
        if (!live) return answer(vardle::bridge::ChannelReply::noHandler());
        // An empty reply means the method is not one that quick capture handles, and it is
        // answered the same way as a capture object that no longer exists.
        const auto reply = live->handleCall(call.method, call.argument);
        if (!reply) return answer(vardle::bridge::ChannelReply::noHandler());
        // The reply may complete after this handler returns, so the callback carries copies of the
        // result and of the answer function.
        reply->whenReady([shown, result = *reply, answer] {
          if (const std::exception_ptr failure = result.failure())
            return answer(vardle::bridge::ChannelReply::error(
                tasks::kCaptureFailedCode, shown ? shown->describeError(failure) : std::string()));
          answer(vardle::bridge::ChannelReply::answer(result.get()));
        });
      });

  // Builds the command for one kind. The pointer kind is kept uncopied, so it must be a string
  // literal or live as long as the command.
  auto openDialog = [shown, weak](const char* kind) {
    return [shown, weak, kind] {
      // Checked each time the command runs, not at registration. While the window is busy,
      // read-only or without a writer, the command does nothing and opens no dialog.
      const auto live = weak.lock();
      if (!live || !shown || !shown->mounted() || shown->busy() || shown->vaultReadOnly() || !shown->writer())
        return;
      capture::showTextCapture(shown, kind, dialogHooks(*shown, live));
    };
  };
  // The registrations are kept as members alongside the capture object that these commands use.
  registrations_.push_back(commands.add("task.createInbox", openDialog("task")));
  registrations_.push_back(commands.add("capture.appointment", openDialog("appointment")));
}

QuickCaptureWiring::~QuickCaptureWiring() {
  // The reminders are held weakly and may already be gone. If they outlive this object, the empty
  // handler releases the closure installed by the constructor.
  if (const auto reminders = reminders_.lock()) reminders->setQuickCaptureHandler({});
}

}  // namespace qavro::host
