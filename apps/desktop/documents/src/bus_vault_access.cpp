/*
 * Sends vault writes through the command bus and hands the outcomes back in the form the document
 * pipeline expects. A commit goes to the bus as it is. Publishing a branch is wrapped as a bus
 * action around the function in `sources_`, with a change set that names the document. Both ways
 * end in the same adapter, which passes on either the value or the failure's cause.
 */
#include "desktop_documents/bus_vault_access.h"

#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::documents {

namespace {

// The bus's result as the pipeline's outcome: the thrown object on failure.
std::function<void(state::CommandResult<std::string>)> answer(Callback<std::string> done) {
  return [done = std::move(done)](state::CommandResult<std::string> result) {
    if (result.ok())
      done(vardle::worker::Outcome<std::string>::success(result.value()));
    else
      done(vardle::worker::Outcome<std::string>::failure(result.cause()));
  };
}

}  // namespace

BusVaultAccess::BusVaultAccess(std::shared_ptr<state::VaultCommandBus> bus, Sources sources)
    : bus_(std::move(bus)), sources_(std::move(sources)) {
  // Checked once here, so the methods below use the bus without a test.
  if (!bus_) throw vardle::ArgumentError("Vault access needs a command bus");
}

void BusVaultAccess::commit(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                            vardle::JsonArray states, std::optional<std::string> operationId,
                            Callback<std::string> done) {
  bus_->commit(writer, std::move(operation), std::move(parents), std::move(states), std::move(operationId),
               answer(std::move(done)));
}

void BusVaultAccess::publishBranch(const vardle::VaultWriter& writer, vardle::Json state,
                                   std::vector<std::string> baseHeads, Callback<std::string> done) {
  // Read before `state` is moved into the action. A state whose id is not a string gives an empty
  // id in the change set.
  const std::string documentId = state["id"].isString() ? state["id"].asString() : std::string();
  auto action = [this, writer, state = std::move(state),
                 baseHeads = std::move(baseHeads)](vardle::bridge::Done<std::string> finished) {
    // The action keeps its own writer, state and heads, but reaches `sources_` through `this`, so
    // this object has to live until the bus has run it.
    sources_.publishBranch(writer, state, baseHeads,
                           [finished](vardle::worker::Outcome<std::string> outcome) {
                             if (outcome.ok())
                               finished(vardle::bridge::Outcome<std::string>::success(outcome.get()));
                             else
                               finished(vardle::bridge::Outcome<std::string>::failure(outcome.error()));
                           });
  };
  // The listeners hear of the changed document; the value is a revision
  // hash, not a transaction, so the change set names none.
  auto changeOf = [documentId](const std::string&) {
    return state::ChangeSet(std::nullopt, {}, vardle::editor::IdSet{documentId}, {});
  };
  bus_->run<std::string>(std::move(action), std::move(changeOf), std::nullopt, answer(std::move(done)));
}

}  // namespace qavro::documents
