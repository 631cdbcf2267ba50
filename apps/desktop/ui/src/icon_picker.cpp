#include "desktop_ui/icon_picker.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>

#include "desktop_ui/dialog.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

// Names of the font that begin with digits and the names the icon set's
// index gives them.
constexpr std::pair<std::string_view, std::string_view> kSpelledOut[] = {
    {"10k", "ten_k"},
    {"10mp", "ten_mp"},
    {"11mp", "eleven_mp"},
    {"123", "onetwothree"},
    {"12mp", "twelve_mp"},
    {"13mp", "thirteen_mp"},
    {"14mp", "fourteen_mp"},
    {"15mp", "fifteen_mp"},
    {"16mp", "sixteen_mp"},
    {"17mp", "seventeen_mp"},
    {"18_up_rating", "eighteen_up_rating"},
    {"18mp", "eighteen_mp"},
    {"19mp", "nineteen_mp"},
    {"1k", "one_k"},
    {"1k_plus", "one_k_plus"},
    {"1x_mobiledata", "one_x_mobiledata"},
    {"20mp", "twenty_mp"},
    {"21mp", "twenty_one_mp"},
    {"22mp", "twenty_two_mp"},
    {"23mp", "twenty_three_mp"},
    {"24mp", "twenty_four_mp"},
    {"2k", "two_k"},
    {"2k_plus", "two_k_plus"},
    {"2mp", "two_mp"},
    {"30fps", "thirty_fps"},
    {"30fps_select", "thirty_fps_select"},
    {"360", "threesixty"},
    {"3d_rotation", "threed_rotation"},
    {"3g_mobiledata", "three_g_mobiledata"},
    {"3k", "three_k"},
    {"3k_plus", "three_k_plus"},
    {"3mp", "three_mp"},
    {"3p", "three_p"},
    {"4g_mobiledata", "four_g_mobiledata"},
    {"4g_plus_mobiledata", "four_g_plus_mobiledata"},
    {"4k", "four_k"},
    {"4k_plus", "four_k_plus"},
    {"4mp", "four_mp"},
    {"5g", "five_g"},
    {"5k", "five_k"},
    {"5k_plus", "five_k_plus"},
    {"5mp", "five_mp"},
    {"60fps", "sixty_fps"},
    {"60fps_select", "sixty_fps_select"},
    {"6_ft_apart", "six_ft_apart"},
    {"6k", "six_k"},
    {"6k_plus", "six_k_plus"},
    {"6mp", "six_mp"},
    {"7k", "seven_k"},
    {"7k_plus", "seven_k_plus"},
    {"7mp", "seven_mp"},
    {"8k", "eight_k"},
    {"8k_plus", "eight_k_plus"},
    {"8mp", "eight_mp"},
    {"9k", "nine_k"},
    {"9k_plus", "nine_k_plus"},
    {"9mp", "nine_mp"},
};

struct Keyword {
  std::string_view keyword;
  std::array<std::string_view, 4> fragments;
};

