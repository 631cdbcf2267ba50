#pragma once

// Busy indicators of the kit.
//   MProgressBar  a thin indeterminate bar, 4 px high: track in the line
//                 token, a moving bar in the accent, corners of radius 2.
//   MSpinner      a small arc of 270 degrees that turns clockwise once every
//                 900 ms in the muted token; still under reduced motion. With
//                 a value (0..1) it stands still and shows the fraction in
//                 the accent over a track in the line token.
// Both run on QVariantAnimation (Qt's animation timer). UI thread only.

#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace qavro::ui {

class MProgressBar final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 4;
  // One sweep of the moving bar.
  static constexpr int kCycleMs = 1800;
  explicit MProgressBar(QWidget* parent = nullptr);
  ~MProgressBar() override;

  QSize sizeHint() const override { return {100, kHeight}; }
  // Where the moving bar stands in its cycle, 0..1.
  double phase() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* cycle_;
};

class MSpinner final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString semanticLabel READ accessibleName WRITE setSemanticLabel)
 public:
  static constexpr int kTurnMs = 900;
  explicit MSpinner(int size = 16, QWidget* parent = nullptr);
  ~MSpinner() override;

  // The stroke width for a painted edge of `size`: max(1.5, size / 9).
  static double strokeWidth(double size);

  // A label makes the spinner a live region for accessibility.
  void setSemanticLabel(const QString& label);
  // A fraction (limited to 0..1) stops the turning; nullopt: indeterminate.
  void setValue(std::optional<double> value);
  std::optional<double> value() const { return value_; }
  // The current rotation in degrees, 0..360.
  double angle() const;
  bool turning() const;

  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateTurning();

  int size_;
  std::optional<double> value_;
  QVariantAnimation* turn_;
};

}  // namespace qavro::ui
