/*
 * Holds back progress in a status display, so that quick steps forward appear as one change, while
 * steps back, unranked statuses and a mere change of dirty appear at once. update() notes the
 * latest pair and either starts a single wait or shows it directly. When the wait ends, the pair
 * that is latest by then is shown. The destructor cancels the wait, because its callback uses this
 * object.
 */
#include "desktop_ui/settled_status.h"

#include "desktop_ui/texts.h"

namespace qavro::ui {

SettledStatus::SettledStatus(const QString& status, bool dirty, Rank rank, QObject* parent)
    : QObject(parent),
      rank_(std::move(rank)),
      status_(status),
      dirty_(dirty),
      latestStatus_(status),
      latestDirty_(dirty) {}

SettledStatus::~SettledStatus() { cancel(); }

void SettledStatus::cancel() {
  if (timer_ != 0) timeSource().cancel(timer_);
  timer_ = 0;
}

void SettledStatus::update(const QString& status, bool dirty) {
  latestStatus_ = status;
  latestDirty_ = dirty;
  // Back at what is already shown: a pending change has become moot.
  if (status == status_ && dirty == dirty_) {
    cancel();
    return;
  }
  const std::optional<int> shownRank = rank_ ? rank_(status_) : std::nullopt;
  const std::optional<int> newRank = rank_ ? rank_(status) : std::nullopt;
  if (shownRank && newRank && *shownRank < *newRank) {
    // Progress: wait, unless a wait is already running.
    if (timer_ == 0) {
      timer_ = timeSource().startSingleShot(kSettle, [this] {
        // Cleared first, so that the next progress can start a new wait.
        timer_ = 0;
        show(latestStatus_, latestDirty_);
      });
    }
    return;
  }
  cancel();
  show(status, dirty);
}

void SettledStatus::show(const QString& status, bool dirty) {
  if (status == status_ && dirty == dirty_) return;
  status_ = status;
  dirty_ = dirty;
  Q_EMIT shownChanged(status_, dirty_);
}

// The rank is the position in the list, so 0 to 2 waits and 2 to 0 shows at once. The comparison
// uses the translated texts, so the status must come in the same language.
std::optional<int> saveStatusRank(const QString& status) {
  const QString ranked[] = {text(l10n::tr("Änderungen offen")),
                            text(l10n::tr("Änderungen offen · lokal gesichert")),
                            text(l10n::tr("Änderungen gespeichert"))};
  for (int i = 0; i < 3; ++i)
    if (status == ranked[i]) return i;
  return std::nullopt;
}

}  // namespace qavro::ui
