#pragma once

// When each document of the open vault was last opened on this machine, in
// `opened-documents.json` of the vault's device folder: a compact JSON object
// of document id to milliseconds since the epoch, at most 300 entries. Search
// ranking prefers recently opened documents.
//
// File work runs on the worker executor; `load` settles on the caller's
// executor. Saves are serialised and each writes the times current when it
// runs. The times may be read and touched from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "desktop_device/serial_chain.h"

namespace qavro::device {

inline constexpr std::size_t kOpenedDocumentLimit = 300;

class OpenedDocuments {
 public:
  using Times = std::map<std::string, std::int64_t>;

  // Starts empty. Pending work keeps the caller executor alive.
  OpenedDocuments(std::string vaultDeviceFolder, std::shared_ptr<const vardle::worker::Clock> clock,
                  Executor worker, Executor caller);

  // Fills the times from the file: entries with an integer value are kept.
  // A missing, unreadable or malformed file leaves them empty; a value that
  // is not an object leaves them as they were. Never fails.
  AsyncResult<void> load();

  // Records now for the document and, above 300 entries, keeps the 300
  // opened most recently. Writes nothing.
  void touch(const std::string& documentId);

  // Writes the file (`.tmp` renamed onto it) unless the vault's device
  // folder is gone; it is never created here. File-system failures are
  // swallowed.
  AsyncResult<void> save();

  Times times() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Executor worker_;
  Executor caller_;
  SerialChain saves_;
};

}  // namespace qavro::device
