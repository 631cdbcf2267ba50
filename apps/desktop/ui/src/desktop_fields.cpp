#include "desktop_ui/desktop_fields.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "shadow.h"

namespace qavro::ui {
namespace {

constexpr int kListRadius = 9;
constexpr int kRowPadX = 12;
constexpr int kRowRadius = 6;
constexpr int kZoneTextSize = 13;
constexpr int kShadowBlur = 10;

QString dateText(std::optional<QDate> date) {
  if (!date) return text(l10n::tr("Datum wählen"));
  const std::chrono::year_month_day day{std::chrono::year(date->year()),
                                        std::chrono::month(static_cast<unsigned>(date->month())),
                                        std::chrono::day(static_cast<unsigned>(date->day()))};
  return text(i18n::formatDate(day));
}

// A picker dialog: `editor` above Abbrechen and Übernehmen; `read` takes the
// value from the editor when the user confirms.
template <typename Value>
void pick(QWidget* place, const QString& title, QWidget* editor, std::function<Value()> read,
          std::function<void(std::optional<Value>)> done) {
  auto chosen = std::make_shared<std::optional<Value>>();
  showMDialog(
      place,
      [&](DialogRoute& route) {
        auto* cancel = new MButton(MButtonKind::plain, text(l10n::tr("Abbrechen")));
        QObject::connect(cancel, &QAbstractButton::clicked, &route, [&route] { route.reject(); });
        auto* take = new MButton(MButtonKind::primary, text(l10n::tr("Übernehmen")));
        QObject::connect(take, &QAbstractButton::clicked, &route, [&route, chosen, read] {
          *chosen = read();
          route.accept();
        });
        return new MDialog({.title = title, .content = editor, .actions = {cancel, take}, .width = 360},
                           route);
      },
      {},
      [chosen, done = std::move(done)](const QVariant& result) {
        done(result.isValid() ? *chosen : std::nullopt);
      });
}

}  // namespace

QString formatTimeOfDay(QTime time) {
  return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QChar('0')).arg(time.minute(), 2, 10, QChar('0'));
}

void pickDesktopDate(QWidget* place, std::optional<QDate> initial,
                     std::function<void(std::optional<QDate>)> done) {
  auto* calendar = new QCalendarWidget;
  calendar->setObjectName(QStringLiteral("date-picker-calendar"));
  calendar->setFirstDayOfWeek(Qt::Monday);
  // Month and weekday names in the interface language.
  calendar->setLocale(
      QLocale(l10n::currentLanguage() == l10n::AppLanguage::en ? QLocale::English : QLocale::German));
  calendar->setSelectedDate(initial.value_or(QDate::currentDate()));
  pick<QDate>(
      place, text(l10n::tr("Datum wählen")), calendar, [calendar] { return calendar->selectedDate(); },
      std::move(done));
}

void pickDesktopTime(QWidget* place, QTime initial, std::function<void(std::optional<QTime>)> done) {
  auto* edit = new QTimeEdit(initial);
  edit->setObjectName(QStringLiteral("time-picker-edit"));
  edit->setDisplayFormat(QStringLiteral("HH:mm"));
  pick<QTime>(
      place, text(l10n::tr("Uhrzeit")), edit, [edit] { return edit->time(); }, std::move(done));
}

DesktopDateField::DesktopDateField(std::optional<QDate> date, bool readOnly, QWidget* parent)
    : MButton(MButtonKind::secondary, dateText(date), parent), date_(date) {
  setEnabled(!readOnly);
  connect(this, &QAbstractButton::clicked, this, [this] {
    QPointer<DesktopDateField> self(this);
    picker_(this, date_, [self](std::optional<QDate> chosen) {
      if (self && chosen) Q_EMIT self->dateChosen(*chosen);
    });
  });
}

void DesktopDateField::setDate(std::optional<QDate> date) {
  date_ = date;
  setLabel(dateText(date));
}

DesktopTimeField::DesktopTimeField(QTime time, bool readOnly, QWidget* parent)
    : MButton(MButtonKind::secondary, formatTimeOfDay(time), parent), time_(time) {
  setEnabled(!readOnly);
  connect(this, &QAbstractButton::clicked, this, [this] {
    QPointer<DesktopTimeField> self(this);
    picker_(this, time_, [self](std::optional<QTime> chosen) {
      if (self && chosen) Q_EMIT self->timeChosen(*chosen);
    });
  });
}

void DesktopTimeField::setTime(QTime time) {
  time_ = time;
  setLabel(formatTimeOfDay(time));
}

