/*
 * Builds the window frame around the home screen: toolbar, sidebar, section area, start panel and
 * status bar. BrandFrame::build creates the bars once; after that one pass, BrandFrame::update,
 * reads the home screen and the preferences and hands the results down to them. Input runs the
 * other way: buttons, menu entries and keys call the commands, the search, the home screen or the
 * preferences, and the display follows through refresh(), the preference watch or a resize.
 * build() has to come before refresh(), which uses the widgets and the key layer created there.
 */
#include "desktop_frame/brand_frame.h"

#include <algorithm>

#include "desktop_state/read_models.h"

#include "desktop_frame/trash_view.h"
#include "index_status_slot.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>

#include "desktop_home/home_screen.h"
#include "desktop_home/home_texts.h"
#include "desktop_state/app_update_state.h"
#include "desktop_state/read_models.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/settled_status.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"

namespace qavro::frame {

using ui::trq;

// The frame's own widgets.
namespace parts {}
using namespace parts;

namespace parts {

// A flat surface in one of the frame's colours with a hairline on one edge.
class Surface : public QWidget {
 public:
  enum class Fill { canvas, panel, list };
  enum class Edge { bottom, right, top };
  Surface(Fill fill, Edge edge, QWidget* parent) : QWidget(parent), fill_(fill), edge_(edge) {}

 protected:
  // Paints the whole rectangle first and the one-pixel line over it, so the line lies inside the
  // widget's own area. Subclasses leave that pixel free through their layout margins. Colours are
  // looked up at each paint, so a change of tokens needs just a repaint.
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    const QColor fill = fill_ == Fill::canvas  ? tokens.canvas()
                        : fill_ == Fill::panel ? tokens.panelColor()
                                               : tokens.listColor();
    painter.fillRect(rect(), fill);
    const QRect r = rect();
    const QRect line = edge_ == Edge::bottom  ? QRect(0, r.height() - 1, r.width(), 1)
                       : edge_ == Edge::right ? QRect(r.width() - 1, 0, 1, r.height())
                                              : QRect(0, 0, r.width(), 1);
    painter.fillRect(line, tokens.line());
  }

 private:
  Fill fill_;
  Edge edge_;
};

// A text in a fixed style and one of the tokens' text colours, cut with an
// ellipsis.
class FrameText final : public QWidget {
 public:
  // `pixels` in logical pixels, as every size of the kit.
  FrameText(int pixels, int weight, double spacing, bool muted, QWidget* parent)
      : QWidget(parent), muted_(muted) {
    QFont f = font();
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    setFont(f);
    // Together with the zero width in minimumSizeHint(), this lets a layout squeeze the text below
    // its natural width; the ellipsis takes over from there.
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // An equal text returns early, so the frequent updates of the bars cost no layout pass. A new
  // one renews the accessible name, the tooltip, the size hint and the picture, all of which
  // derive from it.
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    showCut();
    updateGeometry();
    update();
  }
  // A tooltip of the caller's own; a cut text shows itself whole in the
  // tooltip, above the caller's own unless that begins with it already.
  void setOwnTooltip(const QString& tooltip) {
    ownTooltip_ = tooltip;
    showCut();
  }
  const QString& text() const { return text_; }
  // The whole text's width, rounded up with a pixel to spare: the eliding
  // measures in whole pixels and would otherwise cut a text that just fits.
  QSize sizeHint() const override { return {textWidth(), fontMetrics().height()}; }
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

 protected:
  // Elides again at the current width instead of storing the cut text, so text_ stays whole for
  // text(), the size hint and the tooltip.
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    painter.setPen(muted_ ? tokens.muted() : tokens.text());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }
  // Whether the text is cut depends on the width, so the tooltip is decided anew here as well as
  // in setText().
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    showCut();
  }

 private:
  // An advance of 80.3 pixels gives ceil 81 plus 1, so 82. An empty text asks for no width at all,
  // not even the spare pixel.
  int textWidth() const {
    return text_.isEmpty() ? 0
                           : static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1;
  }
  // Chooses the tooltip by eliding and comparing with the whole text. With "Gespeichert" cut and
  // an own tooltip "Gespeichert · Vorgang 1a2b", the own one is shown alone; with an unrelated own
  // tooltip the two are joined by a line break. An uncut text shows just the own tooltip, which
  // may be empty.
  void showCut() {
    const bool cut = fontMetrics().elidedText(text_, Qt::ElideRight, width()) != text_;
    if (!cut)
      setToolTip(ownTooltip_);
    else if (ownTooltip_.isEmpty())
      setToolTip(text_);
    else
      setToolTip(ownTooltip_.startsWith(text_) ? ownTooltip_ : text_ + "\n" + ownTooltip_);
  }

  bool muted_;
  QString text_;
  QString ownTooltip_;
};

ui::MIconButton* iconButton(const char* icon, const QString& label, int box, int iconSize, QWidget* parent) {
  auto* button = new ui::MIconButton(ui::MIcon::outlined(icon), label, parent);
  button->setSize(box);
  button->setIconSize(iconSize);
  return button;
}

}  // namespace parts

// --- Toolbar -----------------------------------------------------------------

// Back, forward, the section title, the index status slot and the actions,
// each action in its text and its icon form; the width picks one.
class Toolbar final : public Surface {
 public:
  // Both forms are created once and stay in the layout; show() hides one of them, and a hidden
  // widget takes no room in a box layout.
  struct Action {
    ui::MPressable* text;
    ui::MPressable* icon;
    const char* key;  // element key of the shown form, or null
  };

