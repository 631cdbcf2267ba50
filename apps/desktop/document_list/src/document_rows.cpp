// The rows of the document list: node rows (sections, projects, topics, done
// groups) and document rows, in the tree and in the flat list.

#include <QPainter>
#include <algorithm>

#include "desktop_document_list/document_list_view.h"
#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_structure/structure_health.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/icon_picker.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"
#include "list_texts.h"
#include "row_geometry.h"

namespace qavro::document_list {
namespace {

namespace ds = document_structure;
using ds::StructureKind;

// Gap above each row's frame. Node rows subtract 4 from the row height and so leave 2 px below as
// well: a 28 px row gets a body from 2 to 26.
constexpr int kTopInset = 2;
constexpr int kRightInset = 9;

// Paints nothing for a row without children to open, but the callers still advance by
// kChevronSlot, so icons and titles at one depth line up either way.
void paintChevron(QPainter& painter, const QRectF& slot, const StructureRow& row, const QColor& muted) {
  if (!row.expandable) return;
  ui::icons::paint(painter, slot, ui::MIcon::rounded(row.expanded ? "expand_more" : "chevron_right"), 16,
                   muted);
}

// The box shrinks by 0.75, half the 1.5 px pen, so the outline stays inside it. The painter is
// left with this pen set, so later fills must set Qt::NoPen again.
void paintCursor(QPainter& painter, const QRectF& box, const ui::MTokens& tokens) {
  painter.setPen(QPen(ui::withOpacity(tokens.accent(), 0.7), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

}  // namespace

// Combines the entity's due date with its last recorded activity and lets healthOf judge them
// against the injected clock. Without a clock there is no hint; a missing summary or activity
// entry is passed on as an empty optional.
std::optional<ds::HealthHint> DocumentListView::healthHint(const std::string& entityId) const {
  if (!services_.now) return std::nullopt;
  auto summary = reader_.entitySummary(entityId);
  auto activity = reader_.activity();
  std::optional<std::string> last;
  if (auto found = activity->find(entityId); found != activity->end()) last = found->second;
  return ds::healthOf(summary ? summary->due : std::nullopt, last, services_.now());
}

// Sections and done groups have fixed, translated labels, so only the remaining kinds look up an
// entity name. A section id other than the three tested gets the label for documents without
// project and topic.
QString DocumentListView::nodeLabel(const StructureRow& row) const {
  if (row.kind == StructureKind::section) {
    if (row.id == "pinned") return trq("Angeheftet");
    if (row.id == "projects") return trq("Projekte");
    if (row.id == "topics") return trq("Themen");
    return trq("Ohne Projekt und Thema");
  }
  if (row.kind == StructureKind::done) return trq("Abgeschlossen");
  return QString::fromStdString(reader_.entityName(row.id));
}

QString DocumentListView::healthText(const std::string& entityId) const {
  auto hint = healthHint(entityId);
  if (!hint) return {};
  // Overdue takes precedence: idleDays is read only when the due date has not passed. No hint
  // gives an empty string.
  if (hint->overdue) return trq("Fällig seit {0}", {hint->due});
  return trq("Seit {0} Tagen keine Änderung", {std::to_string(hint->idleDays)});
}

// Builds the second line of a document row. Meetings show when they take place, other types their
// label and the day of the last update. Where that time is missing or unreadable, the result falls
// back to a shorter text instead of failing.
QString DocumentListView::subtitleOf(const std::string& documentId) const {
  auto summary = reader_.documentSummary(documentId);
  std::optional<std::string> type = summary ? summary->type : std::nullopt;
  const std::string label =
      callbacks_.documentTypeLabel ? callbacks_.documentTypeLabel(type) : l10n::tr("Notiz");
  const std::string base = callbacks_.baseTypeOf ? callbacks_.baseTypeOf(type) : std::string("note");
  // Must stay ahead of the branches below, which dereference the summary. The label is already
  // settled by now, because it accepts an empty type.
  if (!summary) return QString::fromStdString(label);
  if (base != "meeting") {
    auto at = summary->updated ? ds::instantOf(*summary->updated) : std::nullopt;
    if (!at) return QString::fromStdString(label);
    auto contents = reader_.contents();
    // The update instant is turned into a calendar day in the workspace's zone, since the same
    // instant can fall on different days: 23:30 UTC is already the next day in a zone two hours
    // ahead. UTC stands in when no zone is set.
    const std::string zone = contents && contents->workspaceTimeZone ? *contents->workspaceTimeZone : "UTC";
    try {
      auto wall = i18n::meetingLocalTime(*at, zone);
      // Flooring drops the time of day, so a local reading of 3 May 23:30 gives 3 May.
      auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(wall.reading()));
      return QString::fromStdString(label + " · " + i18n::formatDate(day));
    } catch (const i18n::UnknownTimeZoneError&) {
      // A workspace zone the database lacks: the type label alone.
      return QString::fromStdString(label);
    }
  }
  const vardle::Json& when = summary->when;
  // The JSON is checked at each step because its shape is not assumed: a value that is no object,
  // or has no string kind, yields the plain type label.
  const vardle::Json* kind = when.isObject() ? when.find("kind") : nullptr;
  if (!kind || !kind->isString()) return QString::fromStdString(label);
  // An all-day meeting carries a calendar date without a zone, so it is formatted directly with no
  // conversion that could shift the day.
  if (kind->asString() == "date") {
    const vardle::Json* date = when.find("date");
    return trq("Meeting · {0}",
               {i18n::formatIsoDay(date && date->isString() ? date->asString() : std::string())});
  }
  if (kind->asString() != "timed") return QString::fromStdString(label);
  const vardle::Json* start = when.find("startsAt");
  const vardle::Json* zone = when.find("timeZone");
  auto at = start && start->isString() ? ds::instantOf(start->asString()) : std::nullopt;
  // A timed meeting is shown in its own zone, not the workspace's. A missing or unparsable start,
  // a missing zone and an unknown zone all end at the message below, so no time appears that was
  // computed in a substitute zone.
  if (at && zone && zone->isString()) {
    try {
      auto wall = i18n::meetingLocalTime(*at, zone->asString());
      return QString::fromStdString("Meeting · " + i18n::formatDateTime(wall.asUtcMarked()));
    } catch (const i18n::UnknownTimeZoneError&) {
    }
  }
  return trq("Meeting · Zeitzone nicht verfügbar");
}

// Maps a list index to a row of whichever mode is active. An index past the end paints nothing.
// Flat rows pass no StructureRow, so they have no chevron, selection tint, link mark or cursor.
void DocumentListView::paintEntry(QPainter& painter, const QRect& rect, std::size_t index,
                                  bool hovered) const {
  if (structureMode()) {
    if (index >= rows().size()) return;
    const StructureRow& row = rows()[index];
    // The keyboard cursor shows only while the list has focus; the selection tint does not depend
    // on focus.
    const bool cursor = list_->hasFocus() && selection_.cursor() == row.key;
    if (row.kind == StructureKind::document) {
      paintDocument(painter, rect, row.id, row.depth, true, &row, hovered, cursor);
    } else {
      paintNode(painter, rect, row, hovered, cursor);
    }
    return;
  }
  if (index >= flatRows().size()) return;
  paintDocument(painter, rect, flatRows()[index].documentId, flatRows()[index].depth, false, nullptr, hovered,
                false);
}

std::pair<ui::MIcon, QColor> DocumentListView::nodeIcon(const StructureRow& row, const QColor& muted) const {
  if (row.kind == StructureKind::done) return {ui::MIcon::outlined("check_circle"), muted};
  // One summary lookup per painted row serves both the icon and the tint.
  const auto summary = reader_.entitySummary(row.id);
  // An icon id or colour that cannot be resolved is treated like one that was never set: the
  // kind's default icon and the muted colour take over.
  const auto icon = summary && summary->icon ? ui::iconForId(*summary->icon) : std::nullopt;
  const auto tint = summary && summary->color ? ui::entityTint(*summary->color) : std::nullopt;
  return {icon.value_or(ui::entityKindIcon(row.kind == StructureKind::project)), tint.value_or(muted)};
}

void DocumentListView::paintNode(QPainter& painter, const QRect& rect, const StructureRow& row, bool hovered,
                                 bool cursor) const {
  const auto tokens = ui::MTokens::of(this);
  const bool entity = ds::isEntity(row);
  auto structure = reader_.structure();
  // Paused and done states are looked up only for entity rows; for sections and done groups both
  // stay false.
  const bool paused = entity && structure->paused.contains(row.id);
  const bool closed = entity && structure->done.contains(row.id);
  const int left = treeInset(row.depth);
  paintChevron(painter, QRectF(left, kTopInset, kChevronSlot, rect.height() - 4), row, tokens.muted());
  const QRectF body(left + kChevronSlot, kTopInset, rect.width() - left - kChevronSlot - kRightInset,
                    rect.height() - 4);
  painter.setPen(Qt::NoPen);
  // Selection replaces the hover fill here, and hover shows only on rows that can expand. The
  // cursor outline follows the fills so that it stays on top.
  if (selection_.isSelected(row.key)) {
    painter.setBrush(ui::withOpacity(tokens.accent(), tokens.palette().dark ? 0.30 : 0.16));
    painter.drawRoundedRect(body, 6, 6);
  } else if (hovered && row.expandable) {
    painter.setBrush(tokens.hover());
    painter.drawRoundedRect(body, 6, 6);
  }
  if (cursor) paintCursor(painter, body, tokens);
  // x is the running left edge: icon, label, health dot and paused text each move it on. Sections
  // have no icon, so their label starts at once.
  qreal x = body.left() + 6;
  const QColor muted = tokens.muted();
  if (row.kind != StructureKind::section) {
    const auto [icon, colour] = nodeIcon(row, muted);
    ui::icons::paint(painter, QRectF(x, body.top(), 15, body.height()), icon, 15, colour);
    x += 15 + 8;
  }
  const QString label = nodeLabel(row);
  const bool dim = row.kind == StructureKind::done || paused || closed;
  QFont font = row.kind == StructureKind::section ? ui::kitFont(this, 11, 600) : ui::kitFont(this, 13, 500);
  if (row.kind == StructureKind::section) font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  // The upper-case text is what gets measured and drawn, and the letter spacing is set beforehand,
  // so the width fits what appears.
  const QString shown = row.kind == StructureKind::section ? label.toUpper() : label;
  // Entity rows keep 60 px free for what follows the label. With body.right() at 300 and x at 50,
  // a long label is cut to 190 px and the dot starts at 246.
  const qreal right = body.right() - (entity ? 60 : 6);
  const qreal labelWidth = std::min(ui::textWidth(shown, font) + 1, std::max<qreal>(0, right - x));
  ui::drawElidedLine(painter, QRectF(x, body.top(), labelWidth, body.height()), shown, font,
                     row.kind == StructureKind::section || dim ? muted : tokens.text());
  x += labelWidth + 6;
  // Closed entities get no health dot. An overdue one is drawn in the error colour, an idle one in
  // faded muted.
  if (entity && !closed) {
    if (auto hint = healthHint(row.id)) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(hint->overdue ? tokens.error() : ui::withOpacity(muted, 0.6));
      painter.drawEllipse(QRectF(x, body.center().y() - 3.5, 7, 7));
      x += 7 + 6;
    }
  }
  if (paused) {
    ui::drawElidedLine(painter, QRectF(x, body.top(), std::max<qreal>(0, right - x), body.height()),
                       trq("pausiert"), ui::kitFont(this, 11), muted);
  }
}

// Paints both tree and flat rows. The row pointer is null in the flat list, so everything read
// from it is guarded.
void DocumentListView::paintDocument(QPainter& painter, const QRect& rect, const std::string& documentId,
                                     int depth, bool structure, const StructureRow* row, bool hovered,
                                     bool cursor) const {
  const auto tokens = ui::MTokens::of(this);
  const bool dark = tokens.palette().dark;
  const bool open = openDocumentId_ == documentId;
  const bool selected = row && selection_.isSelected(row->key);
  int left = structure ? treeInset(depth) : flatInset(depth);
  if (structure && row) {
    paintChevron(painter, QRectF(left, kTopInset, kChevronSlot, rect.height() - 4), *row, tokens.muted());
    left += kChevronSlot;
  }
  const QRectF frame(left, kTopInset, rect.width() - left - kRightInset, rect.height() - kTopInset);
  painter.setPen(Qt::NoPen);
  // Hover feedback is held back while an operation runs. The translucent selection tint is painted
  // over it, so both can show together, unlike in node rows.
  if (hovered && !operationBusy_) {
    painter.setBrush(tokens.hover());
    painter.drawRoundedRect(frame, 6, 6);
  }
  if (selected || open) {
    // Selected outranks open: a row that is both gets the stronger selection tint, while its
    // accent icon and heavier title still mark it as open.
    painter.setBrush(
        ui::withOpacity(tokens.accent(), selected ? (dark ? 0.30 : 0.16) : (dark ? 0.18 : 0.09)));
    // The frame reaches the bottom of the row, so the tint stops 2 px short to match the gap at
    // the top.
    painter.drawRoundedRect(frame.adjusted(0, 0, 0, -2), 10, 10);
  }
  if (cursor) paintCursor(painter, frame, tokens);
  auto summary = reader_.documentSummary(documentId);
  const std::optional<std::string> type = summary ? summary->type : std::nullopt;
  const ui::MIcon icon = callbacks_.documentTypeIcon ? callbacks_.documentTypeIcon(type)
                                                     : ui::documentTypeIcon(type.value_or("note"));
  qreal x = frame.left() + 8;
  ui::icons::paint(painter, QRectF(x, frame.top(), 16, frame.height()), icon, 16,
                   open ? tokens.accent() : tokens.muted());
  x += 16 + 9;
  const QString title = QString::fromStdString(reader_.documentTitle(documentId));
  const QFont titleFont = ui::kitFont(this, 13, open ? 600 : 500);
  const qreal width = std::max<qreal>(0, frame.right() - 6 - x);
  const qreal middle = frame.center().y();
  const bool marked = row && row->marked;
  // A marked row gives up 18 px for the link icon, which needs a 4 px gap plus 13. With x at 60
  // and width 234, the title gets at most 216 and the icon spans 280 to 293, inside the limit of
  // 294.
  const qreal titleWidth = std::min(width - (marked ? 18 : 0), ui::textWidth(title, titleFont) + 1);
  // In a very narrow row the deduction can push titleWidth below zero, hence the clamp. The title
  // box ends at the frame's middle and the subtitle starts 3 px below it.
  ui::drawElidedLine(painter, QRectF(x, middle - 18, std::max<qreal>(0, titleWidth), 18), title, titleFont,
                     tokens.text());
  if (marked) {
    ui::icons::paint(painter, QRectF(x + titleWidth + 4, middle - 18, 13, 18), ui::MIcon::outlined("link"),
                     13, tokens.muted());
  }
  // The subtitle uses the full width, because the link icon occupies only the title line.
  ui::drawElidedLine(painter, QRectF(x, middle + 3, width, 15), subtitleOf(documentId), ui::kitFont(this, 11),
                     tokens.muted());
}

}  // namespace qavro::document_list
