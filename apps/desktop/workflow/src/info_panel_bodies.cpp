/*
 * Builds the widgets for two inspector panels, a details list and a heading outline, both as a
 * scrolling column of rows. The details body remembers what each row shows, so refresh() can fetch
 * the current sections and swap values and actions into the existing widgets as long as the
 * structure is the same. The outline has no such path; outlineStamp condenses its rows into a text
 * that changes when a row does.
 */
#include "desktop_workflow/info_panel_bodies.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "desktop_document_area/info_panel.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/list.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::workflow {

namespace {

QString inspectorText(const std::string& text) { return QString::fromStdString(text); }

QLabel* plainInspectorLabel(const QString& text, int pixelSize, int weight, const QColor& color,
                            QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps Qt from reading markup in titles and values that happen to contain tags.
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::kitFont(parent, pixelSize, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// A scroll area filling the body, with a column of rows inside.
QVBoxLayout* inspectorBodyColumn(QWidget* body, const char* key) {
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(body);
  scroll->setObjectName(key);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which is why the horizontal scroll bar can stay off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  // Callers reach the content widget through the returned column's parentWidget() and use it as
  // the parent of their rows.
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(6, 8, 6, 8);
  column->setSpacing(2);
  return column;
}

// One row as shown, with what decides whether a later row can take its place.
struct ShownDetailsRow {
  std::string key;
  std::string label;
  std::string value;
  bool warning = false;
  bool acts = false;
  ui::MPressable* pressable = nullptr;
  QLabel* valueLabel = nullptr;
  // Shared with the click handler, so replacing the function inside it redirects a connection that
  // was made only once.
  std::shared_ptr<std::function<void()>> action;

  // Label, warning colour and the click connection are fixed when the widget is built, so a row
  // that differs in one of them cannot be shown in place. The value is left out because show() can
  // change it.
  bool takes(const DetailsRow& row) const {
    return key == row.key && label == row.label && warning == row.warning && acts == bool(row.action);
  }
  // The action is replaced even when the value is equal, since two std::function objects cannot be
  // compared and the new one may have captured newer data. The label and the spoken text are
  // touched only on a real change.
  void show(const DetailsRow& row) {
    *action = row.action;
    if (value == row.value) return;
    value = row.value;
    valueLabel->setText(inspectorText(value));
    pressable->setSemanticLabel(inspectorText(label + ": " + value));
  }
};

ShownDetailsRow detailsRowWidget(const DetailsRow& row, QWidget* parent) {
  const ui::MTokens tokens = ui::MTokens::of(parent);
  auto* pressable = new ui::MPressable(parent);
  pressable->setObjectName(inspectorText("details-" + row.key));
  pressable->setSemanticLabel(inspectorText(row.label + ": " + row.value));
  pressable->setEnabled(true);
  auto* layout = new QVBoxLayout(pressable);
  layout->setContentsMargins(10, 6, 10, 6);
  layout->setSpacing(2);
  auto* label = plainInspectorLabel(inspectorText(row.label).toUpper(), 10, 600, tokens.muted(), pressable);
  QFont spaced = label->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  label->setFont(spaced);
  layout->addWidget(label);
  // A warning outranks an action: a row with both is drawn in the error colour but can still be
  // clicked.
  const QColor valueColor = row.warning ? tokens.error() : row.action ? tokens.accent() : tokens.text();
  auto* value = plainInspectorLabel(inspectorText(row.value), 13, 400, valueColor, pressable);
  value->setObjectName("details-value");
  // The row's accent and warning colours hold against the window's style sheet.
  if (row.warning || row.action) value->setStyleSheet(QString("color: %1").arg(valueColor.name()));
  layout->addWidget(value);
  // The face holds the two lines; the row takes the column's width.
  pressable->setFaceSize(QSize(0, layout->sizeHint().height()));
  // The height stays fixed, so spare room goes to the stretch at the column's end and not into the
  // rows.
  pressable->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto action = std::make_shared<std::function<void()>>(row.action);
  // A row without an action gets no connection and no keyboard focus. That is settled here for
  // good, which is why ShownDetailsRow::takes insists that a later row also has, or also lacks, an
  // action.
  if (row.action) {
    QObject::connect(pressable, &QAbstractButton::clicked, pressable, [action] {
      if (*action) (*action)();
    });
  } else {
    pressable->setFocusPolicy(Qt::NoFocus);
  }
  return {row.key, row.label, row.value, row.warning, bool(row.action), pressable, value, std::move(action)};
}

// The details list; with a source of the current sections it follows them in place.
class DetailsBodyWidget final : public document_area::RefreshableBody {
 public:
  DetailsBodyWidget(std::function<std::vector<DetailsSection>()> current, QWidget* parent)
      : RefreshableBody(parent), current_(std::move(current)) {}

  // To be called once per body, as it installs the layout and appends to the records. Rows of all
  // sections go into one flat list, with rowCounts_ holding where each section ends.
  void fill(const std::vector<DetailsSection>& sections) {
    QVBoxLayout* column = inspectorBodyColumn(this, "inspector-details");
    QWidget* content = column->parentWidget();
    const ui::MTokens tokens = ui::MTokens::of(parentWidget());
    for (const DetailsSection& section : sections) {
      auto* title = plainInspectorLabel(inspectorText(section.title), 13, 600, tokens.text(), content);
      title->setContentsMargins(10, 10, 10, 2);
      column->addWidget(title);
      titles_.push_back(section.title);
      for (const DetailsRow& row : section.rows) {
        rows_.push_back(detailsRowWidget(row, content));
        column->addWidget(rows_.back().pressable);
      }
      rowCounts_.push_back(section.rows.size());
    }
    column->addStretch(1);
  }

  // Checks the whole structure before changing a row, so a mismatch returns false with the old
  // content intact instead of half updated. Without a source of current sections it also returns
  // false.
  bool refresh() override {
    if (!current_) return false;
    const std::vector<DetailsSection> sections = current_();
    if (!takes(sections)) return false;
    std::size_t at = 0;
    for (const DetailsSection& section : sections)
      for (const DetailsRow& row : section.rows)
        rows_[at++].show(row);
    return true;
  }

 private:
  bool takes(const std::vector<DetailsSection>& sections) const {
    if (sections.size() != titles_.size()) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // Comparing the row count first keeps the flat index in range. With sections of 2 and 3
      // rows, it runs over 0 and 1 for the first and 2 to 4 for the second.
      if (sections[i].title != titles_[i] || sections[i].rows.size() != rowCounts_[i]) return false;
      for (const DetailsRow& row : sections[i].rows)
        if (!rows_[at++].takes(row)) return false;
    }
    return true;
  }

  std::function<std::vector<DetailsSection>()> current_;
  std::vector<std::string> titles_;
  std::vector<std::size_t> rowCounts_;
  std::vector<ShownDetailsRow> rows_;
};

}  // namespace

// The sections passed in are what is shown at first; current is not called until refresh(), and
// may be empty for a list that doesn't follow changes.
QWidget* detailsBody(const std::vector<DetailsSection>& sections, QWidget* parent,
                     std::function<std::vector<DetailsSection>()> current) {
  auto* body = new DetailsBodyWidget(std::move(current), parent);
  body->fill(sections);
  return body;
}

QWidget* outlineBody(const std::vector<OutlineRow>& rows,
                     std::function<void(const std::string& headingId)> open, QWidget* parent) {
  auto* body = new QWidget(parent);
  // Without headings a centred hint replaces the scrolling list, and open is not used.
  if (rows.empty()) {
    auto* layout = new QVBoxLayout(body);
    auto* empty = plainInspectorLabel(inspectorText(l10n::tr("Noch keine Überschriften.")), 13, 400,
                                      ui::MTokens::of(parent).muted(), body);
    empty->setObjectName("outline-empty");
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    layout->addWidget(empty);
    return body;
  }
  QVBoxLayout* column = inspectorBodyColumn(body, "outline-list");
  QWidget* content = column->parentWidget();
  const ui::MTokens tokens = ui::MTokens::of(parent);
  for (const OutlineRow& row : rows) {
    ui::MListRow::Options options;
    options.title = inspectorText(row.text);
    options.dense = true;
    options.padding = QMargins(outlineIndent(row.level), 4, 12, 4);
    // Captures the callback and the id by value, because the rows vector belongs to the caller and
    // may be gone when the row is tapped.
    options.onTap = [open, id = row.headingId] {
      if (open) open(id);
    };
    // The marker appears only for headings with open tasks. It carries an accessible name of its
    // own, since icon and number alone would not say what is counted.
    if (row.openTasks > 0) {
      auto* tasks = new QWidget;
      tasks->setObjectName(inspectorText("outline-open-" + row.headingId));
      tasks->setAccessibleName(inspectorText(l10n::tr("{0} offene Aufgaben", {row.openTasks})));
      auto* line = new QHBoxLayout(tasks);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(3);
      // If the icon name has no code point, the icon label stays empty and the number is still
      // shown.
      const std::optional<char32_t> glyph = ui::icons::codepoint("check_box_outline_blank");
      auto* icon = plainInspectorLabel(glyph ? QString::fromUcs4(&*glyph, 1) : QString(), 13, 400,
                                       tokens.muted(), tasks);
      icon->setFont(ui::icons::font(ui::IconStyle::outlined, 13));
      line->addWidget(icon);
      line->addWidget(plainInspectorLabel(QString::number(row.openTasks), 12, 400, tokens.muted(), tasks));
      options.trailing = tasks;
    }
    auto* widget = new ui::MListRow(std::move(options), content);
    widget->setObjectName(inspectorText("outline-" + row.headingId));
    column->addWidget(widget);
  }
  column->addStretch(1);
  return body;
}

// Two outlines with equal rows in equal order give equal stamps. The control characters keep
// fields apart: without them, level 1 with text "2x" would read the same as level 12 with text
// "x". A row h1, level 2, "Intro", no tasks becomes those four fields split by 0x1f and closed by
// 0x1e.
std::string outlineStamp(const std::vector<OutlineRow>& rows) {
  std::string stamp;
  for (const OutlineRow& row : rows) {
    stamp += row.headingId;
    stamp += '\x1f';
    stamp += std::to_string(row.level) + '\x1f' + row.text + '\x1f' + std::to_string(row.openTasks) + '\x1e';
  }
  return stamp;
}

}  // namespace qavro::workflow