  // Builds the fixed row from left to right. buildActions() comes last because its buttons become
  // children of actions_ and join the layout made here. Enabled states, title and forms are
  // settled by the first update().
  Toolbar(home::HomeScreen& home, home::Commands& commands, home::Search& search, QWidget* parent)
      : Surface(Fill::canvas, Edge::bottom, parent), home_(home), commands_(commands), search_(search) {
    setObjectName("desktop-toolbar");
    setFixedHeight(kToolbarHeight);
    auto* row = new QHBoxLayout(this);
    // The single pixel at the bottom keeps the children off the line that Surface paints there.
    row->setContentsMargins(12, 0, 12, 1);
    row->setSpacing(0);
    back_ = iconButton("arrow_back", trq("Zurück"), 32, 18, this);
    back_->setObjectName("navigation-back");
    forward_ = iconButton("arrow_forward", trq("Vorwärts"), 32, 18, this);
    forward_->setObjectName("navigation-forward");
    QObject::connect(back_, &QAbstractButton::clicked, this,
                     [this] { (void)home_.moveHistory(home::HistoryDirection::back); });
    QObject::connect(forward_, &QAbstractButton::clicked, this,
                     [this] { (void)home_.moveHistory(home::HistoryDirection::forward); });
    row->addWidget(back_);
    row->addWidget(forward_);
    row->addSpacing(8);
    title_ = new FrameText(15, 700, -0.7, false, this);
    title_->setObjectName("section-title");
    row->addWidget(title_, 1);
    row->addSpacing(12);
    indexSlot_ = new IndexStatusSlot(home, search, this);
    row->addWidget(indexSlot_);
    actions_ = new QWidget(this);
    actions_->setObjectName("desktop-toolbar-actions");
    // The width decides the actions' forms, so their text forms must not
    // hold the window wide.
    actions_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* actionRow = new QHBoxLayout(actions_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    actionRow->addStretch(1);
    row->addWidget(actions_, 3);
    buildActions(*actionRow);
  }

  // Brings the toolbar in line with the home screen's present state. Its name hides
  // QWidget::update(), so a plain repaint request on a Toolbar has to be written with the
  // QWidget:: qualifier.
  void update(bool busy, bool writable, double width) {
    // Moving through the history needs an entry on the stack concerned and an idle home screen.
    back_->setEnabled(!busy && !home_.history().backStack().empty());
    forward_->setEnabled(!busy && !home_.history().forwardStack().empty());
    title_->setText(ui::text(sectionTitle(home_.section())));
    indexSlot_->present(search_.indexIndicator());
    const ToolbarForms forms = toolbarForms(width);
    // Creating needs a writable vault and no running work. Quick open and the command list depend
    // on neither, so they stay usable while busy or read-only.
    const bool creating = !busy && writable;
    // A button whose command no screen runs is disabled.
    show(newNote_, forms.newNoteText, creating && commands_.available("document.create"));
    show(meeting_, forms.meetingText, creating && commands_.available("document.createMeeting"));
    show(quickOpen_, forms.quickOpenText, commands_.available("navigation.quickOpen"));
    show(commandsAction_, forms.commandsText, commands_.available("commands.open"));
    // The shortcut labels are fetched at each update, so a changed profile shows on the buttons
    // without rebuilding them.
    quickOpenText_->setLabel(withShortcut("Schnellöffnen", "navigation.quickOpen"));
    commandsText_->setLabel(withShortcut("Befehle", "commands.open"));
  }

 private:
  // Joins label and shortcut with three spaces. Without a shortcut the trim removes those spaces
  // again and "Befehle" stands alone.
  QString withShortcut(const char* label, const char* action) const {
    return (trq(label) + "   " + ui::text(home_.shortcutLabel(action))).trimmed();
  }

  // Creates each action as a text button and an icon button that run the same handler, so the
  // width changes the look but not the effect. The element key is kept as a bare pointer and needs
  // static storage, which the literals here have.
  void buildActions(QHBoxLayout& row) {
    auto pair = [&](ui::MButtonKind kind, const char* text, const char* tooltip, const char* icon,
                    const char* iconLabel, const char* key, auto run) {
      auto* button = new ui::MButton(kind, trq(text), actions_);
      button->setTooltip(trq(tooltip));
      auto* compact = iconButton(icon, trq(iconLabel), 36, 20, actions_);
      QObject::connect(button, &QAbstractButton::clicked, this, run);
      QObject::connect(compact, &QAbstractButton::clicked, this, run);
      row.addWidget(button);
      row.addWidget(compact);
      return Action{button, compact, key};
    };
    // The handler captures the pointer `id`, not a copy of the characters, so it too must be given
    // a literal.
    auto command = [this](const char* id) { return [this, id] { commands_.run(id); }; };
    newNote_ = pair(ui::MButtonKind::primary, "Neue Notiz", "Neue Notiz", "add", "Neue Notiz",
                    "action-new-note", command("document.create"));
    meeting_ = pair(ui::MButtonKind::secondary, "Meeting", "Neues Meeting", "calendar_today", "Neues Meeting",
                    "action-new-meeting", command("document.createMeeting"));
    quickOpen_ = pair(ui::MButtonKind::secondary, "Schnellöffnen", "Schnellöffnen", "search", "Schnellöffnen",
                      nullptr, command("navigation.quickOpen"));
    commandsAction_ = pair(ui::MButtonKind::secondary, "Befehle", "Befehle", "keyboard_command_key",
                           "Befehle", "action-commands", command("commands.open"));
    // Action stores its forms as MPressable, which is enough for show(); changing a label needs
    // MButton. The casts hold because `pair` creates each text form as an MButton.
    quickOpenText_ = static_cast<ui::MButton*>(quickOpen_.text);
    commandsText_ = static_cast<ui::MButton*>(commandsAction_.text);
    // The menu gets a function rather than a finished list, so each call of it yields current
    // shortcuts and availability.
    auto* overflow = new ui::MMenuButton([this] { return overflowEntries(); }, trq("Weitere Aktionen"),
                                         ui::MIcon::outlined("more_horiz"), actions_);
    overflow->setObjectName("toolbar-overflow");
    QObject::connect(overflow, &ui::MMenuButton::selected, this, [this](const QVariant& value) {
      if (value.isValid()) commands_.run(value.toString().toStdString());
    });
    row.addWidget(overflow);
  }

  // Turns the flat overflow rows into menu entries with group headings. The command id travels as
  // the item's value, which the `selected` handler passes back to the commands.
  ui::MMenuEntries overflowEntries() const {
    ui::MMenuEntries entries;
    std::optional<std::string> group;
    for (const OverflowRow& row : overflowRows()) {
      // `group` starts empty, so the first row always gets a heading but no divider. Groups A, A,
      // B give heading A, two items, a divider, heading B and one item. Rows of one group must
      // stand together, or their heading appears twice.
      if (row.group != group) {
        if (group) entries.emplace_back(ui::MMenuDivider{});
        entries.emplace_back(ui::MMenuHeader{ui::text(row.group)});
        group = row.group;
      }
      ui::MMenuItem item;
      item.value = ui::text(row.commandId);
      item.label = ui::text(row.label);
      item.icon = ui::MIcon::outlined(ui::text(row.icon));
      item.key = ui::text(row.key);
      item.detail = ui::text(home_.shortcutLabel(row.commandId));
      item.enabled = commands_.available(row.commandId);
      entries.emplace_back(std::move(item));
    }
    return entries;
  }

  // Swaps the two forms. The old form is hidden before the new one is shown, so they do not stand
  // side by side, and its object name is cleared so that the element key finds just the visible
  // form. Enabling also touches the visible form alone, which is why each update passes through
  // here.
  static void show(const Action& action, bool textForm, bool enabled) {
    ui::MPressable* shown = textForm ? action.text : action.icon;
    ui::MPressable* hidden = textForm ? action.icon : action.text;
    hidden->hide();
    hidden->setObjectName(QString());
    shown->setObjectName(action.key ? action.key : "");
    shown->setEnabled(enabled);
    shown->show();
  }

  home::HomeScreen& home_;
  home::Commands& commands_;
  home::Search& search_;
  ui::MIconButton* back_;
  ui::MIconButton* forward_;
  FrameText* title_;
  IndexStatusSlot* indexSlot_ = nullptr;
  QWidget* actions_;
  Action newNote_{}, meeting_{}, quickOpen_{}, commandsAction_{};
  ui::MButton* quickOpenText_ = nullptr;
  ui::MButton* commandsText_ = nullptr;
};

// --- Sidebar -----------------------------------------------------------------

namespace parts {

// One sidebar row: accent bar, icon and (expanded) label.
class SidebarRow final : public ui::MPressable {
 public:
  SidebarRow(SidebarEntry entry, QWidget* parent) : MPressable(parent), entry_(std::move(entry)) {
    setRadius(9);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
  }
  // An entry whose section has no screen is disabled; its tooltip says so.
  void set(SidebarEntry entry, bool selected, bool collapsed, bool reachable) {
    entry_ = std::move(entry);
    selected_ = selected;
    collapsed_ = collapsed;
    setEnabled(reachable);
    setSemanticLabel(ui::text(entry_.label));
    // Being unreachable outranks being collapsed: a disabled row explains itself in either width.
    // An expanded, reachable row needs no tooltip, since its label is readable.
    setTooltip(!reachable  ? trq("{0}: gerade nicht verfügbar", {entry_.shortTitle})
               : collapsed ? ui::text(entry_.shortTitle)
                           : QString());
    setSelected(selected);
    setFaceSize(QSize(collapsed ? 42 : 216, 32));
    update();
  }
  int index() const { return entry_.index; }
  const SidebarEntry& entry() const { return entry_; }

