/*
 * Turns a typed line into a task, an appointment or a document in two rounds, preview and submit.
 * Both rounds interpret the text afresh and derive a confirmation token from the outcome; a submit
 * stores something only if it brings back the token that its own interpretation yields. Input that
 * cannot be used is thrown as CaptureRefused by interpret and turned into a reply with ok false by
 * process.
 */
#include "desktop_tasks/quick_capture.h"

#include <chrono>
#include <cstdio>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_tasks/capture_date.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::tasks {
namespace {

using vardle::Json;

Json captureReply(bool ok, std::string message) {
  return Json::object({{"ok", Json(ok)}, {"message", Json(std::move(message))}});
}

Json captureReply(bool ok, std::string confirmation, std::string message) {
  return Json::object({{"ok", Json(ok)},
                       {"confirmation", Json(std::move(confirmation))},
                       {"message", Json(std::move(message))}});
}

// Being noreturn, it lets interpret carry on after a check as if the condition held.
[[noreturn]] void refuseCapture(const char* text) { throw CaptureRefused(l10n::tr(text)); }

std::chrono::year_month_day dayOfReading(const i18n::WallClock& clock) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(clock.reading()));
}

// "HH:MM" of a reading.
std::string clockOfReading(const i18n::WallClock& clock) {
  const auto reading = clock.reading();
  // The count is taken as minutes since midnight: 845 gives 845 / 60 = 14 and 845 % 60 = 5, so
  // "14:05".
  const auto minutes = (reading - std::chrono::floor<std::chrono::days>(reading)).count();
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return text;
}

// The value of an optional text argument: a text, else none.
std::optional<std::string> textArgument(const Json& argument, std::string_view key) {
  const Json* value = argument.find(key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return value->asString();
}

}  // namespace

bool QuickCapture::knownKind(std::string_view kind) {
  return kind == "task" || kind == "appointment" || kind == "document";
}

CaptureInterpretation QuickCapture::interpret(std::string_view kind, std::string_view raw) const {
  // The byte limit applies to the raw input before any trimming or conversion, so surrounding
  // blanks count towards it.
  if (raw.size() > kCaptureRawLimitBytes) refuseCapture(kCaptureTooLong);
  const std::string text(vardle::text::trimmed(raw));
  if (text.empty()) refuseCapture(kCaptureNoTitle);
  // This limit counts UTF-16 units of the trimmed text, so an emoji outside the basic plane counts
  // as two.
  if (vardle::utf16::length(text) > (kind == "task" ? kCaptureTaskLimit : kCaptureOtherLimit))
    refuseCapture(kCaptureTooLong);
  // A document's text is not searched for a date; all of it becomes the title.
  if (kind == "document") return {.message = text, .title = text, .when = Json()};

  const std::string zone = hooks_.workspaceZone ? hooks_.workspaceZone() : std::string("UTC");
  // Today is the day in the workspace zone, not on the device: at 23:30 UTC in winter it is
  // already tomorrow in Berlin, and the date parser has to start from that day.
  const i18n::WallClock now = i18n::meetingLocalTime(hooks_.clock->wallNow(), zone);
  std::optional<capture_date::CaptureDate> found;
  try {
    found = capture_date::parseCaptureDate(text, hooks_.english && hooks_.english(), dayOfReading(now));
  } catch (const vardle::FormatError&) {
    refuseCapture(kCaptureBadDate);
  }
  // Only a task may go without a date; it then keeps the whole text as its title and a null
  // `when`.
  if (!found) {
    if (kind == "appointment") refuseCapture(kCaptureNeedsWhen);
    return {.message = l10n::tr(kCaptureNoDue), .title = text, .when = Json()};
  }
  // A text that held nothing but the date leaves no title.
  if (found->title.empty()) refuseCapture(kCaptureNoTitle);
  const std::string date = vardle::iso8601::writeDate(dayOfReading(found->when));
  // Without a time the value stays a calendar day and is not converted to an instant, for an
  // appointment as well.
  if (!found->hasTime)
    return {.message = found->title + " · " + date + " · " + zone,
            .title = found->title,
            .when = Json::object({{"timeZone", Json(zone)}, {"kind", Json("date")}, {"date", Json(date)}})};
  // A local time skipped when clocks go forward has no instant, and one repeated when they go back
  // has two. Both are refused rather than guessed.
  const std::vector<i18n::Instant> instants = i18n::meetingInstantsForLocal(found->when, zone);
  if (instants.size() != 1) refuseCapture(kCaptureClockChange);
  const std::string at = vardle::iso8601::writeUtc(instants.front());
  Json when = kind == "task"
                  ? Json::object({{"timeZone", Json(zone)}, {"kind", Json("instant")}, {"at", Json(at)}})
                  : Json::object({{"timeZone", Json(zone)},
                                  {"kind", Json("timed")},
                                  {"startsAt", Json(at)},
                                  {"endsAt", Json()}});
  return {.message = found->title + " · " + date + " " + clockOfReading(found->when) + " · " + zone,
          .title = found->title,
          .when = std::move(when)};
}

