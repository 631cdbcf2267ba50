#pragma once

// The filter of the palette and the picker: the indexes whose texts contain
// the query, trimmed and in any case; an empty query keeps all.

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <array>
#include <cstddef>
#include <vector>

namespace qavro::home {

template <typename TextsOf>
std::vector<std::size_t> typeAheadMatches(std::size_t count, const QString& query, TextsOf textsOf) {
  const QString q = query.trimmed().toLower();
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<QString, 2> texts = textsOf(i);
    if (q.isEmpty() || texts[0].toLower().contains(q) || texts[1].toLower().contains(q)) matches.push_back(i);
  }
  return matches;
}

// The same over texts lowered once beforehand (a long list filtered on
// every keystroke lowers each text only once).
inline std::vector<std::size_t> typeAheadMatchesLowered(const std::vector<std::array<QString, 2>>& lowered,
                                                        const QString& query) {
  const QString q = query.trimmed().toLower();
  std::vector<std::size_t> matches;
  matches.reserve(q.isEmpty() ? lowered.size() : 0);
  for (std::size_t i = 0; i < lowered.size(); ++i)
    if (q.isEmpty() || lowered[i][0].contains(q) || lowered[i][1].contains(q)) matches.push_back(i);
  return matches;
}

// The list part of both: a scroll area of rows, the text shown instead when
// no row passes, and the filter's state.
struct TypeAheadRows {
  QScrollArea* scroll = nullptr;
  QWidget* rows = nullptr;
  QVBoxLayout* layout = nullptr;
  QLabel* none = nullptr;
  std::vector<QWidget*> widgets;
  std::vector<std::size_t> shown;
  QString query;
  std::size_t selected = 0;

  // Adds the scroll area and the "none" text (key `noneKey`) to `column`.
  void build(QWidget* owner, QVBoxLayout* column, const QString& noneText, const QString& noneKey) {
    scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    rows = new QWidget(scroll);
    layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    none = new QLabel(noneText, owner);
    none->setObjectName(noneKey);
    none->setTextFormat(Qt::PlainText);
    none->setAlignment(Qt::AlignCenter);
    column->addWidget(none, 1);
  }
  // Drops the rows of the last build and filters again.
  void refilter(std::vector<std::size_t> matches) {
    for (QWidget* row : widgets)
      delete row;
    widgets.clear();
    shown = std::move(matches);
    if (selected >= shown.size()) selected = 0;
  }
  void add(QWidget* row) {
    layout->insertWidget(static_cast<int>(widgets.size()), row);
    widgets.push_back(row);
  }
  // The stretch below the rows once, and the "none" text when there are none.
  void finish() {
    if (layout->count() == static_cast<int>(widgets.size())) layout->addStretch(1);
    scroll->setVisible(!shown.empty());
    none->setVisible(shown.empty());
  }
};

}  // namespace qavro::home