 protected:
  // Paints from back to front: hover or selection background, accent bar, icon, label. A selected
  // row shows no hover tint.
  void paintFace(QPainter& painter, const QRectF& face, const ui::MPressState& state,
                 const ui::MTokens& tokens) override {
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = tokens.palette().dark;
    if (state.hovered && !selected_) {
      QPainterPath hover;
      hover.addRoundedRect(face, 6, 6);
      painter.fillPath(hover, tokens.hover());
    }
    if (selected_) {
      QPainterPath row;
      // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp
      // under antialiasing.
      row.addRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
      painter.fillPath(row, dark ? QColor("#303A62") : QColor("#E3E8FF"));
      painter.setPen(QPen(ui::withOpacity(tokens.accent(), 0.12), 1));
      painter.drawPath(row);
      QPainterPath bar;
      bar.addRoundedRect(QRectF(face.left(), face.center().y() - 9.5, 3, 19), 1.5, 1.5);
      painter.fillPath(bar, tokens.accent());
    }
    // Set after the backgrounds, so a disabled row fades its icon and label while a selection
    // behind them keeps its full strength.
    if (!isEnabled()) painter.setOpacity(0.45);
    // The gap follows the three pixels reserved for the accent bar, drawn or not. In an expanded
    // row the icon therefore starts at 3 + 11 = 14 when unselected and at 3 + 8 = 11 when
    // selected.
    const double gap = collapsed_ ? 4 : (selected_ ? 8 : 11);
    const QRectF icon(face.left() + 3 + gap, face.center().y() - 8, 16, 16);
    ui::icons::paint(painter, icon, ui::MIcon::outlined(ui::text(entry_.icon)), 16,
                     selected_ ? tokens.accent() : tokens.muted());
    if (collapsed_) return;
    // The label follows the window's text scale; the row keeps its height.
    const QFont f = ui::kitFont(this, 13, selected_ ? QFont::Bold : QFont::Medium);
    painter.setFont(f);
    painter.setPen(selected_ ? tokens.text() : tokens.muted());
    // Leaves eight pixels on both sides of the label. In a face 216 wide and unselected, the icon
    // covers 14 to 30 and the label 38 to 208, so 170 pixels are left before the ellipsis sets in.
    const QRectF text(icon.right() + 8, face.top(), face.right() - icon.right() - 16, face.height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(f).elidedText(ui::text(entry_.label), Qt::ElideRight, int(text.width())));
  }

