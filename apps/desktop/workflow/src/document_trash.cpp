/*
 * Moves a document to the trash and brings it back, as chains of asynchronous steps joined by
 * promises. trashDocument saves, asks, closes the document if the acting view has it open,
 * publishes a tombstone and reports the outcome; a tombstone that did not land reopens what was
 * closed. restoreTrashed publishes the restored state and then opens the document, and
 * offerRestoreDeleted puts a question before it. The steps share the services by shared pointer
 * and ask shown() again after waiting, before they show messages or open anything.
 */
#include "desktop_workflow/document_trash.h"

#include <QLabel>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::workflow {
namespace {

using vardle::Json;
using TrashServicesPtr = std::shared_ptr<const TrashServices>;

QString trashText(std::string_view text, std::initializer_list<l10n::TrArgument> arguments = {}) {
  return QString::fromStdString(l10n::tr(text, arguments));
}

// The `title` of a state's data; none when it has none.
std::optional<std::string> stateTitle(const Json& state) {
  if (!state.isObject()) return std::nullopt;
  const Json* data = state.find("data");
  const Json* title = data && data->isObject() ? data->find("title") : nullptr;
  if (!title || !title->isString()) return std::nullopt;
  return title->asString();
}

bool trashShown(const TrashServicesPtr& services) { return services->shown(); }

// The single head's state of a document, or none.
std::optional<Json> singleHeadState(const TrashServices& services, const std::string& documentId) {
  // The graph is held while its heads are read, and the state is returned by value, so the caller
  // need not keep the graph.
  const std::shared_ptr<const vardle::VaultGraph> graph = services.graph();
  if (!graph) return std::nullopt;
  const auto heads = graph->heads(documentId);
  if (heads.size() != 1) return std::nullopt;
  return heads.front()->state();
}

// The tombstone went through publishOnHead: the message, and the document
// opened again when it was closed for a tombstone that did not land.
device::AsyncResult<void> afterTombstone(const TrashServicesPtr& services, const home::ActingSession& acting,
                                         const std::string& documentId, const std::string& title,
                                         bool detached, device::AsyncResult<bool> published) {
  device::AsyncPromise<void> promise;
  published.whenReady([services, acting, documentId, title, detached, published, promise]() mutable {
    // failure() is asked first so that get() runs only on a result; a failed publish then counts
    // the same as a refused one.
    const bool landed = !published.failure() && published.get();
    if (!trashShown(services)) return promise.complete();
    if (landed) {
      services->error(l10n::tr("„{0}“ liegt im Papierkorb.", {title}));
      return promise.complete();
    }
    services->error(l10n::tr(kTrashNotConfirmed));
    // Only what commitTombstone closed is opened again; a document that was not open stays that
    // way.
    if (!detached) return promise.complete();
    const device::AsyncResult<void> reopened = services->open(acting, documentId);
    reopened.whenReady([promise]() mutable { promise.complete(); });
  });
  return promise.result();
}

// Steps after the confirmation: close the acting view's copy, then commit.
device::AsyncResult<void> commitTombstone(const TrashServicesPtr& services, const home::ActingSession& acting,
                                          const std::string& documentId, const std::string& title) {
  device::AsyncPromise<void> promise;
  const std::optional<std::string> open = services->openDocumentId(acting);
  // Only the document being trashed is closed. With a open and b trashed, `detach` is false, the
  // completed result takes the same path onwards, and nothing is reopened after a failure.
  const bool detach = open && *open == documentId;
  const device::AsyncResult<void> detached =
      detach ? services->detach(acting) : device::AsyncResult<void>::completed();
  detached.whenReady([services, acting, documentId, title, detach, promise]() mutable {
    if (!trashShown(services)) return promise.complete();
    // The time is read when the change is applied, not when it is built. The clock is captured on
    // its own, so the change does not need the services.
    auto change = [clock = services->clock](const Json& state) {
      return vardle::document_history::tombstoneState(state, clock->wallNow());
    };
    const device::AsyncResult<void> done =
        afterTombstone(services, acting, documentId, title, detach,
                       services->publish(acting, documentId, std::move(change), kTrashOperation));
    done.whenReady([promise]() mutable { promise.complete(); });
  });
  return promise.result();
}

}  // namespace

