#pragma once

// MTextField: the kit's one text entry, for names, searches, queries and short
// free texts. A filled box with a 1 px outline (6 px corners) that turns into
// a 2 px focus outline, a muted hint, an optional leading icon, and a help or
// error line below. The caret is 1.5 px wide in the accent colour and blinks
// at the platform's rate on the kit's time source. Single-line fields (maxLines 1) edit in a QLineEdit;
// others in a QPlainTextEdit that accepts new lines.
//
// Enter in a single-line field calls onSubmitted and leaves the focus in the
// field (a dialog around it does not run its default action). With maxLength
// set, input stops at the limit and no counter is shown. The field owns its
// editor and the text in it; callers read and set the text through the field.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "desktop_ui/icons.h"

class QLineEdit;
class QPlainTextEdit;

namespace qavro::ui {

class MTextField final : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString text{};   // initial text
    QString hint{};   // placeholder; the accessible name when label is empty
    QString label{};  // accessible name
    bool autofocus = false;
    std::function<void(const QString&)> onChanged{};
    std::function<void(const QString&)> onSubmitted{};
    MIcon prefixIcon{};
    bool readOnly = false;
    bool enabled = true;
    int maxLines = 1;  // 0: no limit (multi-line)
    std::optional<int> minLines{};
    bool borderless = false;
    QString errorText{};
    QString helpText{};
    std::optional<int> maxLength{};
    bool dense = false;
  };

  explicit MTextField(Options options, QWidget* parent = nullptr);

  QString text() const;
  // Replaces the text; onChanged is not called (it reports user edits).
  void setText(const QString& text);
  void setErrorText(const QString& errorText);
  void setHelpText(const QString& helpText);
  bool isMultiline() const { return options_.maxLines != 1; }
  bool hasEditorFocus() const;
  // The toolkit editor inside (QLineEdit or QPlainTextEdit).
  QWidget* editor() const;
  // The box of the field, less the note line below it.
  QRect boxRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildEditor();
  void applyColors();
  int lineHeight() const;
  int visibleLines() const;
  int boxHeight() const;
  QString noteText() const;
  int noteHeight() const;
  void enforceMaxLength();

  Options options_;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* multi_ = nullptr;
  bool focused_ = false;
  bool autofocusDone_ = false;
};

}  // namespace qavro::ui