 private:
  SidebarEntry entry_;
  bool selected_ = false;
  bool collapsed_ = false;
};

}  // namespace parts

// The navigation column: brand, one row per entry and a foot with vault label and buttons. Rows
// are reused by position, and an entry's index, not its row, decides what a click does: up to 9 a
// section, 10 the inbox, from 11 on the saved views in order.
class Sidebar final : public Surface {
 public:
  Sidebar(home::HomeScreen& home, home::Search& search, home::Commands& commands,
          device::PreferencesController& preferences, std::function<bool(int section)> hasScreen,
          QWidget* parent)
      : Surface(Fill::panel, Edge::right, parent),
        home_(home),
        search_(search),
        commands_(commands),
        preferences_(preferences),
        hasScreen_(std::move(hasScreen)) {
    setObjectName("sidebar");
    auto* column = new QVBoxLayout(this);
    // The right margin is one pixel wider than the left because Surface draws its line in the last
    // column.
    column->setContentsMargins(8, 10, 9, 10);
    column->setSpacing(0);
    auto* brand = new QHBoxLayout;
    brandName_ = new FrameText(15, 700, -0.6, false, this);
    brandName_->setText(QStringLiteral("Qavro"));
    auto* mark = new ui::BrandMark(30, this);
    mark->setObjectName("brand-mark");
    mark->setFixedSize(30, 30);
    brand->addWidget(mark);
    brand->addSpacing(8);
    brand->addWidget(brandName_, 1);
    column->addLayout(brand);
    column->addSpacing(12);
    list_ = new QVBoxLayout;
    list_->setSpacing(0);
    column->addLayout(list_);
    column->addStretch(1);
    // A plain QBoxLayout, because update() turns its direction: side by side when expanded,
    // stacked when collapsed.
    bottom_ = new QBoxLayout(QBoxLayout::LeftToRight);
    bottom_->setSpacing(4);
    privacy_ = new FrameText(10, 600, 1.0, true, this);
    privacy_->setObjectName("sidebar-vault-label");
    privacy_->setText(trq("LOKAL · PRIVAT"));
    // Created without label; update() supplies icon, tooltip and semantic label, which depend on
    // the collapsed state.
    toggle_ = iconButton("last_page", QString(), 30, 17, this);
    toggle_->setObjectName("navigation-toggle");
    QObject::connect(toggle_, &QAbstractButton::clicked, this, [this] { toggle(); });
    help_ = iconButton("help_outline", trq("Erste Schritte"), 30, 17, this);
    help_->setObjectName("help-getting-started");
    QObject::connect(help_, &QAbstractButton::clicked, this,
                     [this] { commands_.run("help.gettingStarted"); });
    close_ = iconButton("logout", trq("Wissensordner schließen"), 30, 17, this);
    close_->setObjectName("action-close-vault");
    QObject::connect(close_, &QAbstractButton::clicked, this, [this] { commands_.run("vault.close"); });
    bottom_->addWidget(privacy_, 1);
    bottom_->addWidget(help_);
    bottom_->addWidget(toggle_);
    bottom_->addWidget(close_);
    column->addLayout(bottom_);
  }

  // Applies the width and everything that follows from it, then the entries. `forced` means the
  // window is too narrow for the expanded form; the toggle is disabled then, as flipping the
  // preference would change nothing visible.
  void update(bool collapsed, bool forced, bool busy) {
    setFixedWidth(collapsed ? kSidebarCollapsedWidth : kSidebarWidth);
    brandName_->setVisible(!collapsed);
    privacy_->setVisible(!collapsed);
    // Where the open vault lies, as its folder was made or chosen.
    const std::optional<std::string> root = home_.root();
    privacy_->setOwnTooltip(root ? trq("Wissensordner: {0}", {*root}) : QString());
    close_->setVisible(!collapsed);
    close_->setEnabled(!busy);
    bottom_->setDirection(collapsed ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    toggle_->setEnabled(!forced);
    // Icon and tooltip describe what the next click does, not the present state.
    toggle_->setIcon(ui::MIcon::outlined(collapsed ? "last_page" : "first_page"));
    toggle_->setTooltip(collapsed ? trq("Navigation ausklappen") : trq("Navigation einklappen"));
    toggle_->setSemanticLabel(toggle_->toolTip());
    updateEntries(collapsed);
  }

 private:
  // Collects the numbers for the entries. Without loaded contents all counts keep their defaults
  // and the read models are not asked; a model that has no list yet counts as 0.
  SidebarCounts counts() {
    SidebarCounts counts;
    if (!home_.contents()) return counts;
    counts.people = static_cast<int>(home_.people().size());
    counts.projects = static_cast<int>(home_.projects().size());
    counts.topics = static_cast<int>(home_.topics().size());
    counts.terms = static_cast<int>(home_.terms().size());
    namespace models = state::read_models;
    counts.openTasks = static_cast<int>(home_.mirror().read(models::openTaskCountProvider));
    const auto conflicts = home_.mirror().read(models::conflictsProvider);
    counts.conflicts = conflicts ? static_cast<int>(conflicts->size()) : 0;
    const auto trashed = home_.mirror().read(models::trashedDocumentsProvider);
    counts.trashed = trashed ? static_cast<int>(trashed->size()) : 0;
    const auto collections = home_.mirror().read(models::documentCollectionsProvider);
    counts.unfiled = collections.unfiled ? static_cast<int>(collections.unfiled->size()) : 0;
    return counts;
  }

  void updateEntries(bool collapsed) {
    // One slot per saved view, in the order of savedViews(). A view whose name is unknown still
    // takes a slot, so the positions match the ids that open() looks up later.
    std::vector<std::optional<std::string>> views;
    for (const std::string& id : home_.savedViews())
      views.push_back(search_.savedViewName(id));
    const std::vector<SidebarEntry> entries = sidebarEntries(counts(), views);
    // Surplus rows go from the end. Deleting the holder deletes the row too, since adding it to
    // the holder's layout made it a child, so rows_ merely drops its pointer.
    while (rows_.size() > entries.size()) {
      delete holders_.back();
      holders_.pop_back();
      rows_.pop_back();
    }
    const state::NavigationState navigation = home_.navigation();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Rows are appended only at the end, which keeps rows_ and holders_ parallel; all other rows
      // are refilled in place.
      if (i == rows_.size()) addRow(entries[i]);
      SidebarRow* row = rows_[i];
      const int index = entries[i].index;
      // The inbox is section 0 with a filter, so its entry needs both conditions. Saved views,
      // from 11 on, are not marked as selected.
      const bool selected = index == 10 ? (navigation.section == 0 && navigation.inboxOnly)
                                        : (index <= 9 && index == navigation.section);
      row->setObjectName(QStringLiteral("nav-entry-%1").arg(index));
      holders_[i]->layout()->setContentsMargins(0, entries[i].gapAbove, 0, 2);
      row->set(entries[i], selected, collapsed, reachable(index));
    }
  }

