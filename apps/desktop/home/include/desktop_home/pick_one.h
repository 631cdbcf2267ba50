#pragma once

// The type-ahead list under every picker of the commands: a search field
// ("pick-query", hint "Suchen") over the entries ("pick-" + index among the
// filtered ones), optional extra buttons with fixed values, and
// "Abbrechen". Typing filters by label or detail (trimmed, any case) and
// selects the first entry; Down and Up move the selection and stop at the
// ends; Enter or a click takes an entry. "Abbrechen", Escape, the close
// button and a click outside answer none. With nothing matching the list
// says "Nichts gefunden." and Enter does nothing.
//
// Callers put the title, labels and details through l10n::tr; the picker
// translates only its own texts. Labels and details are shown as plain text.
//
// `pickInVault` is the picker of the rows that act on the open vault (and
// `guardedAnswer` the same rule for any other picker): its
// answer is none unless, when the choice arrives, the home screen is still
// shown and shows the vault it showed when the picker opened, so a choice
// made across a vault switch (or a closed window) reaches nothing.
//
// Threads: user-interface thread; the answer settles there after the dialog
// closed.

#include <QPointer>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"

class QWidget;

namespace qavro::home {

class HomeScreen;

struct PickEntry {
  QString detail;
  QString label;
};

struct PickExtra {
  std::optional<QString> key;
  QString label;
};

// What the user took: an entry (its index in the given list) or an extra
// button (its index among the extras).
struct PickChoice {
  bool extra = false;
  std::size_t index = 0;
  friend bool operator==(const PickChoice&, const PickChoice&) = default;
};

// The indexes of the entries that pass `query`, in the given order.
std::vector<std::size_t> pickMatches(const std::vector<PickEntry>& entries, const QString& query);

device::AsyncResult<std::optional<PickChoice>> pickOne(QWidget* place, const QString& title,
                                                       std::vector<PickEntry> entries,
                                                       std::vector<PickExtra> extra = {});

// The same with values: the chosen entry's or extra button's value.
template <typename T>
struct PickItem {
  QString detail;
  QString label;
  T value;
};
template <typename T>
struct PickButton {
  std::optional<QString> key;
  QString label;
  T value;
};

template <typename T>
device::AsyncResult<std::optional<T>> pickValue(QWidget* place, const QString& title,
                                                std::vector<PickItem<T>> items,
                                                std::vector<PickButton<T>> buttons = {}) {
  std::vector<PickEntry> entries;
  for (const PickItem<T>& item : items)
    entries.push_back({item.detail, item.label});
  std::vector<PickExtra> extras;
  for (const PickButton<T>& button : buttons)
    extras.push_back({button.key, button.label});
  device::AsyncPromise<std::optional<T>> promise;
  const device::AsyncResult<std::optional<PickChoice>> picked =
      pickOne(place, title, std::move(entries), std::move(extras));
  picked.whenReady([picked, promise, items = std::move(items), buttons = std::move(buttons)]() mutable {
    const std::optional<PickChoice> choice = picked.failure() ? std::nullopt : picked.get();
    if (!choice) return promise.complete(std::nullopt);
    promise.complete(choice->extra ? buttons.at(choice->index).value : items.at(choice->index).value);
  });
  return promise.result();
}

// The home screen and the vault it shows now; `holds` while both are still so.
class PickerGuard {
 public:
  explicit PickerGuard(HomeScreen& screen);
  bool holds() const;
  // The screen while the guard holds, else null.
  HomeScreen* screen() const;

 private:
  QPointer<HomeScreen> screen_;
  std::optional<std::string> vault_;
};

// Where the pickers of `screen` open.
QWidget* pickPlace(HomeScreen& screen);

// The answer of any picker opened under `guard`: none once the guard no
// longer holds (or the picker failed).
template <typename T>
device::AsyncResult<std::optional<T>> guardedAnswer(const PickerGuard& guard,
                                                    const device::AsyncResult<std::optional<T>>& picked) {
  device::AsyncPromise<std::optional<T>> promise;
  picked.whenReady([picked, promise, guard]() mutable {
    const std::optional<T> value = picked.failure() ? std::nullopt : picked.get();
    promise.complete(guard.holds() ? value : std::nullopt);
  });
  return promise.result();
}

template <typename T>
device::AsyncResult<std::optional<T>> pickInVault(HomeScreen& screen, const QString& title,
                                                  std::vector<PickItem<T>> items,
                                                  std::vector<PickButton<T>> buttons = {}) {
  const PickerGuard guard(screen);
  if (!guard.holds()) return device::AsyncResult<std::optional<T>>::completed(std::nullopt);
  return guardedAnswer(guard, pickValue<T>(pickPlace(screen), title, std::move(items), std::move(buttons)));
}

}  // namespace qavro::home
