#pragma once

// A line of plain text whose changes a screen reader announces: a status or
// preview line under a field that changes while the user types. Qt 6.4 has
// no announcement call, so every change also becomes the accessible name of
// the line (with a name-changed and an alert event) and, when given, the
// accessible description of the element the user is on (the field), which
// screen readers read out for the focused element.
//
// The text is never read as markup. An empty text hides the line.
//
// UI thread only.

#include <QLabel>
#include <QPointer>
#include <QString>

namespace qavro::ui {

class MLiveText final : public QLabel {
  Q_OBJECT
 public:
  // `focusTarget` (may be null) also carries the text as its description.
  explicit MLiveText(QWidget* focusTarget = nullptr, QWidget* parent = nullptr);

  // Shows and announces `text` when it differs from the current one.
  void setLiveText(const QString& text);
  QString liveText() const { return text(); }

 private:
  QPointer<QWidget> focusTarget_;
};

}  // namespace qavro::ui