  // The inbox is the documents section's; saved views open in the search
  // section when the search applies them.
  bool reachable(int index) const {
    if (index == 10) return true;
    if (index >= 11) return search_.opensSavedViews() && hasScreen_(state::section::kSearch);
    return index <= 9 && hasScreen_(index);
  }

  void addRow(const SidebarEntry& entry) {
    auto* row = new SidebarRow(entry, this);
    // Asks the row for its index at the click instead of capturing it here, because
    // updateEntries() may have given the row another entry since.
    QObject::connect(row, &QAbstractButton::clicked, this, [this, row] { open(row->index()); });
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->addWidget(row);
    list_->addWidget(holder);
    rows_.push_back(row);
    holders_.push_back(holder);
  }

  // Carries out a click by the entry's index. The display is not touched here; it follows once the
  // home screen or the search has changed.
  void open(int index) {
    // Entry 7 goes through the search, not through setSection(), so this test has to precede the
    // general one for indexes up to 9.
    if (index == 7) return search_.openGlobalSearch();
    if (index == 10) {
      // Section and filter change in one navigation step, so no state with just one of them set
      // comes between.
      home_.navigate([](state::NavigationState nav) {
        nav.section = 0;
        nav.inboxOnly = true;
        return nav;
      });
      return;
    }
    if (index <= 9) return home_.setSection(index);
    const std::vector<std::string> views = home_.savedViews();
    // Index 13 opens views[2]. The list is read anew and may have become shorter since the row was
    // drawn; a position past its end then does nothing.
    if (const auto at = static_cast<std::size_t>(index - 11); index >= 11 && at < views.size())
      search_.openSavedView(views[at]);
  }

  // Flips the stored preference and leaves the sidebar as it is. The watch set up in
  // BrandFrame::build reports the change, and relayout() then applies the new width.
  void toggle() {
    device::AppPreferences preferences = preferences_.state();
    auto values = preferences.values();
    values.navCollapsed = !values.navCollapsed;
    (void)preferences_.update(device::AppPreferences(values));
  }

  home::HomeScreen& home_;
  home::Search& search_;
  home::Commands& commands_;
  device::PreferencesController& preferences_;
  std::function<bool(int section)> hasScreen_;
  FrameText* brandName_;
  FrameText* privacy_;
  QVBoxLayout* list_;
  QBoxLayout* bottom_;
  ui::MIconButton* help_;
  ui::MIconButton* toggle_;
  ui::MIconButton* close_;
  std::vector<SidebarRow*> rows_;
  std::vector<QWidget*> holders_;  // each row's holder, which carries its gaps
};

// --- Status bar --------------------------------------------------------------

namespace parts {

// The small state sign at the left of the status bar: a ring without a vault, a lock when
// read-only, a filled dot with unsaved edits, a check mark when saved. StatusBar decides which one
// applies.
class StatusIconView final : public QWidget {
 public:
  explicit StatusIconView(QWidget* parent) : QWidget(parent) {
    setObjectName("status-icon");
    setFixedSize(12, 12);
  }
  void set(StatusIcon icon) {
    icon_ = icon;
    update();
  }
  StatusIcon icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel of inset on each side leaves a circle of 10 in the 12-pixel square, enough for the
    // outer half (0.7) of the ring's 1.4-pixel pen.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    switch (icon_) {
      case StatusIcon::noVault:
        painter.setPen(QPen(tokens.muted(), 1.4));
        painter.drawEllipse(box);
        break;
      case StatusIcon::readOnly:
        ui::icons::paint(painter, rect(), ui::MIcon::outlined("lock"), 12, tokens.muted());
        break;
      case StatusIcon::dirty:
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.accent());
        painter.drawEllipse(box);
        break;
      case StatusIcon::saved:
        ui::icons::paint(painter, rect(), ui::MIcon::outlined("check_circle"), 12, tokens.muted());
        break;
    }
  }

 private:
  StatusIcon icon_ = StatusIcon::noVault;
};

}  // namespace parts

