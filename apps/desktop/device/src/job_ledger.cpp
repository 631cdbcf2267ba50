/*
 * Keeps a JSON array of started jobs on disk, so that a job which never reached finish is still
 * listed by pending. start and finish only describe a change; update queues it as one task that
 * reads the file, applies the change and replaces the whole file. pending reads directly, so it
 * does not see changes still queued.
 */
#include "desktop_device/job_ledger.h"

#include <algorithm>

#include "device_files.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;

Json LedgerJob::toJson() const {
  return Json::object({{"id", Json(id)},
                       {"kind", Json(kind)},
                       {"source", Json(source)},
                       {"parent", Json(parent)},
                       {"startedAt", Json(vardle::iso8601::writeUtc(startedAt))},
                       {"options", Json(options)}});
}

std::optional<LedgerJob> LedgerJob::fromJson(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  // These five fields are required, and an entry lacking one is rejected whole. Options are
  // lenient: anything but an object leaves them empty.
  for (const char* key : {"id", "kind", "source", "parent", "startedAt"})
    if (!value[key].isString()) return std::nullopt;
  const auto startedAt = vardle::iso8601::readLenientInstant(value["startedAt"].asString());
  if (!startedAt) return std::nullopt;
  LedgerJob job{value["id"].asString(),
                value["kind"].asString(),
                value["source"].asString(),
                value["parent"].asString(),
                *startedAt,
                {}};
  if (value["options"].isObject()) job.options = value["options"].asObject();
  return job;
}

JobLedger::JobLedger(std::string file, Executor fileWork)
    : file_(std::move(file)), chain_(std::move(fileWork)) {}

// A missing, unreadable or malformed file gives an empty list, and a bad entry is skipped alone.
// update builds on this result, so skipped entries are gone after the next write.
std::vector<LedgerJob> JobLedger::pending() const {
  std::vector<LedgerJob> jobs;
  try {
    const auto text = files::readIfPresent(file_);
    if (!text) return jobs;
    const Json list = files::parseJson(*text);
    if (!list.isArray()) return jobs;
    for (const auto& item : list.asArray())
      if (auto job = LedgerJob::fromJson(item)) jobs.push_back(std::move(*job));
  } catch (const vardle::FileSystemError&) {
    return {};
  } catch (const vardle::FormatError&) {
    return {};
  }
  return jobs;
}

AsyncResult<void> JobLedger::start(LedgerJob job) {
  return update([job = std::move(job)](std::vector<LedgerJob>& jobs) {
    // Keeps each id listed once: starting A again in [A, B] gives [B, A].
    std::erase_if(jobs, [&](const LedgerJob& listed) { return listed.id == job.id; });
    jobs.push_back(job);
  });
}

AsyncResult<void> JobLedger::finish(std::string id) {
  return update([id = std::move(id)](std::vector<LedgerJob>& jobs) {
    std::erase_if(jobs, [&](const LedgerJob& listed) { return listed.id == id; });
  });
}

AsyncResult<void> JobLedger::update(std::function<void(std::vector<LedgerJob>&)> change) {
  // The file is read inside the task, not at the call, so a change builds on what earlier tasks
  // wrote. The task uses `this`, so the ledger must be alive while it runs.
  return chain_.append([this, change = std::move(change)] {
    std::vector<LedgerJob> jobs = pending();
    change(jobs);
    vardle::JsonArray items;
    for (const auto& job : jobs)
      items.push_back(job.toJson());
    files::writeReplacingInFolder(file_, vardle::json_text::compact(Json(std::move(items))));
  });
}

}  // namespace qavro::device