// The token is the serialized vault id, kind, title and `when`, so a change in one of them between
// preview and submit shows. A relative date previewed before midnight, for example, can resolve to
// another day afterwards and no longer match.
std::string QuickCapture::confirmation(std::string_view kind,
                                       const CaptureInterpretation& interpretation) const {
  const std::optional<std::string> vault = hooks_.vaultId ? hooks_.vaultId() : std::nullopt;
  return Json::array({vault ? Json(*vault) : Json(), Json(std::string(kind)), Json(interpretation.title),
                      interpretation.when})
      .dump();
}

device::AsyncResult<Json> QuickCapture::process(std::string kind, std::string text,
                                                std::optional<std::string> given, bool submit,
                                                bool showInTaskView) {
  using Reply = device::AsyncResult<Json>;
  // A missing writable hook counts as not writable.
  if (!hooks_.writable || !hooks_.writable())
    return Reply::completed(captureReply(false, l10n::tr(kCaptureNeedsVault)));
  CaptureInterpretation interpretation;
  std::string token;
  try {
    interpretation = interpret(kind, text);
    token = confirmation(kind, interpretation);
  } catch (const CaptureRefused& refused) {
    return Reply::completed(captureReply(false, refused.what()));
  } catch (...) {
    // Other exceptions travel in the result, so the caller has one place to look for failures.
    return Reply::failed(std::current_exception());
  }
  // A preview ends here with ok true and the token. A submit with a missing or outdated token ends
  // here too, with ok false, but gets the current token and message so that it can be confirmed
  // again.
  if (!submit || !given || *given != token) {
    std::string message =
        submit ? l10n::tr(kCaptureChanged, {interpretation.message}) : interpretation.message;
    return Reply::completed(captureReply(!submit, std::move(token), std::move(message)));
  }
  // Appointments and documents share one hook, told apart by its first argument. An absent hook
  // yields false and so the save-failed reply.
  device::AsyncResult<bool> stored =
      kind == "task"
          ? (hooks_.persistTask
                 ? hooks_.persistTask(interpretation.title, interpretation.when, showInTaskView)
                 : device::AsyncResult<bool>::completed(false))
          : (hooks_.createDocument
                 ? hooks_.createDocument(kind == "appointment", interpretation.title, interpretation.when)
                 : device::AsyncResult<bool>::completed(false));
  device::AsyncPromise<Json> promise;
  stored.whenReady([stored, promise, message = interpretation.message]() mutable {
    const bool ok = !stored.failure() && stored.get();
    promise.complete(captureReply(ok, ok ? message : l10n::tr(kCaptureSaveFailed)));
  });
  return promise.result();
}

// Answers nullopt for another method or a malformed argument. The kind must be checked here, since
// process and interpret treat an unknown one like a document or appointment without complaint.
std::optional<device::AsyncResult<Json>> QuickCapture::handleCall(std::string_view method,
                                                                  const Json& argument) {
  if ((method != "preview" && method != "submit") || !argument.isObject()) return std::nullopt;
  const std::optional<std::string> kind = textArgument(argument, "kind");
  const std::optional<std::string> text = textArgument(argument, "text");
  if (!kind || !knownKind(*kind) || !text) return std::nullopt;
  // A confirmation that is not a text arrives as none, which makes a submit ask for confirmation
  // again.
  return process(*kind, *text, textArgument(argument, "confirmation"), method == "submit");
}

}  // namespace qavro::tasks
