#pragma once

// What the program says about itself: the help page's content, the examples
// an empty note shows, and the brand mark.
//
// helpSections and emptyNoteExamples build their texts anew on every call,
// so they follow the current interface language. EmptyNoteExamples shows one
// example at a time in a bordered box ("empty-note-examples") and moves on
// every 6 s (not under reduced motion) or by its "Nächstes Beispiel" button;
// it takes no space while the note is not empty. BrandMark draws the
// program's mark (an SVG kept in the tree) at its edge length, rendered at
// the screen's pixel ratio. UI thread only for the widgets.

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "desktop_ui/time_source.h"

class QLabel;

namespace qavro::ui {

struct HelpEntry {
  QString title;
  QString text;
  // What to type, shown as a key cap.
  std::optional<QString> keys;
  // The command whose shortcut the help page shows.
  std::optional<QString> commandId;
};

struct HelpSection {
  QString title;
  std::vector<HelpEntry> entries;
};

std::vector<HelpSection> helpSections();
// (keys, description) of the six examples, in order.
std::vector<std::pair<QString, QString>> emptyNoteExamples();

class EmptyNoteExamples final : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kPeriod{6000};
  explicit EmptyNoteExamples(QWidget* parent = nullptr);
  ~EmptyNoteExamples() override;

  // Whether the note is empty; examples show only then.
  void setNoteEmpty(bool empty);
  int index() const { return index_; }
  // The shown example's keys and description.
  std::pair<QString, QString> shown() const;
  void next();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 Q_SIGNALS:
  // "Alle Funktionen" was pressed.
  void helpRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void arm();
  void refresh();

  int index_ = 0;
  bool empty_ = true;
  TimerId timer_ = 0;
  QLabel* line_;
};

class BrandMark final : public QWidget {
  Q_OBJECT
 public:
  explicit BrandMark(int edge, QWidget* parent = nullptr);
  // The pixel size the mark is rendered at for `ratio`: edge times ratio,
  // rounded up.
  QSize renderSize(qreal ratio) const;
  QSize sizeHint() const override { return {edge_, edge_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int edge_;
};

}  // namespace qavro::ui