// The bottom line: state sign, status text, buttons that appear when their situation arises, and
// the vault's mode. It holds a plain reference to the commands, which must therefore outlive it.
class StatusBar final : public Surface {
 public:
  StatusBar(home::Commands& commands, QWidget* parent)
      : Surface(Fill::list, Edge::top, parent), commands_(commands) {
    setObjectName("status-bar");
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 1, 12, 0);
    row->setSpacing(0);
    icon_ = new StatusIconView(this);
    row->addWidget(icon_);
    row->addSpacing(9);
    text_ = new FrameText(11, 400, 0, true, this);
    text_->setObjectName("status-text");
    row->addWidget(text_, 1);
    // After a failed save with edits still open: saving again and exporting
    // the draft, both the document workflow's commands.
    retry_ = new ui::MButton(ui::MButtonKind::plain, trq("Erneut speichern"), this);
    retry_->setObjectName("save-retry");
    draft_ = new ui::MButton(ui::MButtonKind::plain, trq("Entwurf exportieren"), this);
    draft_->setObjectName("draft-export");
    QObject::connect(retry_, &QAbstractButton::clicked, this,
                     [&commands] { commands.run("document.saveNow"); });
    QObject::connect(draft_, &QAbstractButton::clicked, this,
                     [&commands] { commands.run("document.exportDraft"); });
    // While a cancellable operation runs, its cancel command exists.
    cancel_ = new ui::MButton(ui::MButtonKind::plain, trq("Vorgang abbrechen"), this);
    cancel_->setObjectName("operation-cancel");
    QObject::connect(cancel_, &QAbstractButton::clicked, this,
                     [&commands] { commands.run("operation.cancel"); });
    // An update the host's updater announced: asks it to check now.
    update_ = new ui::MButton(ui::MButtonKind::plain, QString(), this);
    update_->setObjectName("update-available");
    row->addWidget(update_);
    row->addWidget(cancel_);
    row->addWidget(retry_);
    row->addWidget(draft_);
    // Takes no space and paints nothing. It carries an object name that update() switches between
    // "status-busy" and "status-idle", making the busy state findable in the widget tree.
    marker_ = new QWidget(this);
    marker_->setFixedSize(0, 0);
    row->addWidget(marker_);
    mode_ = new FrameText(11, 400, 0, true, this);
    mode_->setObjectName("status-mode");
    mode_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(mode_);
    // An improving save status settles for 2 s; a message shows at once.
    settled_ = new ui::SettledStatus(QString(), false, ui::saveStatusRank, this);
    // A status held back for settling appears later, without an update() call; this connection
    // brings it into the text then. text_ must exist before it.
    QObject::connect(settled_, &ui::SettledStatus::shownChanged, this,
                     [this](const QString& status, bool) { text_->setText(status); });
  }

  // Brings text, sign and buttons in line with the home screen. As with the other bars, the name
  // hides QWidget::update().
  void update(home::HomeScreen& home) {
    const bool vaultOpen = home.root().has_value();
    const bool readOnly = home.vaultReadOnly();
    const bool dirty = home.anyDirty();
    // The message goes through settled_ first and the text is read back from it, so what is shown
    // can lag behind the home screen's message.
    settled_->update(ui::text(home.statusMessage()), dirty);
    text_->setText(settled_->status());
    QString tooltip = settled_->status();
    // The first eight characters of the operation's id are enough to recognise it. The tooltip
    // begins with the status text, so FrameText does not put a cut text above it a second time.
    if (home.operationId())
      tooltip += " · " + trq("Vorgang") + " " + ui::text(home.operationId()->substr(0, 8));
    text_->setOwnTooltip(tooltip);
    // The sign is set only when the generation number differs from the one last shown, so repeated
    // updates with the same number cause no repaint.
    if (const int generation = generation_.next(vaultOpen, readOnly, dirty); generation != shownGeneration_) {
      shownGeneration_ = generation;
      icon_->set(statusIcon(vaultOpen, readOnly, dirty));
    }
    cancel_->setVisible(commands_.available("operation.cancel"));
    showUpdate(home);
    // A failed save matters just as long as edits are still unsaved; once nothing is dirty, both
    // buttons go. Saving again waits for running work, exporting the draft does not.
    const bool failed = home.anySaveFailed() && dirty;
    retry_->setVisible(failed);
    retry_->setEnabled(!home.busy());
    draft_->setVisible(failed);
    marker_->setObjectName(home.busy() ? "status-busy" : "status-idle");
    mode_->setVisible(vaultOpen);
    mode_->setText(readOnly ? trq("Nur lesen") : trq("Lokal"));
    // The width is fixed to the text, so it has to be taken after setText(); otherwise it would
    // belong to the previous mode.
    mode_->setFixedWidth(mode_->sizeHint().width());
  }

 private:
  // Redrawn only when the announced version, or its absence, changes.
  void showUpdate(home::HomeScreen& home) {
    const auto updates = home.mirror().read(state::app_update_state::appUpdateProvider);
    // An updater that is not configured counts as having no version, whatever version it carries.
    const std::optional<std::string> version =
        updates.configured ? updates.availableVersion : std::optional<std::string>();
    // Two levels of optional: the outer one is empty until the first call, the inner one means no
    // update. The first call thus gets through even without a version and hides the button, which
    // would otherwise stand there without a label.
    if (shownVersion_ && *shownVersion_ == version) return;
    shownVersion_ = version;
    update_->setVisible(version.has_value());
    if (!version) return;
    update_->setLabel(trq("Update auf Version {0} verfügbar", {*version}));
    // Each new version connects a handler, so the former one has to go first; after two versions a
    // single click would otherwise ask for two checks.
    QObject::disconnect(update_, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(update_, &QAbstractButton::clicked, this, [&home] {
      if (!home.disposed()) home.mirror().notifier(state::app_update_state::appUpdateProvider).checkNow();
    });
  }

  home::Commands& commands_;
  StatusIconView* icon_;
  FrameText* text_;
  ui::MButton* update_;
  std::optional<std::optional<std::string>> shownVersion_;
  ui::MButton* cancel_;
  ui::MButton* retry_;
  ui::MButton* draft_;
  QWidget* marker_;
  FrameText* mode_;
  ui::SettledStatus* settled_;
  StatusIconGeneration generation_;
  int shownGeneration_ = 0;
};

// --- Frame -------------------------------------------------------------------

namespace parts {

// Watches the home screen from outside for size changes. It returns false for each event, so the
// home screen still handles them all itself.
class ResizeWatch final : public QObject {
 public:
  ResizeWatch(BrandFrame& frame, QObject* parent) : QObject(parent), frame_(frame) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) frame_.relayout();
    return false;
  }

 private:
  BrandFrame& frame_;
};

// Gives `pane` a layout without margins and makes `content` its child. The pane must not have a
// layout yet, because Qt does not replace an existing one. Later widgets can join through
// pane->layout(), as the section area's do.
void fill(QWidget* pane, QWidget* content) {
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(content);
}

}  // namespace parts

// Stores the parts and creates no widgets yet. build() dereferences preferences, commands and
// search without asking, so they must be set. A missing catalogue becomes an empty one, which lets
// the key layer use it unconditionally.
BrandFrame::BrandFrame(std::shared_ptr<device::PreferencesController> preferences,
                       std::shared_ptr<home::Commands> commands, std::shared_ptr<home::Search> search,
                       std::shared_ptr<const device::ShortcutCatalogue> catalogue,
                       std::function<bool()> composing, StartContent start, DocumentContent document,
                       SectionScreens sections, TrashView::Actions trash, AfterPaint afterPaint)
    : preferences_(std::move(preferences)),
      commands_(std::move(commands)),
      search_(std::move(search)),
      catalogue_(catalogue ? std::move(catalogue) : std::make_shared<const device::ShortcutCatalogue>()),
      composing_(std::move(composing)),
      start_(std::move(start)),
      document_(std::move(document)),
      sections_(std::move(sections)),
      trash_(std::move(trash)),
      afterPaint_(std::move(afterPaint)) {}

