#pragma once

// A one-shot job's `done` that settles a future of the window: the job's
// value, or the very failure it raised.
//
// Threads: `done` runs on the job's caller loop, where the future's
// callbacks run.

#include <utility>

#include "desktop_device/async_result.h"
#include "desktop_jobs/one_shot_jobs.h"

namespace qavro::host {

template <typename T>
jobs::JobDone<T> settlingJob(device::AsyncPromise<T> promise) {
  return [promise](vardle::worker::Outcome<T> outcome) mutable {
    if (outcome.ok()) return promise.complete(std::move(outcome).get());
    promise.fail(outcome.error());
  };
}

}  // namespace qavro::host
