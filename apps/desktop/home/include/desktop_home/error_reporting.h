#pragma once

// How the main window reports outcomes: the operation log lines it writes
// and the user text of a thrown failure.
//
// OperationLog writes one line per event through a sink; `diagnosticLogSink`
// is the real sink, which creates the device's DiagnosticLog at the first
// line. Lines the window writes: "ui_error" (describeError), "slow_frame",
// "worker_wait_<command>", "app_exit", "memory_pressure".
//
// `describeError` classifies a failure into its VaultErrorKind, logs
// "ui_error" with the kind's name as the outcome and, while an operation id
// is set, the ids {"operation": id}, and answers the kind's user text in the
// current language. It never throws.
//
// Threads: user-interface thread; the real sink queues the line and never
// waits for the disk.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_device/diagnostic_log.h"
#include "desktop_device/local_device_store.h"
#include "vardle_storage/vault_error.h"

namespace qavro::home {

using OperationLogSink = std::function<void(device::LogEvent)>;

// A sink that makes a DiagnosticLog in `store`'s logs folder at the first
// line and keeps it. A store without a usable folder drops the lines.
OperationLogSink diagnosticLogSink(std::shared_ptr<device::LocalDeviceStore> store, device::Executor writer);

class OperationLog {
 public:
  explicit OperationLog(OperationLogSink sink) : sink_(std::move(sink)) {}

  // One line; failures of the sink are swallowed.
  void log(std::string operation, std::string outcome, std::optional<std::string> code = std::nullopt,
           device::LogIds ids = {}) const;
  // One line as given, with its duration; failures of the sink are swallowed.
  void record(device::LogEvent event) const;

 private:
  OperationLogSink sink_;
};

// The German source text of a kind's user message.
std::string_view errorSourceText(vardle::VaultErrorKind kind) noexcept;

// Classifies, logs "ui_error" and answers the translated user text.
std::string describeError(const std::exception_ptr& failure, const std::optional<std::string>& operationId,
                          const OperationLog& log) noexcept;

}  // namespace qavro::home
