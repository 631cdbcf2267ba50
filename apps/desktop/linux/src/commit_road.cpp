/*
 * Gives other wirings commit, reload and publish functions that hold the document wiring only
 * weakly. Each call locks it first and answers in its own way once it is gone: a commit fails, a
 * reload counts as done, a publish reports false.
 */
#include "desktop_host/commit_road.h"

#include "desktop_host/document_wiring.h"
#include "vardle_domain/errors.h"

namespace qavro::host {

CommitHook committingThrough(std::weak_ptr<DocumentWiring> documents) {
  return [documents](const vardle::VaultWriter& writer, vardle::Json state, std::vector<std::string> heads,
                     std::string operation) {
    const auto live = documents.lock();
    if (!live)
      return device::AsyncResult<std::string>::failed(
          std::make_exception_ptr(vardle::StateError("The window is closing")));
    return live->commitHelpers()->commitState(writer, std::move(state), std::move(heads),
                                              std::move(operation));
  };
}

ReloadHook reloadingThrough(std::weak_ptr<DocumentWiring> documents) {
  return [documents] {
    const auto live = documents.lock();
    device::AsyncPromise<void> promise;
    // With the window closing there is nothing left to refresh, so a waiting caller is released
    // without an error.
    if (!live) {
      promise.complete();
      return promise.result();
    }
    // The callback settles its own copy of the promise while the caller holds the result, which
    // turns the callback style of the reload hook into an async result.
    live->structureWriteHooks().reload([promise](vardle::worker::Outcome<documents::Nothing> done) mutable {
      if (!done.ok()) return promise.fail(done.error());
      promise.complete();
    });
    return promise.result();
  };
}

PublishHook publishingThrough(std::weak_ptr<DocumentWiring> documents) {
  return [documents](const home::ActingSession& acting, const std::string& id,
                     std::function<vardle::Json(const vardle::Json&)> change, std::string operation) {
    const auto live = documents.lock();
    if (!live) return device::AsyncResult<bool>::completed(false);
    const device::AsyncResult<documents::PublishOutcome> published =
        live->commitHelpers()->publishOnHead(acting, id, std::move(change), std::move(operation));
    device::AsyncPromise<bool> promise;
    published.whenReady([published, promise]() mutable {
      // A failed publish and one that was not applied both become false, so callers of this hook
      // don't get the reason. The failure is tested first because get() is meant for a result that
      // succeeded.
      promise.complete(!published.failure() && published.get().applied);
    });
    return promise.result();
  };
}

}  // namespace qavro::host
