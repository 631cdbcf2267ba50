#pragma once

// Vault states for the reminder runs of the program: a meeting note that
// starts at a given instant, and instants in the stored form.

#include <chrono>
#include <string>

#include "vardle_domain/iso8601.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_worker/clock.h"

namespace qavro::host {

// The stored UTC form, to the millisecond.
inline std::string storedInstant(vardle::worker::Instant instant) {
  return vardle::iso8601::writeUtc(std::chrono::floor<std::chrono::milliseconds>(instant));
}

// A meeting note titled `title` that starts at `startsAt` (zone UTC).
inline vardle::Json meetingNote(std::uint64_t seed, const std::string& title,
                                vardle::worker::Instant startsAt) {
  vardle::Json meeting = vardle::testkit::meetingNoteState(1, seed);
  vardle::Json facts = meeting["data"]["meeting"];
  facts.mutableObject().set("when", vardle::Json::object({{"kind", "timed"},
                                                          {"startsAt", vardle::Json(storedInstant(startsAt))},
                                                          {"endsAt", vardle::Json()},
                                                          {"timeZone", "UTC"}}));
  meeting = vardle::testkit::withDataMember(meeting, "meeting", facts);
  meeting = vardle::testkit::withDataMember(meeting, "title", vardle::Json(title));
  return vardle::testkit::withDataMember(meeting, "documentType", vardle::Json("meeting"));
}

}  // namespace qavro::host
