/*
 * Turns failures into messages for the user and keeps a diagnostic record of them. describeError
 * sorts an exception into a kind, logs the kind's name with the operation id if there is one, and
 * returns the translated text for it. OperationLog hands its events to a sink and swallows what
 * the sink throws; diagnosticLogSink builds such a sink on the device store.
 */
#include "desktop_home/error_reporting.h"

#include "desktop_i18n/l10n.h"

namespace qavro::home {

OperationLogSink diagnosticLogSink(std::shared_ptr<device::LocalDeviceStore> store, device::Executor writer) {
  // Copies of the returned lambda share this slot, so the log created by the first event serves
  // them all. A unique_ptr captured directly would make the lambda impossible to copy.
  auto log = std::make_shared<std::unique_ptr<device::DiagnosticLog>>();
  return [store = std::move(store), writer = std::move(writer), log](device::LogEvent event) {
    if (!*log) *log = std::make_unique<device::DiagnosticLog>(store->logs(), store->clock(), writer);
    (*log)->record(std::move(event));
  };
}

void OperationLog::log(std::string operation, std::string outcome, std::optional<std::string> code,
                       device::LogIds ids) const {
  record(device::LogEvent{std::move(operation), std::move(outcome), std::move(code), std::nullopt,
                          std::move(ids)});
}

void OperationLog::record(device::LogEvent event) const {
  if (!sink_) return;
  try {
    sink_(std::move(event));
  } catch (...) {
    // The log is a diagnostic aid; a window never fails for want of it.
  }
}

// The views point to string literals and stay valid without an owner. The unknown kind, and any
// value without a case, reaches the text after the switch.
std::string_view errorSourceText(vardle::VaultErrorKind kind) noexcept {
  using K = vardle::VaultErrorKind;
  switch (kind) {
    case K::temporarilyUnavailable:
      return "Die Dateien sind gerade nicht verfügbar (z. B. noch nicht synchronisiert oder gesperrt). "
             "Später "
             "erneut versuchen.";
    case K::accessDenied:
      return "Kein Zugriff auf den Wissensordner. Bitte den Ordner erneut auswählen oder die Berechtigungen "
             "prüfen.";
    case K::diskFull:
      return "Der Speicherplatz ist voll. Bitte Platz schaffen; nichts wurde überschrieben.";
    case K::sourceMissing:
      return "Benötigte Dateien fehlen. Vorhandenes bleibt lesbar und geschützt.";
    case K::unsupportedFormat:
      return "Dieses Format wird von dieser App-Version nicht unterstützt.";
    case K::corruptSource:
      return "Eine Datei ist beschädigt. Sie wurde nicht verändert; bitte eine Integritätsprüfung oder "
             "Sicherung verwenden.";
    case K::conflict:
      return "Der Inhalt wurde inzwischen anderswo geändert. Beide Fassungen bleiben erhalten.";
    case K::cancelled:
      return "Abgebrochen. Es wurde nichts geändert.";
    case K::migrationRequired:
      return "Dieser Wissensordner braucht eine neuere App-Version und bleibt nur lesbar.";
    case K::invalidInput:
      return "Die Eingabe ist ungültig und wurde nicht übernommen.";
    case K::unknown:
      break;
  }
  return "Unerwarteter Fehler. Nichts wurde überschrieben; Diagnose ist lokal verfügbar.";
}

std::string describeError(const std::exception_ptr& failure, const std::optional<std::string>& operationId,
                          const OperationLog& log) noexcept {
  // Stays unknown if the classification itself throws, so there is still a text to show.
  vardle::VaultErrorKind kind = vardle::VaultErrorKind::unknown;
  try {
    kind = vardle::vault_error::classifyVaultError(failure, operationId).kind();
  } catch (...) {
  }
  // Building the ids and translating happen outside the catch in record. An exception leaving this
  // noexcept function would end the program, so the untranslated text is returned instead.
  try {
    device::LogIds ids;
    if (operationId) ids.emplace_back("operation", *operationId);
    log.log("ui_error", std::string(vardle::vaultErrorKindName(kind)), std::nullopt, std::move(ids));
    return l10n::tr(errorSourceText(kind));
  } catch (...) {
    return std::string(errorSourceText(kind));
  }
}

}  // namespace qavro::home
