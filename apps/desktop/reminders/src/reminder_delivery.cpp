/*
 * Shows in-app notices for a vault's due reminder occurrences and notes in a ledger what was
 * shown. scheduleRefresh requests the occurrences, applyAnswer takes them over if they still fit
 * the open vault, and a timer then starts checkDueReminders, which walks the list through
 * runCheck. A notice can lead back here through its snooze callback, which makes the same
 * occurrence due again later. Without a ledger from activate a check ends at once. Callbacks given
 * to the host look at alive_ first, so a late one does nothing after destruction.
 */
#include "desktop_reminders/reminder_delivery.h"

#include "desktop_i18n/l10n.h"
#include "vardle_domain/canonical.h"

namespace qavro::reminders {

namespace {

const Occurrences& noOccurrences() {
  static const Occurrences kNone;
  return kNone;
}

}  // namespace

std::string reminderDeepLink(const std::string& vaultId, const std::string& target) {
  return "vardle://vault/" + vaultId + "/object/" + target;
}

ReminderDelivery::ReminderDelivery(DeliveryHost host, ReminderTimers& timers)
    : host_(std::move(host)), timers_(timers) {}

ReminderDelivery::~ReminderDelivery() {
  *alive_ = false;
  // The timer callbacks hold a bare this and do not look at alive_, so they have to be cancelled
  // before the members go.
  cancelTimers();
}

const Occurrences& ReminderDelivery::occurrences() const {
  return occurrences_ ? *occurrences_ : noOccurrences();
}

// The signature goes together with the list: if it stayed, an answer without occurrences would
// leave this object with no list at all.
void ReminderDelivery::activate(std::shared_ptr<DeviceReminderLedger> ledger) {
  ledger_ = std::move(ledger);
  occurrences_.reset();
  signature_.reset();
}

void ReminderDelivery::cancelTimers() {
  // Zero stands for "no timer"; the field is cleared as part of the cancel, so a second call does
  // nothing.
  if (refreshTimer_) timers_.cancel(std::exchange(refreshTimer_, 0));
  if (retryTimer_) timers_.cancel(std::exchange(retryTimer_, 0));
}

void ReminderDelivery::scheduleRefresh() {
  const std::optional<OpenVault> vault = host_.openVault();
  if (!vault || !vault->graph || vault->root.empty()) return;
  // Numbers the requests so that applyAnswer can drop overtaken answers: with 4 and 5 both under
  // way, the answer to 4 is ignored even if it comes last.
  const std::uint64_t generation = ++generation_;
  ReminderRequest request{.root = vault->root,
                          .zone = host_.workspaceZone(),
                          .meetingTypes = host_.meetingTypes(),
                          .signature = signature_};
  std::weak_ptr<bool> alive = alive_;
  host_.request(request, [this, alive, generation, sent = *vault](std::optional<ReminderAnswer> answer) {
    if (alive.expired() || !*alive.lock()) return;
    applyAnswer(generation, sent, answer);
  });
}

void ReminderDelivery::applyAnswer(std::uint64_t generation, const OpenVault& sent,
                                   const std::optional<ReminderAnswer>& answer) {
  if (!answer || !host_.alive() || generation != generation_) return;
  const std::optional<OpenVault> vault = host_.openVault();
  // The host may have switched to another vault or graph while the request ran; such an answer
  // belongs to the old one.
  if (!vault || vault->root != sent.root || vault->graph != sent.graph || !answer->signature) return;
  // An answer may carry a signature without occurrences; the list already held then stays in use.
  if (answer->occurrences) {
    occurrences_ = answer->occurrences;
    signature_ = answer->signature;
  }
  // The key covers all that calls for a new check and sync. Turning system notifications on or off
  // changes it even when the list's signature is the same.
  const std::string key = vardle::canonical::jsonHash(vardle::Json::array(
      {vardle::Json(vault->root), vardle::Json(vault->vaultId), vardle::Json(host_.systemNotifications()),
       signature_ ? vardle::Json(*signature_) : vardle::Json()}));
  if (key == refreshKey_) return;
  refreshKey_ = key;
  // A further change within the delay starts it afresh, so a burst of changes ends in one check.
  if (refreshTimer_) timers_.cancel(refreshTimer_);
  refreshTimer_ = timers_.start(kRefreshDelay, [this] {
    refreshTimer_ = 0;
    checkDueReminders();
    if (host_.syncNotifications) host_.syncNotifications();
  });
}

void ReminderDelivery::checkDueReminders() {
  // checking_ keeps a host callback made during runCheck from starting a second walk inside the
  // first.
  if (checking_ || !host_.alive() || !ledger_) return;
  const std::optional<OpenVault> vault = host_.openVault();
  if (!vault || !vault->graph || !vault->writable) return;
  if (host_.dirty()) {
    if (retryTimer_) timers_.cancel(retryTimer_);
    retryTimer_ = timers_.start(kDirtyRetry, [this] {
      retryTimer_ = 0;
      checkDueReminders();
    });
    return;
  }
  checking_ = true;
  try {
    runCheck(*vault);
  } catch (...) {
    // Has to be reset on the failing path too, or each later check would return at the top.
    checking_ = false;
    if (host_.alive())
      host_.status(l10n::tr("Lokaler Erinnerungszustand konnte nicht geprüft werden: {0}",
                            {host_.describeError(std::current_exception())}));
    return;
  }
  checking_ = false;
}

void ReminderDelivery::runCheck(const OpenVault& vault) {
  const Instant now = host_.now();
  // The list and the ledger stay those of this check, whatever a notice's
  // host does meanwhile.
  const SharedOccurrences list = occurrences_;
  const std::shared_ptr<DeviceReminderLedger> ledger = ledger_;
  bool shown = false;
  for (const OccurrencePtr& occurrence : list ? *list : noOccurrences()) {
    // Relies on the list being sorted by instant: the first occurrence in the future ends the
    // walk.
    if (occurrence->instant > now) break;
    const std::string key = vault.vaultId + "|" + occurrence->id + "|" + occurrence->at;
    if (handled_.contains(key)) continue;
    const std::optional<Instant> snoozed = ledger->latestSnooze(occurrence->id, occurrence->at);
    // A snoozed occurrence is recorded under its snooze end. With 07:00 snoozed until 07:10, the
    // receipt for 07:00 no longer counts and the one for 07:10 is looked up.
    const std::string dueAt = snoozed ? utcText(*snoozed) : occurrence->at;
    // Left out of handled_ on purpose, so that a later check looks at it again.
    if (snoozed && now < *snoozed) continue;
    if (ledger->wasDelivered(occurrence->id, dueAt)) {
      handled_.insert(key);
      continue;
    }
    // Asked anew for each occurrence, since showing the previous notice may have led the host to
    // close or switch the vault.
    const std::optional<OpenVault> current = host_.openVault();
    if (!host_.alive() || !current || current->vaultId != vault.vaultId) return;
    std::weak_ptr<bool> alive = alive_;
    const std::string link = reminderDeepLink(vault.vaultId, occurrence->target);
    host_.showNotice(ReminderNotice{.id = key,
                                    .title = l10n::tr("Erinnerung"),
                                    .text = occurrence->title,
                                    .open =
                                        [this, alive, link] {
                                          if (!alive.expired() && *alive.lock()) host_.openLink(link);
                                        },
                                    .snooze =
                                        [this, alive, id = occurrence->id, at = occurrence->at] {
                                          if (!alive.expired() && *alive.lock()) snoozeReminder(id, at);
                                        }});
    // Comes after the notice, so an exception from showNotice leaves no receipt and the next check
    // tries again.
    ledger->markDelivered(occurrence->id, dueAt);
    handled_.insert(key);
    shown = true;
  }
  if (shown && host_.syncNotifications) host_.syncNotifications();
}

void ReminderDelivery::snoozeReminder(const std::string& id, const std::string& at) {
  if (!ledger_) return;
  try {
    ledger_->snooze(id, at, host_.now() + kSnoozeLength);
  } catch (...) {
    if (host_.alive()) host_.status(l10n::tr("Erinnerung konnte nicht lokal verschoben werden."));
    return;
  }
  // Matches the end of the keys built in runCheck, as the vault id is not known here. Without the
  // erase, handled_ would hide the occurrence after its snooze has run out.
  const std::string suffix = "|" + id + "|" + at;
  std::erase_if(handled_, [&](const std::string& key) { return key.ends_with(suffix); });
  if (host_.alive()) host_.status(l10n::tr("Erinnerung auf diesem Gerät um 10 Minuten verschoben."));
}

}  // namespace qavro::reminders