// Tells the sidebar which sections can be opened. Documents and trash belong to the frame; others
// need a build function. Nothing is built by asking, so the answer is available before the screens
// exist.
bool BrandFrame::hasScreen(int section) const {
  if (section == state::section::kDocuments || section == state::section::kTrash) return true;
  const auto content = sections_.find(section);
  return content != sections_.end() && static_cast<bool>(content->second.build);
}

// The watch callback captures this frame, so it must be removed before the frame goes. The flag
// covers a frame that was never built and has no watch to remove.
BrandFrame::~BrandFrame() {
  if (watching_) preferences_->unwatch(watch_);
}

// Creates the widgets inside the home screen's panes. The closing update() touches all the bars,
// so it runs last; the key bindings are not set here but by the first refresh().
void BrandFrame::build(home::HomeScreen& home, const Panes& panes) {
  // Set before the body is built, since sectionScreen() refuses to build anything without a home
  // screen.
  home_ = &home;
  panes_ = panes;
  arrangePanes(panes);
  toolbar_ = new Toolbar(home, *commands_, *search_, panes.toolbar);
  fill(panes.toolbar, toolbar_);
  sidebar_ = new Sidebar(
      home, *search_, *commands_, *preferences_, [this](int section) { return hasScreen(section); },
      panes.sidebar);
  fill(panes.sidebar, sidebar_);
  buildBody(panes);
  if (document_.build) documentContent_ = document_.build(home, panes.document);
  // Editor keys say nothing when their command is unavailable; application keys do.
  keys_ = new KeyLayer(
      home.shortcutLayer(),
      [commands = commands_, catalogue = catalogue_](const std::string& id) {
        // Looks up the action's scope at the key press. An id missing from the catalogue is run
        // like an application action. The lambda owns shares of commands and catalogue and does
        // not need the frame.
        const auto action =
            std::find_if(catalogue->begin(), catalogue->end(),
                         [&](const device::ShortcutAction& candidate) { return candidate.id == id; });
        if (action != catalogue->end() && action->scope == device::ShortcutScope::editor)
          commands->runQuietly(id);
        else
          commands->run(id);
      },
      composing_);
  resizeWatch_ = new ResizeWatch(*this, &home);
  home.installEventFilter(resizeWatch_);
  // Any preference change leads to a full update, which is how the sidebar's toggle and a new text
  // scale reach the screen.
  watch_ = preferences_->watch([this](const device::AppPreferences&) { relayout(); });
  watching_ = true;
  update();
}

// With a vault open the sidebar runs the full height on the left and the
// toolbar sits over the body.
void BrandFrame::arrangePanes(const Panes& panes) {
  // If the toolbar's parent has no grid layout, the panes stay where the home screen put them.
  // Otherwise the sidebar spans both rows of column 0, with toolbar and content stacked in column
  // 1.
  auto* grid = qobject_cast<QGridLayout*>(panes.toolbar->parentWidget()->layout());
  if (!grid) return;
  grid->removeWidget(panes.toolbar);
  grid->removeWidget(panes.sidebar);
  grid->removeWidget(panes.content);
  grid->addWidget(panes.sidebar, 0, 0, 2, 1);
  grid->addWidget(panes.toolbar, 0, 1);
  grid->addWidget(panes.content, 1, 1);
}

// Fills the content pane: section area and start panel above, status bar below. Requires a grid as
// the pane's layout, because the cast does not check it.
void BrandFrame::buildBody(const Panes& panes) {
  auto* grid = static_cast<QGridLayout*>(panes.content->layout());
  sectionArea_ = new Surface(Surface::Fill::list, Surface::Edge::top, panes.content);
  sectionArea_->setObjectName("section-area");
  sectionLabel_ = new QLabel(sectionArea_);
  sectionLabel_->setAlignment(Qt::AlignCenter);
  fill(sectionArea_, sectionLabel_);
  // The trash section.
  trashView_ = new TrashView(trash_, sectionArea_);
  sectionArea_->layout()->addWidget(trashView_);
  // Without a scheduler for work after painting, the section screens are built right away. With
  // one, a screen is built when its section is first shown, or together with the rest after the
  // paint.
  if (!afterPaint_)
    for (const auto& [section, content] : sections_)
      sectionScreen(section);
  startPanel_ = new Surface(Surface::Fill::canvas, Surface::Edge::top, panes.content);
  startPanel_->setObjectName("start-panel");
  if (start_.build) {
    fill(startPanel_, start_.build(startPanel_));
  } else {
    auto* startText = new QLabel(trq(home::texts::kNoVaultOpen), startPanel_);
    startText->setAlignment(Qt::AlignCenter);
    fill(startPanel_, startText);
  }
  // Both lie in the same cell and rely on update() to show at most one: the start panel without a
  // vault, the section area with one. The stretch gives this row the spare height, so the status
  // bar keeps its own.
  grid->addWidget(sectionArea_, 0, 0);
  grid->addWidget(startPanel_, 0, 0);
  statusBar_ = new StatusBar(*commands_, panes.content);
  grid->addWidget(statusBar_, 1, 0);
  grid->setRowStretch(0, 1);
}

// Returns the section's screen and builds it on the first request. Null means there is no build
// function, no home screen, or a build that gave nothing; update() then falls back to the
// section's label.
QWidget* BrandFrame::sectionScreen(int section) {
  if (const auto built = sectionWidgets_.find(section); built != sectionWidgets_.end()) return built->second;
  const auto content = sections_.find(section);
  if (content == sections_.end() || !content->second.build || !home_) return nullptr;
  QWidget* screen = content->second.build(*home_, sectionArea_);
  // Asked once: a section whose build gave nothing stays without a screen.
  sectionWidgets_[section] = screen;
  if (!screen) return nullptr;
  // Hidden before it joins the layout, so a screen built ahead of time does not appear beside the
  // current one. update() makes it visible when its turn comes.
  screen->hide();
  sectionArea_->layout()->addWidget(screen);
  return screen;
}