// German search words and the name fragments they stand for.
constexpr Keyword kKeywords[] = {
    {"haus", {"home", "house"}},
    {"heim", {"home"}},
    {"geld", {"money", "payment", "euro", "savings"}},
    {"euro", {"euro"}},
    {"bank", {"account_balance", "savings"}},
    {"auto", {"car", "directions_car"}},
    {"fahrzeug", {"car", "vehicle"}},
    {"zug", {"train"}},
    {"flug", {"flight", "airplane"}},
    {"reise", {"flight", "luggage", "travel"}},
    {"person", {"person"}},
    {"personen", {"group", "people"}},
    {"team", {"group", "groups"}},
    {"kalender", {"calendar", "event"}},
    {"termin", {"event", "calendar"}},
    {"uhr", {"schedule", "clock", "timer"}},
    {"zeit", {"schedule", "timer", "hourglass"}},
    {"stern", {"star"}},
    {"herz", {"favorite", "heart"}},
    {"buch", {"book", "menu_book"}},
    {"schule", {"school"}},
    {"lernen", {"school", "book"}},
    {"arbeit", {"work", "business"}},
    {"firma", {"business", "domain", "apartment"}},
    {"büro", {"business", "desk", "chair"}},
    {"code", {"code", "terminal", "data_object"}},
    {"programm", {"code", "terminal", "developer"}},
    {"computer", {"computer", "laptop", "desktop"}},
    {"telefon", {"phone", "call"}},
    {"mail", {"mail", "email", "inbox"}},
    {"post", {"mail", "local_post"}},
    {"nachricht", {"chat", "message", "forum"}},
    {"chat", {"chat", "forum"}},
    {"idee", {"lightbulb", "emoji_objects"}},
    {"ziel", {"flag", "sports_score", "track_changes"}},
    {"flagge", {"flag"}},
    {"ordner", {"folder"}},
    {"datei", {"description", "file", "article"}},
    {"dokument", {"description", "article", "note"}},
    {"notiz", {"note", "sticky_note", "edit_note"}},
    {"aufgabe", {"task", "check", "checklist"}},
    {"liste", {"list", "checklist"}},
    {"suche", {"search"}},
    {"einstellung", {"settings", "tune"}},
    {"werkzeug", {"build", "construction", "handyman"}},
    {"bau", {"construction", "engineering"}},
    {"sicherheit", {"security", "shield", "lock"}},
    {"schloss", {"lock"}},
    {"schlüssel", {"key", "vpn_key"}},
    {"gesundheit", {"health", "medical", "favorite"}},
    {"sport", {"sports", "fitness"}},
    {"musik", {"music", "headphones"}},
    {"foto", {"photo", "camera", "image"}},
    {"bild", {"image", "photo"}},
    {"video", {"videocam", "movie"}},
    {"film", {"movie", "theaters"}},
    {"essen", {"restaurant", "lunch", "food"}},
    {"kaffee", {"coffee"}},
    {"einkauf", {"shopping", "cart", "store"}},
    {"laden", {"store", "storefront"}},
    {"natur", {"park", "forest", "eco", "nature"}},
    {"pflanze", {"eco", "grass", "local_florist"}},
    {"tier", {"pets"}},
    {"wetter", {"sunny", "cloud", "thunderstorm"}},
    {"sonne", {"sunny", "light_mode"}},
    {"mond", {"dark_mode", "bedtime"}},
    {"welt", {"public", "language"}},
    {"karte", {"map", "place"}},
    {"ort", {"place", "location"}},
    {"diagramm", {"chart", "analytics", "insights"}},
    {"statistik", {"analytics", "bar_chart", "insights"}},
    {"rakete", {"rocket"}},
    {"start", {"rocket", "play", "flag"}},
    {"kunde", {"person", "support_agent", "handshake"}},
    {"vertrag", {"handshake", "contract", "gavel"}},
    {"recht", {"gavel", "balance"}},
    {"paket", {"inventory", "package"}},
    {"lager", {"warehouse", "inventory"}},
    {"rechnung", {"receipt", "request_quote"}},
    {"besprechung", {"groups", "forum", "meeting_room"}},
    {"meeting", {"groups", "meeting_room"}},
    {"familie", {"family", "child"}},
    {"kind", {"child"}},
    {"garten", {"yard", "grass", "local_florist"}},
    {"spiel", {"sports_esports", "casino", "extension"}},
    {"pinsel", {"brush", "palette"}},
    {"design", {"palette", "design", "brush"}},
    {"kamera", {"camera"}},
    {"wolke", {"cloud"}},
    {"daten", {"storage", "dataset", "database"}},
    {"server", {"dns", "storage"}},
    {"netz", {"lan", "wifi", "hub"}},
};

struct FixedIcon {
  std::string_view id;
  MIcon icon;
};

const std::vector<FixedIcon>& fixedIcons() {
  static const std::vector<FixedIcon> icons = {
      {"folder", MIcon::outlined("folder")},    {"topic", MIcon::rounded("grid_view")},
      {"star", MIcon::rounded("star_outline")}, {"bookmark", MIcon::rounded("bookmark_border")},
      {"flag", MIcon::outlined("flag")},        {"idea", MIcon::rounded("lightbulb_outline")},
      {"work", MIcon::rounded("work_outline")}, {"people", MIcon::outlined("groups")},
  };
  return icons;
}

struct Catalog {
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::string_view> glyphOf;
};

const Catalog& catalog() {
  static const Catalog built = [] {
    Catalog c;
    std::unordered_map<std::string_view, std::string_view> spelled(std::begin(kSpelledOut),
                                                                   std::end(kSpelledOut));
    std::vector<std::string_view> rest;
    for (std::size_t i = 0; i < icons::count(); ++i) {
      const std::string_view name = icons::nameAt(i);
      if (auto it = spelled.find(name); it != spelled.end()) {
        c.names.push_back(it->second);
        c.glyphOf.emplace(it->second, name);
      } else if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) == 0) {
        rest.push_back(name);
        c.glyphOf.emplace(name, name);
      }
    }
    c.names.insert(c.names.end(), rest.begin(), rest.end());
    return c;
  }();
  return built;
}

constexpr std::string_view kPrefix = "m:";
constexpr int kColumns = 10;
constexpr int kRowHeight = 44;
constexpr int kGridHeight = 360;
constexpr int kCell = 40;
constexpr int kGlyph = 20;

