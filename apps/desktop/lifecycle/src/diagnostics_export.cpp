/*
 * Copies the diagnostic log files into a folder the user picks, after a question that names them
 * and their total size. It lists, measures, asks, picks the folder and then exports, and stops
 * silently if the window is gone after one of the waits. A listing that fails is treated like an
 * empty one, while a failed export gets its own message.
 */
#include "desktop_lifecycle/diagnostics_export.h"

#include <filesystem>

#include "awaitable.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"

namespace qavro::lifecycle {

namespace {

constexpr char kDiagnosticsNone[] = "Es gibt noch keine Diagnosedaten.";
constexpr char kDiagnosticsTitle[] = "Diagnose exportieren";
// {0} is the number of files, {1} the size and {2} the names; the arguments in exportDiagnostics()
// must keep this order.
constexpr char kDiagnosticsText[] =
    "Kopiert {0} Protokolldateien ({1} KB: {2}) in einen neuen Ordner deiner Wahl. Enthalten sind nur "
    "Fehlercodes, Vorgangsarten, technische IDs, Dauer und Version – keine Inhalte, Titel oder Pfade. Nichts "
    "wird hochgeladen.";
constexpr char kDiagnosticsChoose[] = "Ordner wählen…";
constexpr char kDiagnosticsPrompt[] = "Ordner für den Diagnoseexport wählen";
constexpr char kDiagnosticsDone[] = "Diagnose exportiert.";
constexpr char kDiagnosticsFailed[] = "Diagnose konnte nicht exportiert werden.";

}  // namespace

device::AsyncResult<void> exportDiagnostics(DiagnosticsExportSources s) {
  // `s` is a parameter by value and lives in the coroutine, so this reference holds across the
  // waits.
  const auto status = [&s](const std::string& text) {
    if (s.shown()) s.status(text);
  };
  std::vector<std::string> files;
  try {
    files = s.files();
  } catch (...) {
    files.clear();
  }
  if (!s.shown()) co_return;
  if (files.empty()) {
    status(l10n::tr(kDiagnosticsNone));
    co_return;
  }
  std::int64_t total = 0;
  std::string names;
  for (const std::string& file : files) {
    try {
      total += s.size(file);
    } catch (...) {
      // An unreadable file counts as empty here; the export says whether it copies.
    }
    // The question lists bare file names, without their folders.
    names += (names.empty() ? "" : ", ") + std::filesystem::path(file).filename().string();
  }
  LifecycleServices::Confirmation question;
  question.title = l10n::tr(kDiagnosticsTitle);
  // Rounds up to whole KB: 1 byte gives 1024 / 1024 = 1, 1024 bytes still give 1, and 1025 give 2.
  question.text = l10n::tr(kDiagnosticsText,
                           {std::to_string(files.size()), std::to_string((total + 1023) / 1024), names});
  question.cancelLabel = l10n::tr(texts::kCancel);
  question.confirmLabel = l10n::tr(kDiagnosticsChoose);
  question.key = std::string("diagnostics-export");
  question.confirmKey = std::string("diagnostics-choose");
  const bool confirmed = co_await s.confirm(question);
  if (!confirmed || !s.shown()) co_return;
  const std::optional<std::string> target = co_await s.pickDirectory(l10n::tr(kDiagnosticsPrompt));
  if (!target || !s.shown()) co_return;
  try {
    s.exportTo(*target);
    status(l10n::tr(kDiagnosticsDone));
  } catch (...) {
    status(l10n::tr(kDiagnosticsFailed));
  }
}

}  // namespace qavro::lifecycle
