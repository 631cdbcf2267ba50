/*
 * Runs desktop commands by id and offers the focused document's commands to a registry. The
 * registry calls back here, and each call builds commands afresh from the host for whatever
 * session the target hook names at that moment. Runs go through one exception barrier, so a
 * failing command ends as a log line and, if describable, a status message.
 */
#include "desktop_home/command_runner.h"

#include <QDebug>

#include "desktop_home/command_rows.h"
#include "desktop_i18n/l10n.h"

namespace qavro::home {

void CommandRunner::attach(std::shared_ptr<CommandHost> host, CommandRunnerHooks hooks) {
  host_ = std::move(host);
  hooks_ = std::move(hooks);
  // Honours an installSource call that came before there was a host.
  if (sourceWanted_) installSource();
}

CommandList CommandRunner::commandsForFocusedDocument() const {
  return host_ ? buildCommandTable(host_, target()) : CommandList{};
}

std::optional<DesktopCommand> CommandRunner::commandForFocusedDocument(const std::string& commandId) const {
  return host_ ? buildCommand(host_, target(), commandId) : std::nullopt;
}

CommandList CommandRunner::commandsFor(const ActingSession& acting) const {
  return host_ ? buildCommandTable(host_, acting) : CommandList{};
}

ActingSession CommandRunner::target() const {
  return hooks_.commandTarget ? hooks_.commandTarget() : ActingSession::mainView();
}

void CommandRunner::installSource() {
  // Remembered even without a host, so that attach can finish the registration later; removeSource
  // cancels it.
  sourceWanted_ = true;
  if (host_)
    registry_.attach(
        this, [this] { return commandsForFocusedDocument(); },
        [this](const std::string& commandId) { return commandForFocusedDocument(commandId); });
}

void CommandRunner::removeSource() {
  sourceWanted_ = false;
  registry_.detach(this);
}

void CommandRunner::guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // Without a describe hook the text stays empty: the failure is still logged, but no status is
    // shown.
    const std::string text = hooks_.describe ? hooks_.describe(failure) : std::string();
    qWarning().noquote() << "A command failed:" << QString::fromStdString(text);
    if (hooks_.status && !text.empty()) hooks_.status(text);
  }
}

void CommandRunner::runCommand(const std::string& commandId, bool quiet) {
  guarded([&] {
    if (registry_.run(commandId) != CommandOutcome::unavailable || quiet) return;
    // Looked up only for its label; an id the registry can't find produces no message.
    const std::optional<DesktopCommand> command = registry_.find(commandId);
    if (command && hooks_.status) hooks_.status(l10n::tr("{0}: gerade nicht verfügbar", {command->label}));
  });
}

void CommandRunner::run(const std::string& commandId) {
  // The palette is opened by a hook and bypasses the registry.
  if (commandId == kOpenPalette) {
    if (hooks_.openPalette) guarded(hooks_.openPalette);
    return;
  }
  runCommand(commandId);
}

void CommandRunner::runQuietly(const std::string& commandId) {
  if (commandId == kOpenPalette) return run(commandId);
  runCommand(commandId, true);
}

bool CommandRunner::available(const std::string& commandId) const {
  if (commandId == kOpenPalette) return static_cast<bool>(hooks_.openPalette);
  bool enabled = false;
  try {
    const std::optional<DesktopCommand> command = registry_.find(commandId);
    // A missing command, a missing predicate or one that throws all count as not available.
    enabled = command && command->enabled && command->enabled();
  } catch (...) {
    enabled = false;
  }
  return enabled;
}

}  // namespace qavro::home