// `title` goes before `name`, and a null or blank one falls through to the next: title "  " with
// name " Plan " gives "Plan". A value that is no string is shown as its JSON text, so 42 gives
// "42".
std::string trashTitle(const vardle::Json& state) {
  const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
  for (const char* key : {"title", "name"}) {
    const vardle::Json* value = data && data->isObject() ? data->find(key) : nullptr;
    if (!value || value->isNull()) continue;
    const std::string text = value->isString() ? value->asString() : value->dump();
    const std::string_view trimmed = vardle::text::trimmed(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return l10n::tr("Ohne Titel");
}

device::AsyncResult<bool> askTrashQuestion(QWidget* place, const TrashQuestion& question) {
  device::AsyncPromise<bool> promise;
  // Without a window there is nowhere to ask, which counts as a no.
  if (!place) {
    promise.complete(false);
    return promise.result();
  }
  // Only the confirm button accepts with true; an answer without a valid value completes with
  // false.
  ui::showMDialog(
      place,
      [&](ui::DialogRoute& route) {
        auto* text = new QLabel(question.text);
        // The text can carry a document title; as plain text, a title with angle brackets shows as
        // typed instead of being read as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setMaximumWidth(kTrashTextWidth);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, trashText("Abbrechen"));
        cancel->setObjectName(question.cancelKey);
        // Tied to the route as context, so the connection ends with it.
        QObject::connect(cancel, &ui::MButton::clicked, &route, [&route] { route.reject(); });
        auto* confirm = new ui::MButton(ui::MButtonKind::primary, question.confirm);
        confirm->setObjectName(question.confirmKey);
        QObject::connect(confirm, &ui::MButton::clicked, &route, [&route] { route.accept(true); });
        return new ui::MDialog({.title = question.title,
                                .content = text,
                                .actions = {cancel, confirm},
                                .width = kTrashDialogWidth},
                               route);
      },
      {},
      [promise](const QVariant& result) mutable { promise.complete(result.isValid() && result.toBool()); });
  return promise.result();
}

device::AsyncResult<void> trashDocument(TrashServicesPtr services, const home::ActingSession& acting,
                                        const std::string& documentId) {
  device::AsyncPromise<void> promise;
  if (services->running()) {
    promise.complete();
    return promise.result();
  }
  const device::AsyncResult<bool> saved = services->save();
  // The result is captured in its own callback so that it can be read there; a failed save or one
  // answering false ends the run before the question.
  saved.whenReady([services, acting, documentId, saved, promise]() mutable {
    if (saved.failure() || !saved.get() || !trashShown(services)) return promise.complete();
    // Read after the save, which may have put a new head in place, so that the question shows the
    // saved title. A document in conflict or unknown ends the run without a message.
    const std::optional<Json> head = singleHeadState(*services, documentId);
    if (!head) return promise.complete();
    const std::string title = stateTitle(*head).value_or(std::string());
    const device::AsyncResult<bool> answer = askTrashQuestion(
        services->place,
        {.title = trashText("In den Papierkorb verschieben?"),
         .text = trashText(
             "„{0}“ kommt in den Papierkorb. Inhalt, IDs und Verlauf bleiben erhalten; du kannst es "
             "dort jederzeit wiederherstellen. Links darauf zeigen es als gelöscht an.",
             {title}),
         .confirm = trashText("In den Papierkorb"),
         .cancelKey = "cancel-trash",
         .confirmKey = "confirm-trash"});
    // The title asked about is passed on, so the closing message names the document as the
    // question did.
    answer.whenReady([services, acting, documentId, title, answer, promise]() mutable {
      if (answer.failure() || !answer.get() || !trashShown(services)) return promise.complete();
      const device::AsyncResult<void> done = commitTombstone(services, acting, documentId, title);
      done.whenReady([promise]() mutable { promise.complete(); });
    });
  });
  return promise.result();
}

device::AsyncResult<void> restoreTrashed(TrashServicesPtr services, const home::ActingSession& acting,
                                         const std::string& documentId) {
  device::AsyncPromise<void> promise;
  if (services->running()) {
    promise.complete();
    return promise.result();
  }
  auto change = [clock = services->clock](const Json& state) {
    return vardle::document_history::restoredState(state, clock->wallNow());
  };
  const device::AsyncResult<bool> published =
      services->publish(acting, documentId, std::move(change), kRestoreOperation);
  published.whenReady([services, acting, documentId, published, promise]() mutable {
    if (published.failure() || !published.get()) {
      if (trashShown(services)) services->error(l10n::tr(kRestoreNotConfirmed));
      return promise.complete();
    }
    if (!trashShown(services)) return promise.complete();
    services->showDocumentSection();
    const device::AsyncResult<void> opened = services->open(acting, documentId);
    opened.whenReady([services, documentId, promise]() mutable {
      if (trashShown(services)) {
        // Looked up anew after publishing, because the title comes from the head as it is now;
        // without a single head the message has an empty title.
        const std::optional<Json> head = singleHeadState(*services, documentId);
        const std::string title = head ? stateTitle(*head).value_or(std::string()) : std::string();
        services->error(l10n::tr("„{0}“ wiederhergestellt.", {title}));
      }
      promise.complete();
    });
  });
  return promise.result();
}

device::AsyncResult<void> offerRestoreDeleted(TrashServicesPtr services, const home::ActingSession& acting,
                                              const Json& state) {
  device::AsyncPromise<void> promise;
  // Without a string id there is nothing to restore, so it ends before asking.
  const Json* id = state.isObject() ? state.find("id") : nullptr;
  if (!id || !id->isString()) {
    promise.complete();
    return promise.result();
  }
  const std::string title = stateTitle(state).value_or(l10n::tr("Dokument"));
  const device::AsyncResult<bool> answer = askTrashQuestion(
      services->place,
      {.title = trashText("Ziel ist gelöscht"),
       .text = trashText("„{0}“ liegt im Papierkorb. Wiederherstellen öffnet es mit unveränderten Links.",
                         {title}),
       .confirm = trashText("Wiederherstellen"),
       .cancelKey = "restore-deleted-cancel",
       .confirmKey = "restore-deleted-confirm"});
  // The id is copied, since `id` points into the caller's state, which may be gone by the time of
  // the answer. restoreTrashed then checks running() itself, so an operation begun during the
  // question stops the restore.
  answer.whenReady([services, acting, documentId = id->asString(), answer, promise]() mutable {
    if (answer.failure() || !answer.get() || !trashShown(services)) return promise.complete();
    const device::AsyncResult<void> done = restoreTrashed(services, acting, documentId);
    done.whenReady([promise]() mutable { promise.complete(); });
  });
  return promise.result();
}

}  // namespace qavro::workflow