std::string normalise(std::string_view query) {
  std::size_t begin = 0;
  std::size_t end = query.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(query[begin])) != 0)
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(query[end - 1])) != 0)
    --end;
  // Lower case of the whole text, umlauts included.
  return QString::fromUtf8(query.data() + begin, static_cast<qsizetype>(end - begin)).toLower().toStdString();
}

MIcon catalogIcon(std::string_view name) {
  const auto glyph = catalogGlyphName(name);
  return MIcon::outlined(
      QString::fromUtf8(glyph.value_or(name).data(), static_cast<qsizetype>(glyph.value_or(name).size())));
}

}  // namespace

std::span<const std::string_view> iconCatalog() { return catalog().names; }

std::optional<std::string_view> catalogGlyphName(std::string_view catalogName) {
  const auto& glyphs = catalog().glyphOf;
  if (auto it = glyphs.find(catalogName); it != glyphs.end()) return it->second;
  return std::nullopt;
}

std::optional<MIcon> iconForId(std::string_view id) {
  for (const FixedIcon& fixed : fixedIcons())
    if (fixed.id == id) return fixed.icon;
  if (!id.starts_with(kPrefix)) return std::nullopt;
  const std::string_view name = id.substr(kPrefix.size());
  if (!catalogGlyphName(name)) return std::nullopt;
  return catalogIcon(name);
}

std::vector<std::string_view> searchIconCatalog(std::string_view query) {
  const std::string q = normalise(query);
  const auto names = iconCatalog();
  if (q.empty()) return {names.begin(), names.end()};
  std::vector<std::string> terms;
  std::string joined = q;
  std::replace(joined.begin(), joined.end(), ' ', '_');
  terms.push_back(joined);
  for (const Keyword& row : kKeywords) {
    if (!row.keyword.starts_with(q) && !std::string_view(q).starts_with(row.keyword)) continue;
    for (const std::string_view fragment : row.fragments) {
      if (fragment.empty()) continue;
      if (std::find(terms.begin(), terms.end(), fragment) == terms.end()) terms.emplace_back(fragment);
    }
  }
  std::vector<std::string_view> found;
  for (const std::string_view name : names) {
    for (const std::string& term : terms) {
      if (name.find(term) != std::string_view::npos) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

namespace {

// The result grid: ten cells per 44 px row, painted in one widget (only the
// rows in view are drawn). Cells are not in the Tab order.
// Each cell is an accessibility node of its own, keyed "icon-catalog-"
// followed by the name.
class IconGrid final : public QWidget, public PaintedRows {
 public:
  explicit IconGrid(QString currentId) : currentId_(std::move(currentId)) {
    setObjectName(QStringLiteral("icon-catalog-grid"));
    setMouseTracking(true);
    givePaintedRows(this, this, QAccessible::List);
  }

  // PaintedRows: the cells.
  int paintedRowCount() const override { return static_cast<int>(results_.size()); }
  QRect paintedRowRect(int row) const override { return cellRect(row); }
  PaintedRow paintedRow(int row) const override {
    const std::string_view name = results_[row];
    return {.key = QStringLiteral("icon-catalog-") +
                   QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            .name = label(name),
            .role = QAccessible::Button,
            .selected = active(row)};
  }
  void activatePaintedRow(int row) override {
    if (onChoose) onChoose(row);
  }

  void setResults(std::vector<std::string_view> results) {
    results_ = std::move(results);
    selected_ = 0;
    hovered_ = -1;
    setFixedHeight(rows() * kRowHeight);
    update();
  }
  const std::vector<std::string_view>& results() const { return results_; }
  int selected() const { return selected_; }
  void setSelected(int index) {
    selected_ = index;
    update();
  }
  int rows() const { return (static_cast<int>(results_.size()) + kColumns - 1) / kColumns; }
  QRect cellRect(int index) const {
    const int cellWidth = width() / kColumns;
    const QRect slot((index % kColumns) * cellWidth, (index / kColumns) * kRowHeight, cellWidth, kRowHeight);
    return {slot.center().x() - kCell / 2 + 1, slot.center().y() - kCell / 2 + 1, kCell, kCell};
  }
  int indexAt(QPoint point) const {
    const int cellWidth = std::max(1, width() / kColumns);
    const int column = point.x() / cellWidth;
    const int index = (point.y() / kRowHeight) * kColumns + column;
    return column < kColumns && index >= 0 && index < static_cast<int>(results_.size()) ? index : -1;
  }
  bool active(int index) const {
    if (index == selected_) return true;
    const std::string_view name = results_[index];
    return currentId_ ==
           QString::fromUtf8("m:") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  }
  std::function<void(int)> onChoose;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MTokens tokens = MTokens::of(this);
    const int firstRow = event->rect().top() / kRowHeight;
    const int lastRow = event->rect().bottom() / kRowHeight;
    for (int row = firstRow; row <= lastRow; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const int index = row * kColumns + column;
        if (index >= static_cast<int>(results_.size())) return;
        const QRectF cell = cellRect(index);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightFill(tokens, active(index), false, index == hovered_));
        painter.drawRoundedRect(cell, 6, 6);
        icons::paint(painter, cell, glyphFor(results_[index]), kGlyph, tokens.muted());
      }
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const int index = indexAt(event->position().toPoint());
    if (index == hovered_) return;
    hovered_ = index;
    setToolTip(index < 0 ? QString() : label(results_[index]));
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = -1;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0 && onChoose) onChoose(index);
  }

 private:
  // A catalogue name that the font cannot draw shows a fallback glyph.
  static MIcon glyphFor(std::string_view name) {
    const std::string_view glyph = catalogGlyphName(name).value_or(name);
    if (!icons::hasGlyph(IconStyle::outlined, glyph)) return MIcon::outlined(QStringLiteral("help_outline"));
    return catalogIcon(name);
  }
  static QString label(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).replace('_', ' ');
  }

  QString currentId_;
  std::vector<std::string_view> results_;
  int selected_ = 0;
  int hovered_ = -1;
};

