/*
 * Keeps the time at which each document was last touched, in wall-clock milliseconds, and stores
 * the map as one JSON object in a vault's device folder. touch() changes memory only; load() and
 * save() do their file work on the worker executor. The state is shared with that work, so a load
 * or save can finish after the OpenedDocuments object is gone. The mutex guards the times; folder
 * and clock are set in the constructor and stay as they are.
 */
#include "desktop_device/opened_documents.h"

#include <algorithm>
#include <vector>

#include "device_files.h"
#include "device_layout.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;

struct OpenedDocuments::State {
  std::string folder;
  std::shared_ptr<const vardle::worker::Clock> clock;
  mutable std::mutex mutex;
  Times times;

  std::string file() const { return folder + "/" + std::string(layout::kOpenedDocumentsFile); }
  // Copies under the lock, so that save() can build and write its text without holding up touch().
  Times snapshot() const {
    std::lock_guard lock(mutex);
    return times;
  }
};

namespace {

// None when the file gave no object; the times it holds otherwise.
std::optional<OpenedDocuments::Times> readTimes(const std::string& file) {
  OpenedDocuments::Times times;
  try {
    const auto text = files::readIfPresent(file);
    if (!text) return times;
    const Json value = files::parseJson(*text);
    // An empty optional makes load() keep the times in memory, whereas a missing file or a
    // vardle::Error gives an empty map that replaces them.
    if (!value.isObject()) return std::nullopt;
    for (const auto& [id, at] : value.asObject())
      if (at.isInt()) times.emplace(id, at.asInt());
  } catch (const vardle::Error&) {
    times.clear();
  }
  return times;
}

// nth_element only parts the newest entries from the rest, without sorting them; the map orders
// them by id anyway. With a limit of 3, times 10, 40, 20 and 30 lose the 10.
void keepNewest(OpenedDocuments::Times& times) {
  if (times.size() <= kOpenedDocumentLimit) return;
  std::vector<std::pair<std::string, std::int64_t>> entries(times.begin(), times.end());
  std::nth_element(entries.begin(), entries.begin() + kOpenedDocumentLimit, entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  entries.resize(kOpenedDocumentLimit);
  times = OpenedDocuments::Times(entries.begin(), entries.end());
}

}  // namespace

OpenedDocuments::OpenedDocuments(std::string vaultDeviceFolder,
                                 std::shared_ptr<const vardle::worker::Clock> clock, Executor worker,
                                 Executor caller)
    : state_(std::make_shared<State>()),
      worker_(worker),
      caller_(std::move(caller)),
      saves_(std::move(worker)) {
  state_->folder = std::move(vaultDeviceFolder);
  state_->clock = std::move(clock);
}

AsyncResult<void> OpenedDocuments::load() {
  const std::string file = state_->file();
  auto read = runOffThread(worker_, caller_, [file] { return readTimes(file); });
  AsyncPromise<void> done;
  read.whenReady([state = state_, read, done]() mutable {
    if (auto times = read.get()) {
      std::lock_guard lock(state->mutex);
      // The file's times replace the map and are not merged into it, so load() has to finish
      // before the first touch() that should count.
      state->times = std::move(*times);
    }
    done.complete();
  });
  return done.result();
}

void OpenedDocuments::touch(const std::string& documentId) {
  const std::int64_t now = millisecondsSinceEpoch(state_->clock->wallNow());
  std::lock_guard lock(state_->mutex);
  state_->times[documentId] = now;
  keepNewest(state_->times);
}

AsyncResult<void> OpenedDocuments::save() {
  return saves_.append([state = state_] {
    try {
      // A vault folder that is gone is not created again just to hold this file.
      if (!files::isDirectory(state->folder)) return;
      vardle::JsonObject object;
      for (const auto& [id, at] : state->snapshot())
        object.set(id, Json(static_cast<long long>(at)));
      files::writeReplacing(state->file(), vardle::json_text::compact(Json(std::move(object))));
    } catch (const vardle::FileSystemError&) {
      // The next save tries again.
    }
  });
}

OpenedDocuments::Times OpenedDocuments::times() const { return state_->snapshot(); }

}  // namespace qavro::device
