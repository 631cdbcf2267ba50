#pragma once

// SettledStatus keeps a status text calm: a text that reports progress over
// the one shown (a higher rank, e.g. "Änderungen gespeichert" after
// "Änderungen offen") takes its place only after it has held for 2 s, while
// any other change (new work, a text outside the order, the flag alone)
// shows at once. A chain of improving texts settles 2 s after the first of
// them; the same text and flag as shown again drop a pending switch.
//
// The shown values change through shownChanged(); the owner builds its
// status display from them. The wait is a timer of the kit's TimeSource,
// cancelled with the object. UI thread only.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "desktop_ui/time_source.h"

namespace qavro::ui {

class SettledStatus final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kSettle{2000};
  // Orders texts by progress; nullopt for texts outside the order.
  using Rank = std::function<std::optional<int>(const QString&)>;

  SettledStatus(const QString& status, bool dirty, Rank rank, QObject* parent = nullptr);
  ~SettledStatus() override;

  // The newest status and flag from the owner.
  void update(const QString& status, bool dirty);

  const QString& status() const { return status_; }
  bool dirty() const { return dirty_; }
  bool pending() const { return timer_ != 0; }

 Q_SIGNALS:
  void shownChanged(const QString& status, bool dirty);

 private:
  void show(const QString& status, bool dirty);
  void cancel();

  Rank rank_;
  QString status_;
  bool dirty_;
  QString latestStatus_;
  bool latestDirty_;
  TimerId timer_ = 0;
};

// The save status order: "Änderungen offen" 0, "Änderungen offen · lokal
// gesichert" 1, "Änderungen gespeichert" 2 (each compared in the current
// interface language), others none.
std::optional<int> saveStatusRank(const QString& status);

}  // namespace qavro::ui
