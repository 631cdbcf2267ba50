/*
 * Shows occurrences as passages grouped by document, each group under a header with the document's
 * title. The list's constructor first sorts the items into groups, then builds a header and one
 * entry per passage. An entry holds the pressable passage and, beside it, the item's own action
 * widgets. All of this is built once from the items given; nothing here updates them later.
 */
#include "desktop_people/occurrence_list.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_people/occurrence_text.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "view_widgets.h"

namespace qavro::people {

namespace {

constexpr int kPassageIndent = 22;
constexpr int kGroupGap = 16;

// A status label: small semi-bold muted type in a thin rounded border.
QLabel* occurrenceChip(const QString& text, QWidget* parent) {
  auto* chip = view_widgets::plainLabel(text, 11, 600, parent, true);
  chip->setWordWrap(false);
  chip->setObjectName("occurrence-label");
  // The colour is written into the style sheet as fixed text, alpha included, so the chip keeps
  // the colour it was built with.
  const QColor line = ui::MTokens::of(parent).line();
  chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 4px; padding: 0px 4px; }")
                          .arg(line.name(QColor::HexArgb)));
  return chip;
}

// One passage: a pressable surface when it opens something, else inert.
class OccurrencePassage final : public ui::MPressable {
 public:
  // Lays out the labels and the excerpt in one row and copies `onOpen` into the click connection,
  // so the item need not outlive the constructor.
  OccurrencePassage(const Occurrence& item, QWidget* parent) : ui::MPressable(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPassageIndent, 2, 4, 2);
    row->setSpacing(6);
    for (const std::string& label : item.labels)
      row->addWidget(occurrenceChip(ui::text(label), this), 0, Qt::AlignVCenter);
    auto* text = new ui::ExcerptText(ui::text(item.excerpt), 2, 13, this);
    text->setObjectName("occurrence-text");
    if (item.muted) {
      auto* fade = new QGraphicsOpacityEffect(text);
      fade->setOpacity(0.5);
      text->setGraphicsEffect(fade);
    }
    row->addWidget(text, 1);
    // Mouse events pass through the children, so a click anywhere in the row reaches the passage
    // itself. This has to follow the last child added; the cast skips the layout, which is a child
    // but no widget.
    for (QObject* child : children())
      if (auto* widget = qobject_cast<QWidget*>(child))
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QString::fromStdString("occurrence-open-" + item.key));
    setSemanticLabel(OccurrenceList::passageLabel(item));
    setRadius(6);
    if (item.onOpen) {
      setCursor(Qt::PointingHandCursor);
      connect(this, &QAbstractButton::clicked, this, item.onOpen);
    } else {
      // Without `onOpen` the passage also leaves the tab order, so the keyboard does not stop at a
      // row that does nothing.
      setFocusPolicy(Qt::NoFocus);
      setEnabled(false);
    }
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }
  // The height depends on the width because the excerpt may wrap; the surrounding layout then asks
  // heightForWidth, which the row layout answers.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->heightForWidth(width); }
};

}  // namespace

// Joins title, labels and excerpt, the latter without its marks: title "Plan", label "Alt" and
// excerpt "neu" give "Plan · Alt · neu".
QString OccurrenceList::passageLabel(const Occurrence& item) {
  QStringList parts{ui::text(item.title)};
  for (const std::string& label : item.labels)
    parts << ui::text(label);
  parts << ui::text(occurrence_list::plainPassage(item.excerpt));
  return parts.join(QStringLiteral(" · "));
}

// The groups point into `items`, which lives only as long as this constructor, so no widget may
// keep such a pointer.
OccurrenceList::OccurrenceList(std::vector<Occurrence> items, QWidget* parent) : QWidget(parent) {
  setObjectName("occurrence-list");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Groups in the order of their first passage.
  std::vector<std::pair<std::string, std::vector<const Occurrence*>>> groups;
  for (const Occurrence& item : items) {
    // Passages of one document need not be adjacent: documents A, B, A give group A with two
    // passages, then B with one.
    auto found = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& group) { return group.first == item.documentId; });
    if (found == groups.end()) {
      groups.push_back({item.documentId, {}});
      // Adding to the vector may invalidate iterators, so the new group is looked up again as the
      // last one.
      found = std::prev(groups.end());
    }
    found->second.push_back(&item);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& [documentId, members] = groups[g];
    if (g > 0) column->addSpacing(kGroupGap);
    auto* header = new QWidget(this);
    header->setObjectName(QString::fromStdString("occurrence-group-" + documentId));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    auto* icon = new ui::MIconButton(ui::MIcon::outlined("description"), QString(), header);
    icon->setSize(20);
    icon->setIconSize(16);
    // The button serves as a plain picture and is disabled so that it takes no clicks.
    icon->setEnabled(false);
    headerRow->addWidget(icon);
    auto* title = view_widgets::plainLabel(ui::text(members.front()->title), 13, 600, header, false);
    title->setObjectName("occurrence-title");
    title->setWordWrap(false);
    // With its width hint ignored, a long title cannot force the list wider; the stretch below
    // gives it the space left over.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(title, 1);
    if (members.size() > 1) {
      auto* count = view_widgets::plainLabel(
          ui::trq("{0} Stellen", {l10n::TrArgument(std::to_string(members.size()))}), 12, 400, header, true);
      count->setObjectName("occurrence-count");
      headerRow->addWidget(count);
    }
    column->addWidget(header);
    for (const Occurrence* item : members) {
      auto* entry = new QWidget(this);
      entry->setObjectName(QString::fromStdString(item->key));
      auto* line = new QHBoxLayout(entry);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(6);
      line->addWidget(new OccurrencePassage(*item, entry), 1);
      // The actions sit beside the passage, not inside it, where mouse events would pass through
      // them. Setting the parent hands their ownership to the entry.
      for (QWidget* action : item->actions) {
        action->setParent(entry);
        line->addWidget(action, 0, Qt::AlignVCenter);
      }
      column->addWidget(entry);
    }
  }
}

}  // namespace qavro::people