// The option list of a zone field: a card in the window below the field.
class ZoneList final : public QWidget {
 public:
  ZoneList(QWidget* window, std::vector<QString> options) : QWidget(window), options_(std::move(options)) {
    setObjectName(QStringLiteral("meeting-zone-options"));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
  }
  const std::vector<QString>& options() const { return options_; }
  int highlighted() const { return highlighted_; }
  void setHighlighted(int row) {
    highlighted_ = std::clamp(row, 0, static_cast<int>(options_.size()) - 1);
    // Keep the highlighted row inside the visible rows.
    const int rows = height() / MeetingZoneField::kRowHeight;
    if (highlighted_ < first_) first_ = highlighted_;
    if (highlighted_ >= first_ + rows) first_ = highlighted_ - rows + 1;
    update();
  }
  int rowAt(QPoint point) const { return first_ + point.y() / MeetingZoneField::kRowHeight; }
  std::function<void(int)> onSelect;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MTokens tokens = MTokens::of(this);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(tokens.surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kListRadius, kListRadius);
    const QFont font = kitFont(this, kZoneTextSize);
    const int rows = height() / MeetingZoneField::kRowHeight;
    for (int r = 0; r < rows && first_ + r < static_cast<int>(options_.size()); ++r) {
      const int i = first_ + r;
      const QRectF row(0, r * MeetingZoneField::kRowHeight, width(), MeetingZoneField::kRowHeight);
      painter.setPen(Qt::NoPen);
      if (i == hovered_) {
        painter.setBrush(tokens.hover());
        painter.drawRoundedRect(row, kRowRadius, kRowRadius);
      }
      if (i == highlighted_) {
        painter.setBrush(withOpacity(tokens.accent(), 0.12));
        painter.drawRoundedRect(row, kRowRadius, kRowRadius);
      }
      drawElidedLine(painter, row.adjusted(kRowPadX, 0, -kRowPadX, 0), options_[i], font, tokens.text());
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    hovered_ = rowAt(event->position().toPoint());
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = -1;
    update();
  }
  void wheelEvent(QWheelEvent* event) override {
    const int rows = height() / MeetingZoneField::kRowHeight;
    const int last = std::max(0, static_cast<int>(options_.size()) - rows);
    first_ = std::clamp(first_ - event->angleDelta().y() / 120, 0, last);
    update();
  }
  void mousePressEvent(QMouseEvent* event) override {
    const int row = rowAt(event->position().toPoint());
    if (row >= 0 && row < static_cast<int>(options_.size()) && onSelect) onSelect(row);
  }

 private:
  std::vector<QString> options_;
  int highlighted_ = 0;
  int hovered_ = -1;
  int first_ = 0;
};

MeetingZoneField::MeetingZoneField(const QString& timeZone, bool readOnly, QWidget* parent)
    : MeetingZoneField(timeZone, readOnly, i18n::meetingTimeZones(), parent) {}

MeetingZoneField::MeetingZoneField(const QString& timeZone, bool readOnly, std::span<const std::string> zones,
                                   QWidget* parent)
    : QWidget(parent), timeZone_(timeZone), readOnly_(readOnly), zones_(zones) {
  setObjectName(QStringLiteral("meeting-zone"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  field_ = new MTextField({.text = timeZone,
                           .hint = text(l10n::tr("Zeitzone suchen")),
                           .onChanged = [this](const QString& typed) { refresh(typed); },
                           .onSubmitted = [this](const QString&) { select(highlighted()); },
                           .readOnly = readOnly,
                           .dense = true});
  layout->addWidget(field_);
  editor()->installEventFilter(this);
}

MeetingZoneField::~MeetingZoneField() { closeList(); }

QLineEdit* MeetingZoneField::editor() const { return qobject_cast<QLineEdit*>(field_->editor()); }

QWidget* MeetingZoneField::list() const { return list_; }

int MeetingZoneField::highlighted() const { return list_ == nullptr ? -1 : list_->highlighted(); }

std::vector<QString> MeetingZoneField::options(std::span<const std::string> zones, const QString& current,
                                               bool readOnly, const QString& text) {
  if (readOnly || text == current) return {};
  const QString query = text.trimmed().toLower();
  if (query.isEmpty()) return {};
  std::vector<QString> found;
  for (const std::string& zone : zones) {
    const QString name = QString::fromStdString(zone);
    if (name.toLower().contains(query)) found.push_back(name);
  }
  return found;
}

int MeetingZoneField::listHeight(int count) {
  return std::clamp(count * kRowHeight, kRowHeight, kMaxRows * kRowHeight);
}

void MeetingZoneField::refresh(const QString& typed) {
  closeList();
  std::vector<QString> found = options(zones_, timeZone_, readOnly_, typed);
  if (found.empty()) return;
  const int count = static_cast<int>(found.size());
  list_ = new ZoneList(window(), std::move(found));
  list_->onSelect = [this](int row) { select(row); };
  const QPoint below = mapTo(window(), QPoint(0, height()));
  list_->setGeometry(below.x(), below.y(), kListWidth, listHeight(count));
  list_->setHighlighted(0);
  list_->show();
  list_->raise();
}

void MeetingZoneField::select(int row) {
  if (list_ == nullptr || row < 0 || row >= static_cast<int>(list_->options().size())) return;
  const QString zone = list_->options()[row];
  editor()->setText(zone);
  closeList();
  Q_EMIT zoneChosen(zone);
}

void MeetingZoneField::closeList() {
  if (list_ == nullptr) return;
  // A click on the list closes it from inside its own event handler.
  list_->hide();
  list_->deleteLater();
  list_ = nullptr;
}

bool MeetingZoneField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor() && list_ != nullptr) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
        list_->setHighlighted(list_->highlighted() + (key->key() == Qt::Key_Down ? 1 : -1));
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        closeList();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // A click on the list arrives before the focus leaves for good.
      QPointer<MeetingZoneField> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (self && !self->editor()->hasFocus()) self->closeList();
          },
          Qt::QueuedConnection);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qavro::ui
