#pragma once

// The end of a dialog's save, shared by the people's dialogs: after the
// commit the vault is reloaded. A commit that landed is stored (a failed
// reload then says "Gespeichert; Ansicht konnte nicht aktualisiert werden."
// in the status line, so that nobody saves twice); a commit whose answer is
// a failure still counts as stored when the reloaded vault holds `state` as
// the object's single head apart from `updatedAt`. Otherwise `kept` runs
// with the failure. Nothing runs once the operations are gone.
// User-interface thread only.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_people/people_operations.h"
#include "vardle_domain/json.h"

namespace qavro::people {

void afterDialogCommit(const std::shared_ptr<PeopleOperations>& road,
                       const device::AsyncResult<void>& committed, std::string objectId, vardle::Json state,
                       std::function<void()> stored, std::function<void(std::exception_ptr failure)> kept);

}  // namespace qavro::people
