#pragma once

// Quick capture: one line of text becomes a task at the end of the vault's
// task inbox document, a meeting note ("appointment") or a note
// ("document"), after a preview. Two front ends use it: the host's floating
// panel over the channel "vardle/quick_capture" and the window's capture
// dialog. Both follow two steps: every change of the text is previewed,
// which answers a line to show and a confirmation token; a submit stores
// only when it carries the token of exactly what would be stored now (the
// date words are read again: "morgen" after midnight is another day).
//
// The token is the JSON text of [vault id or null, kind, title, when or
// null]: it names the kind, so a task's preview cannot store a note.
//
// Replies, keys in this order:
//   {"ok": bool, "message": text}
//   {"ok": bool, "confirmation": token, "message": text}
// preview: ok true with the token and the line, or ok false with the reason;
// submit with the current token: ok is whether it was stored, the message
// the line or "Speichern fehlgeschlagen. Bitte erneut versuchen."; submit
// with another token or none: ok false, the new token and "Erfassung hat
// sich geändert. Bitte erneut prüfen. {0}" with the new line. Without a
// writable vault, or while an operation runs: ok false and "Bitte einen
// beschreibbaren Wissensordner öffnen.".
//
// The interpretation (texts translated, all failures CaptureRefused):
//   more than 64 KiB of raw text, or more than 300 (task) or 1000 (other
//   kinds) UTF-16 code units once trimmed: "Die Eingabe ist zu lang.";
//   nothing left once trimmed, or only date words: "Bitte einen Titel
//   eingeben."; a document keeps the whole text as its title and reads no
//   dates; dates that do not read: "Bitte ein eindeutiges, gültiges Datum
//   und eine Uhrzeit eingeben."; an appointment without date or time:
//   "Bitte ein Datum oder eine Uhrzeit ergänzen."; a task without:
//   "Aufgabe ohne Fälligkeit" (no due). A time the workspace zone skips or
//   repeats at a clock change: "Diese Uhrzeit ist wegen der Zeitumstellung
//   nicht eindeutig oder existiert nicht. Bitte eine andere wählen.".
// The `when` maps: {"timeZone", "kind": "date", "date"} without a time;
// {"timeZone", "kind": "instant", "at"} for a task and {"timeZone", "kind":
// "timed", "startsAt", "endsAt": null} for an appointment with a time (UTC,
// milliseconds, "Z"). The line: title, " · ", YYYY-MM-DD (and " HH:MM"),
// " · ", zone.
//
// Other failures (a workspace zone the database lacks) are no refusal: the
// dialog shows them as its line, the channel answers them as an error of
// code "capture_failed"; nothing escapes the handler.
//
// Threads: user-interface thread; the hooks' answers settle there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_device/async_result.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace qavro::tasks {

inline constexpr char kCaptureNeedsVault[] = "Bitte einen beschreibbaren Wissensordner öffnen.";
inline constexpr char kCaptureSaveFailed[] = "Speichern fehlgeschlagen. Bitte erneut versuchen.";
inline constexpr char kCaptureChanged[] = "Erfassung hat sich geändert. Bitte erneut prüfen. {0}";
inline constexpr char kCaptureNoTitle[] = "Bitte einen Titel eingeben.";
inline constexpr char kCaptureTooLong[] = "Die Eingabe ist zu lang.";
inline constexpr char kCaptureBadDate[] = "Bitte ein eindeutiges, gültiges Datum und eine Uhrzeit eingeben.";
inline constexpr char kCaptureNeedsWhen[] = "Bitte ein Datum oder eine Uhrzeit ergänzen.";
inline constexpr char kCaptureNoDue[] = "Aufgabe ohne Fälligkeit";
inline constexpr char kCaptureClockChange[] =
    "Diese Uhrzeit ist wegen der Zeitumstellung nicht eindeutig oder existiert nicht. Bitte eine andere "
    "wählen.";
inline constexpr std::size_t kCaptureRawLimitBytes = 64 * 1024;
inline constexpr std::size_t kCaptureTaskLimit = 300;
inline constexpr std::size_t kCaptureOtherLimit = 1000;
// The channel's error code for a failure that is no refusal.
inline constexpr char kCaptureFailedCode[] = "capture_failed";

// A refusal of the interpretation; its message is the translated user text.
class CaptureRefused : public vardle::FormatError {
 public:
  using FormatError::FormatError;
};

struct CaptureInterpretation {
  std::string message;
  std::string title;
  vardle::Json when;  // null: no due, no meeting time
};

struct QuickCaptureHooks {
  // A writer exists, no operation runs and the vault is not read-only.
  std::function<bool()> writable;
  // The open vault's id (its revision graph's), none without a vault.
  std::function<std::optional<std::string>()> vaultId;
  // The workspace zone's name, "UTC" when unset.
  std::function<std::string()> workspaceZone;
  // The interface language is English (slash dates read month first).
  std::function<bool()> english;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Stores a task at the end of the inbox; true when it is in the vault.
  std::function<device::AsyncResult<bool>(std::string title, vardle::Json when, bool showInTaskView)>
      persistTask;
  // Creates a meeting note (`meeting`) or a note, not opened; true when it is
  // in the vault.
  std::function<device::AsyncResult<bool>(bool meeting, std::string title, vardle::Json when)> createDocument;
};

class QuickCapture {
 public:
  explicit QuickCapture(QuickCaptureHooks hooks) : hooks_(std::move(hooks)) {}

  // "task", "appointment" or "document".
  static bool knownKind(std::string_view kind);

  // Throws CaptureRefused, or what the zone conversion throws.
  CaptureInterpretation interpret(std::string_view kind, std::string_view text) const;
  std::string confirmation(std::string_view kind, const CaptureInterpretation& interpretation) const;

  // One step of the protocol; the reply map. Fails only with what is no
  // refusal (see above).
  device::AsyncResult<vardle::Json> process(std::string kind, std::string text,
                                            std::optional<std::string> confirmation, bool submit,
                                            bool showInTaskView = false);

  // A call on the channel: none for a call answered as not implemented (a
  // method other than "preview" and "submit", an argument that is not a map
  // with a known "kind" and a text "text"); else the reply.
  std::optional<device::AsyncResult<vardle::Json>> handleCall(std::string_view method,
                                                              const vardle::Json& argument);

 private:
  QuickCaptureHooks hooks_;
};

}  // namespace qavro::tasks
