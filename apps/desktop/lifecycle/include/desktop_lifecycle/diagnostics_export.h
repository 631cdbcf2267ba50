#pragma once

// "Diagnose exportieren (lokal, ohne Inhalte)" ("diagnostics.export"): the
// device's operation log files (app.log and its two predecessors) copied
// into "<chosen folder>/Qavro-Diagnose-<digits of the UTC time>" after the
// dialog "Diagnose exportieren" has named them and their size. "Es gibt noch
// keine Diagnosedaten." without files; "Diagnose exportiert." or "Diagnose
// konnte nicht exportiert werden.". Nothing is uploaded and the vault is
// not touched.
//
// Threads: user-interface thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_lifecycle/lifecycle_services.h"

namespace qavro::lifecycle {

struct DiagnosticsExportSources {
  std::function<bool()> shown;
  std::function<void(const std::string& text)> status;
  // The existing log files, the current one first.
  std::function<std::vector<std::string>()> files;
  // A file's size in bytes; fails when it cannot be read.
  std::function<std::int64_t(const std::string& file)> size;
  std::function<device::AsyncResult<bool>(const LifecycleServices::Confirmation& question)> confirm;
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& prompt)> pickDirectory;
  // Copies the files into a new folder in `target`; answers that folder.
  std::function<std::string(const std::string& target)> exportTo;
};

device::AsyncResult<void> exportDiagnostics(DiagnosticsExportSources sources);

}  // namespace qavro::lifecycle