// Schedules the remaining screens once per frame, however often update() calls it. Screens built
// on demand in the meantime are found in sectionWidgets_ and not built again.
void BrandFrame::buildSectionsAfterPaint() {
  if (sectionsScheduled_ || !afterPaint_) return;
  sectionsScheduled_ = true;
  // The section area goes with the frame's widgets, before the frame.
  afterPaint_(sectionArea_, [this] {
    // The callback runs later, so the home screen may have been disposed by then, and no screen
    // may be built on it.
    if (!home_ || home_->disposed()) return;
    for (const auto& [section, content] : sections_)
      sectionScreen(section);
  });
}

void BrandFrame::refresh(home::HomeScreen& home, const home::Refresh& refresh) {
  // Refreshes come per keystroke; the profile changes rarely.
  const device::ShortcutProfile& profile = home.shortcuts();
  // The bindings depend on the overrides and the modifier style, as the catalogue stays the same.
  // The pair remembered here is compared with the profile, so the table is rebuilt at the first
  // refresh and after a real change only.
  if (!boundProfile_ || boundProfile_->first != profile.overrides() ||
      boundProfile_->second != profile.macStyle()) {
    keys_->setTable(BindingTable(*catalogue_, profile));
    boundProfile_.emplace(profile.overrides(), profile.macStyle());
  }
  // Runs before the contents are presented, because it may first build the current section's
  // screen and place the document content.
  update();
  if (documentContent_ && document_.present && home.root()) document_.present(refresh);
  // Only the screen of the current section gets the refresh; the document content above gets it
  // with any open vault, even while another section is shown. at() finds its entry, since
  // sectionWidgets_ is filled from sections_ alone.
  if (const auto shown = sectionWidgets_.find(home.section());
      shown != sectionWidgets_.end() && shown->second && home.root() && !home.documentSectionShown())
    if (const SectionContent& content = sections_.at(shown->first); content.present) content.present(refresh);
}

// The home screen lays its document pane out after the frame is built, so
// the content joins that layout at the first update after it exists.
void BrandFrame::placeDocumentContent() {
  // Called at each update and a no-op once placed. While the pane has no grid it returns without
  // setting the flag, so the next update tries again.
  if (documentPlaced_ || !documentContent_) return;
  auto* grid = qobject_cast<QGridLayout*>(panes_.document->layout());
  if (!grid) return;
  // Spans all columns present at that moment, at least one, and is then raised above the pane's
  // other widgets.
  grid->addWidget(documentContent_, 0, 0, 1, qMax(1, grid->columnCount()));
  documentContent_->raise();
  documentPlaced_ = true;
}

void BrandFrame::relayout() { update(); }

// Reads the trashed documents and hands them to the view, which compares them with what it shows.
// Without loaded contents the graph is null and the rows rest on the trashed states alone.
void BrandFrame::showTrash(home::HomeScreen& home) {
  std::vector<TrashRow> rows;
  try {
    const auto contents = home.contents();
    rows = trashRows(home.mirror().read(state::read_models::trashedDocumentsProvider),
                     contents ? contents->graph.get() : nullptr);
  } catch (const std::exception&) {
    // An unreadable trash shows as empty; the graph's issues have their banner.
  }
  trashView_->present(rows, home.busyShown(), home.readOnly());
}

// The one place that decides what is visible, reached from build(), refresh(), a resize and a
// preference change. It derives everything from the current state, so calling it repeatedly is
// harmless. It returns early without a home screen or after its disposal, since a resize or the
// watch can still call it then.
void BrandFrame::update() {
  if (!home_ || home_->disposed()) return;
  home::HomeScreen& home = *home_;
  const device::AppPreferences preferences = preferences_->state();
  const int width = home.width();
  const bool vaultOpen = home.root().has_value();
  const bool busy = home.busy();
  panes_.toolbar->setVisible(vaultOpen);
  panes_.sidebar->setVisible(vaultOpen);
  // The toolbar's forms follow a width adjusted for the text scale, while the sidebar's collapse
  // below is decided by the unadjusted window width.
  toolbar_->update(busy, !home.vaultReadOnly(), effectiveWidth(width, preferences.values().textScale));
  sidebar_->update(sidebarCollapsed(width, preferences.values().navCollapsed), width < kCollapseBelow, busy);
  const bool documents = home.documentSectionShown();
  startPanel_->setVisible(!vaultOpen);
  if (!vaultOpen && start_.present) start_.present();
  // With a vault open, either the document pane or the section area is visible, depending on the
  // section; without one, both give way to the start panel.
  panes_.document->setVisible(vaultOpen && documents);
  placeDocumentContent();
  sectionArea_->setVisible(vaultOpen && !documents);
  sectionLabel_->setText(ui::text(sectionTitle(home.section())));
  const bool trash = vaultOpen && home.section() == state::section::kTrash;
  if (vaultOpen) {
    // The current section's screen is built before the loop below, so it is already in
    // sectionWidgets_ and becomes visible in this same pass.
    if (!documents) sectionScreen(home.section());
    buildSectionsAfterPaint();
  }
  bool ownScreen = false;
  // Visits each built screen, because the previous section's screen must be hidden as well as the
  // new one shown. Entries are null where a build gave nothing.
  for (auto& [section, screen] : sectionWidgets_) {
    const bool shown = vaultOpen && screen && section == home.section();
    if (screen) screen->setVisible(shown);
    ownScreen = ownScreen || shown;
  }
  sectionLabel_->setVisible(!trash && !ownScreen);
  trashView_->setVisible(trash);
  if (trash) showTrash(home);
  statusBar_->update(home);
}

}  // namespace qavro::frame