// The dialog's body: search field, grid (or "Kein Symbol gefunden") and the
// count line. Up and Down move the selection by a row, Enter chooses.
class IconCatalogBody final : public QWidget {
 public:
  IconCatalogBody(const QString& currentId, DialogRoute& route) : route_(route) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    search_ = new MTextField({.hint = text(l10n::tr("Symbol suchen (z. B. Haus, rocket)")),
                              .autofocus = true,
                              .onChanged = [this](const QString& typed) { runSearch(typed); }});
    search_->setObjectName(QStringLiteral("icon-catalog-search"));
    search_->editor()->installEventFilter(this);
    column->addWidget(search_);
    grid_ = new IconGrid(currentId);
    grid_->onChoose = [this](int index) { choose(index); };
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setFixedHeight(kGridHeight);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(grid_);
    scroll_->viewport()->setAutoFillBackground(false);
    grid_->setAutoFillBackground(false);
    column->addWidget(scroll_);
    empty_ = new QLabel(text(l10n::tr("Kein Symbol gefunden")));
    empty_->setObjectName(QStringLiteral("icon-catalog-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFixedHeight(kGridHeight);
    column->addWidget(empty_);
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("icon-catalog-count"));
    count_->setFont(kitFont(this, 12));
    column->addWidget(count_);
    runSearch(QString());
  }

  IconGrid* grid() const { return grid_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int count = static_cast<int>(grid_->results().size());
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      if (count > 0) {
        const int step = key == Qt::Key_Down ? kColumns : -kColumns;
        grid_->setSelected(std::clamp(grid_->selected() + step, 0, count - 1));
        revealSelected();
      }
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (count > 0) choose(grid_->selected());
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyMuted();
  }

 private:
  void applyMuted() {
    const QColor muted = MTokens::of(this).muted();
    for (QLabel* label : {empty_, count_}) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, muted);
      label->setPalette(palette);
    }
  }
  void runSearch(const QString& typed) {
    grid_->setResults(searchIconCatalog(typed.toStdString()));
    const int count = static_cast<int>(grid_->results().size());
    scroll_->setVisible(count > 0);
    empty_->setVisible(count == 0);
    count_->setText(text(l10n::tr("{0} Symbole", {count})));
    scroll_->verticalScrollBar()->setValue(0);
    applyMuted();
  }
  void revealSelected() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int top = (grid_->selected() / kColumns) * kRowHeight;
    const int view = scroll_->viewport()->height();
    if (top < bar->value()) {
      bar->setValue(top);
    } else if (top + kRowHeight > bar->value() + view) {
      bar->setValue(top + kRowHeight - view);
    }
  }
  void choose(int index) {
    const std::string_view name = grid_->results()[index];
    route_.accept(QString::fromUtf8("m:") +
                  QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }

  DialogRoute& route_;
  MTextField* search_;
  IconGrid* grid_;
  QScrollArea* scroll_;
  QLabel* empty_;
  QLabel* count_;
};

}  // namespace

DialogRoute* showIconCatalogPicker(QWidget* place, const QString& currentId,
                                   std::function<void(std::optional<QString>)> done) {
  DialogRoute* route = showMDialog(
      place,
      [&](DialogRoute& r) {
        auto* dialog = new MDialog({.title = text(l10n::tr("Symbol wählen")),
                                    .content = new IconCatalogBody(currentId, r),
                                    .width = 520},
                                   r);
        dialog->setObjectName(QStringLiteral("icon-catalog"));
        return dialog;
      },
      {},
      [done = std::move(done)](const QVariant& result) {
        done(result.isValid() ? std::optional<QString>(result.toString()) : std::nullopt);
      });
  return route;
}

}  // namespace qavro::ui
