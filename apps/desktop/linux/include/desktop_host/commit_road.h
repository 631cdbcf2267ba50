#pragma once

// The window's documents' commit road as the hooks of the workflow
// operations take it: one state committed (CommitHelpers::commitState), the
// vault's contents reloaded (the lifecycle's reload), and a change published
// on an object's single head (CommitHelpers::publishOnHead, true when the
// head holds the changed content; false when refused or failed). Each hook
// holds the documents weakly: once they are gone a commit fails with
// StateError "The window is closing", a reload completes at once and a
// publication gives false.
//
// Threads: user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_home/acting_session.h"
#include "vardle_domain/json.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::host {

class DocumentWiring;

using CommitHook = std::function<device::AsyncResult<std::string>(
    const vardle::VaultWriter& writer, vardle::Json state, std::vector<std::string> expectedHeads,
    std::string operation)>;
using ReloadHook = std::function<device::AsyncResult<void>()>;
using PublishHook = std::function<device::AsyncResult<bool>(
    const home::ActingSession& acting, const std::string& objectId,
    std::function<vardle::Json(const vardle::Json&)> change, std::string operation)>;

CommitHook committingThrough(std::weak_ptr<DocumentWiring> documents);
ReloadHook reloadingThrough(std::weak_ptr<DocumentWiring> documents);
PublishHook publishingThrough(std::weak_ptr<DocumentWiring> documents);

}  // namespace qavro::host
