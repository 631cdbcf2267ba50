/*
 * Measures and paints the rows of a block editor and reports their clickable areas. kindOf sorts a
 * block first. For text rows, textFrame reserves the insets around the text, and paintTextRow
 * draws the marks, badges and chips into those insets, leaving the text itself to the caller. For
 * the other kinds, fixedRowHeight gives the height and paintFixedRow fills it. No state is kept
 * between calls, so measuring and painting agree only when both get the same block, facts, context
 * and width, and when paired constants change together.
 */
#include "vardle_editor_ui/block_row.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "vardle_editor_ui/style.h"
#include "vardle_editor_ui/syntax.h"
#include "vardle_editor_ui/text_painter.h"

namespace vardle::editor {

// The label maps are keyed by the values stored in a task, such as "in_progress", and not by shown
// text. The formatters are replaceable callbacks; the code below that uses formatDate, formatDue,
// formatPeople and formatBytes tests for an empty one first.
EditorStrings defaultEditorStrings() {
  EditorStrings s;
  s.protectedTitle = QStringLiteral("Geschützter Inhalt");
  s.protectedText = QStringLiteral("Dieser Inhalt stammt aus einer neueren Version und bleibt unverändert.");
  s.statusLabels = {{"todo", QStringLiteral("Offen")},
                    {"in_progress", QStringLiteral("In Arbeit")},
                    {"blocked", QStringLiteral("Blockiert")},
                    {"done", QStringLiteral("Erledigt")},
                    {"cancelled", QStringLiteral("Abgebrochen")}};
  s.priorityLabels = {{"low", QStringLiteral("Niedrig")},
                      {"normal", QStringLiteral("Normal")},
                      {"high", QStringLiteral("Hoch")}};
  s.toggleDoneTooltip = QStringLiteral("Aufgabe erledigen oder wieder öffnen");
  s.dueLabel = QStringLiteral("Fällig");
  s.plannedLabel = QStringLiteral("Geplant");
  s.recurringLabel = QStringLiteral("Wiederholt");
  s.reminderLabel = QStringLiteral("Erinnerung");
  s.targetUnavailable = QStringLiteral("Ziel derzeit nicht verfügbar");
  s.formatDate = [](const std::string& date) { return QString::fromStdString(style::germanDate(date)); };
  // Only the "date" member is read. A due value that is no object, or whose date is missing or not
  // a string, gives "?" instead of an empty label.
  s.formatDue = [](const Json& due) {
    const Json* date = due.isObject() ? due.find("date") : nullptr;
    return date != nullptr && date->isString() ? QString::fromStdString(style::germanDate(date->asString()))
                                               : QStringLiteral("?");
  };
  s.formatPeople = [](std::int64_t count) {
    return count == 1 ? QStringLiteral("1 Person") : QStringLiteral("%1 Personen").arg(count);
  };
  s.attachmentLabel = QStringLiteral("Anhang");
  s.imageLabel = QStringLiteral("Bild");
  s.imageLoading = QStringLiteral("Bild wird geladen …");
  s.imageNotLocal = QStringLiteral("Bild nicht lokal verfügbar");
  s.formatBytes = [](std::int64_t bytes) { return style::formatBytes(bytes, true); };
  s.formatTable = [](std::int64_t rows, std::int64_t columns) {
    return QStringLiteral("Tabelle, %1 Zeilen, %2 Spalten").arg(rows).arg(columns);
  };
  s.formatCell = [](std::int64_t row, std::int64_t column) {
    return QStringLiteral("Zeile %1, Spalte %2").arg(row).arg(column);
  };
  s.automaticLabel = QStringLiteral("Automatisch");
  s.plainTextLabel = QStringLiteral("Klartext");
  s.changeCodeLanguage = QStringLiteral("Sprache des Codeblocks ändern");
  s.todoLabel = QStringLiteral("TODO");
  s.openPointHint = QStringLiteral("Hier fehlt noch etwas");
  s.dragHint = QStringLiteral("Ziehen, um den Block zu verschieben");
  s.documentLabel = QStringLiteral("Dokumentinhalt");
  s.bulletLabel = QStringLiteral("Aufzählungspunkt");
  s.formatNumber = [](std::int64_t number) { return QStringLiteral("Punkt %1").arg(number); };
  s.quoteLabel = QStringLiteral("Zitat");
  s.calloutLabel = QStringLiteral("Hinweis");
  s.openPointLabel = QStringLiteral("Offener Punkt, noch auszufüllen");
  s.codeLabel = QStringLiteral("Code");
  // The two-argument arg() fills both placeholders in one pass, so a "%2" inside the status text
  // would not be replaced by the date, as it would with chained calls.
  s.formatTask = [](const QString& status, const std::optional<QString>& due) {
    return due ? QStringLiteral("Aufgabe, %1, fällig %2").arg(status, *due)
               : QStringLiteral("Aufgabe, %1").arg(status);
  };
  s.formatOpen = [](const QString& text) { return QStringLiteral("Öffnen: %1").arg(text); };
  return s;
}

namespace block_row {

namespace {

// Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 with
// factor 0.5 ends at 0.25. The colour is taken by value, so the caller's copy stays as it was.
QColor withOpacity(QColor color, double factor) {
  color.setAlphaF(static_cast<float>(color.alphaF() * factor));
  return color;
}

// The first entry with this key wins. An unknown name gives nullopt, which lets each caller choose
// its own fallback colour.
std::optional<QColor> namedHighlight(const EditorStyle& style, std::string_view name) {
  for (const auto& [key, color] : style.fields().highlights)
    if (key == name) return style::qColor(color);
  return std::nullopt;
}

// Returns a reference into the block's attributes, so it must not outlive them. A missing
// attribute gives one shared default-constructed value, which is why callers test the type of the
// result and not a pointer.
const Json& attribute(const Block& block, std::string_view name) {
  static const Json none;
  const Json* value = block.attrs().find(name);
  return value != nullptr ? *value : none;
}

// A missing attribute and one of another type both come back as an empty string, so callers can't
// tell these cases from a stored empty string.
std::string stringAttribute(const Block& block, std::string_view name) {
  const Json& value = attribute(block, name);
  return value.isString() ? value.asString() : std::string();
}

const Json& taskMap(const Block& block) { return attribute(block, "task"); }

// Base body style as a span style, with a size factor and changes.
SpanStyle bodySpan(const Context& context) { return style::spanStyle(*context.style->fields().body); }

// 15 is the size used when the body style sets none; firstLineHeight falls back to the same
// number.
double bodySize(const Context& context) { return context.style->fields().body->fontSize.value_or(15); }

// Derives a font from the body style: with a body size of 15, factor 0.8 gives 12. The weight is
// always overwritten, so even factor 1.0 does not keep the body's own weight.
QFont smallFont(const Context& context, double factor, int weight = 400) {
  SpanStyle span = bodySpan(context);
  span.fontSize = bodySize(context) * factor;
  span.fontWeight = weight;
  return fontOf(span);
}

double lineHeightOf(const QFont& font) { return QFontMetricsF(font).height(); }

// Chip geometry.
constexpr double kChipPadX = 6;
// Padding inside a chip, counted on both sides by chipHeight and chipWidth.
constexpr double kChipPadY = 1;
// Horizontal space between neighbouring chips; kChipLineGap is the vertical space between wrapped
// lines.
constexpr double kChipGap = 4;
constexpr double kChipLineGap = 2;

QFont chipFont(const Context& context) { return smallFont(context, 0.8); }
// The last 2 adds one unit at the top and one at the bottom for the outline that paintChip draws
// inside the rectangle. chipWidth does the same for left and right.
double chipHeight(const Context& context) { return lineHeightOf(chipFont(context)) + 2 * kChipPadY + 2; }
double chipWidth(const Context& context, const QString& label) {
  return QFontMetricsF(chipFont(context)).horizontalAdvance(label) + 2 * kChipPadX + 2;
}

// The chips laid out in lines of `width`: their rectangles relative to the
// chip area's top left, and the area's height.
std::pair<std::vector<QRectF>, double> layoutChips(const std::vector<Chip>& chips, const Context& context,
                                                   double width) {
  std::vector<QRectF> rects;
  double x = 0;
  double y = 0;
  // All chips share one font, so one height serves every line.
  const double h = chipHeight(context);
  for (const Chip& chip : chips) {
    const double w = chipWidth(context, chip.label);
    // The x > 0 test keeps a chip wider than the whole area on its current empty line; without it
    // such a chip would first leave a blank line. With width 100 and chips of 40, 50 and 30, the
    // second starts at 44 and ends at 94, while the third would start at 98 and so wraps to x = 0.
    if (x > 0 && x + w > width) {
      x = 0;
      y += h + kChipLineGap;
    }
    rects.emplace_back(x, y, w, h);
    x += w + kChipGap;
  }
  // y is the top of the last line, so its height is added here. No chips means height 0, not one
  // empty line.
  return {rects, chips.empty() ? 0.0 : y + h};
}

void paintChip(QPainter& painter, const QRectF& rect, const QString& label, QColor color,
               const Context& context) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withOpacity(color, 0.5), 1));
  painter.setBrush(Qt::NoBrush);
  // Moving the edges in by half the pen width keeps the one-unit outline inside rect, which is
  // also the rectangle reported as the clickable control.
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.setFont(chipFont(context));
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, label);
  painter.restore();
}

void paintStatusMark(QPainter& painter, const QRectF& r, const std::string& status, const Context& context) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = style::qColor(context.style->fields().accent);
  const QColor outline = status == "cancelled" ? style::qColor(context.style->fields().muted) : accent;
  QPainterPath box;
  box.addRoundedRect(r.adjusted(0.7, 0.7, -0.7, -0.7), 4, 4);
  const double w = r.width();
  const double h = r.height();
  // Turns fractions of the mark's rectangle into points, so the strokes scale with it: in a 15 by
  // 15 mark, at(0.25, 0.52) lies 3.75 from the left and 7.8 from the top.
  const auto at = [&](double x, double y) { return QPointF(r.left() + x * w, r.top() + y * h); };
  if (status == "done") {
    painter.fillPath(box, accent);
    QPainterPath check;
    check.moveTo(at(0.25, 0.52));
    check.lineTo(at(0.43, 0.70));
    check.lineTo(at(0.76, 0.32));
    painter.strokePath(check, QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  } else {
    painter.strokePath(box, QPen(outline, 1.4));
    if (status == "in_progress") {
      // The clip cuts the square-cornered half fill to the rounded box. The restore() at the end
      // removes it, so the clip does not reach later drawing.
      painter.setClipPath(box);
      painter.fillRect(QRectF(r.left(), r.top(), w / 2, h), withOpacity(accent, 0.6));
    } else if (status == "blocked") {
      painter.setPen(QPen(outline, 2.0));
      painter.drawLine(at(0.25, 0.5), at(0.75, 0.5));
    } else if (status == "cancelled") {
      painter.setPen(QPen(outline, 1.4));
      painter.drawLine(at(0.28, 0.28), at(0.72, 0.72));
      painter.drawLine(at(0.72, 0.28), at(0.28, 0.72));
    }
  }
  painter.restore();
}

// Outer space above a row. Measuring and painting both go through this function, so headings get
// their larger gap in both.
double topSpacing(const Block& block) { return block.type() == "heading" ? 12 : 4; }
constexpr double kBottomSpacing = 4;

// The body's first line height, for centring markers.
double firstLineHeight(const Block& block, const Context& context) {
  // The style's height is a multiplier of the font size: the fallbacks give 15 * 1.2 = 18.
  const TextStylePtr text = textStyleOf(block, *context.style);
  return text->fontSize.value_or(15) * text->height.value_or(1.2);
}

QString elided(const QFont& font, const QString& text, double width) {
  // Narrow or deeply indented rows can leave a negative width, which is raised to 0 before
  // eliding.
  return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, QColor fill, QColor border = {},
                 double borderWidth = 0) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(fill);
  // Without a width, or with the default invalid colour, only the fill is drawn.
  if (borderWidth > 0 && border.isValid()) {
    // A stroke is centred on its path, so the rectangle shrinks by half the border width to keep
    // the border within rect. A border of 2 therefore takes no more room than a border of 1.
    const double inset = borderWidth / 2;
    painter.setPen(QPen(border, borderWidth));
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
  } else {
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rect, radius, radius);
  }
  painter.restore();
}

QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The order of the tests matters. Protection comes first, so a protected block of a known type is
// still shown as a box. The embed types are tested before isText(), so they get a card whatever
// isText() says. A type matched by no test also ends as a protected box.
Kind kindOf(const Block& block) {
  if (block.isProtected()) return Kind::protectedBox;
  const std::string& type = block.type();
  if (type == "divider") return Kind::divider;
  if (type == "reference_embed" || type == "web_card") return Kind::embed;
  if (block.isText()) return Kind::text;
  if (type == "image") return Kind::image;
  if (type == "attachment") return Kind::attachment;
  return Kind::protectedBox;
}

// An open point is a callout with its own look, so code that branches on the type must ask this
// before it tests for "callout".
bool isOpenPoint(const Block& block) {
  return block.type() == "callout" && stringAttribute(block, "variant") == "todo";
}

std::string taskStatus(const Block& block) {
  const Json& task = taskMap(block);
  const Json* status = task.isObject() ? task.find("status") : nullptr;
  return status != nullptr && status->isString() ? status->asString() : "todo";
}

// The type is checked first because taskStatus gives an answer for any block, even one without a
// task map.
bool isClosedTask(const Block& block) {
  if (block.type() != "task") return false;
  const std::string status = taskStatus(block);
  return status == "done" || status == "cancelled";
}

TextStylePtr textStyleOf(const Block& block, const EditorStyle& style) {
  TextStylePtr base = style.fields().body;
  if (block.type() == "heading") {
    const Json& level = attribute(block, "level");
    // A heading level that is missing or not an integer counts as 1. Others are clamped to the
    // three heading styles: level 0 uses index 0 and level 5 uses index 2, so the index stays in
    // range.
    const std::int64_t n = level.isInt() ? level.asInt() : 1;
    base = style.fields().headings[static_cast<std::size_t>(std::clamp<std::int64_t>(n, 1, 3) - 1)];
  } else if (block.type() == "code") {
    base = style.fields().codeText;
  }
  // Done and cancelled tasks get the closed variant of the base style. firstLineHeight reads this
  // result too, so marker placement follows any change of size in it.
  return isClosedTask(block) ? style.closedTask(base) : base;
}

QString bulletMarker(int depth) {
  static const QString markers[] = {QStringLiteral("•"), QStringLiteral("◦"), QStringLiteral("▪")};
  // The markers repeat every three levels: depth 4 gives index 1. In C++ -1 % 3 is -1, so adding 3
  // and taking the remainder again turns depth -1 into index 2 instead of reading before the
  // array.
  return markers[((depth % 3) + 3) % 3];
}

// Builds the chips in a fixed order from the fields that hold something to show. textFrame uses
// the result to reserve height and paintTextRow to draw, so it must depend on nothing but its
// arguments.
std::vector<Chip> taskChips(const Block& task, const EditorStrings& strings, const EditorStyle& style) {
  std::vector<Chip> chips;
  const Json& map = taskMap(task);
  if (!map.isObject()) return chips;
  // Stands in a shared default value for a missing key, so each field below needs just one type
  // test.
  const auto member = [&](std::string_view key) -> const Json& {
    static const Json none;
    const Json* value = map.find(key);
    return value != nullptr ? *value : none;
  };
  // Only "high" and "low" get a chip; "normal" and unknown values show nothing. High is drawn in
  // the accent colour, while a chip without a colour falls back to muted in paintTextRow.
  if (const Json& priority = member("priority");
      priority.isString() && (priority.asString() == "high" || priority.asString() == "low")) {
    const auto label = strings.priorityLabels.find(priority.asString());
    chips.push_back(
        {TaskField::priority,
         label != strings.priorityLabels.end() ? label->second : qText(priority.asString()),
         priority.asString() == "high" ? std::optional(style::qColor(style.fields().accent)) : std::nullopt});
  }
  if (const Json& planned = member("plannedDate"); planned.isString())
    chips.push_back({TaskField::plannedDate,
                     strings.plannedLabel + " " +
                         (strings.formatDate ? strings.formatDate(planned.asString())
                                             : qText(style::germanDate(planned.asString()))),
                     std::nullopt});
  if (const Json& due = member("due"); due.isObject()) {
    QString text = strings.formatDue ? strings.formatDue(due) : QString();
    // A due object always yields a chip, even if the formatter is unset or returns nothing, so a
    // due date that can't be read stays visible as "?".
    if (text.isEmpty()) text = QStringLiteral("?");
    chips.push_back({TaskField::due, strings.dueLabel + " " + text, std::nullopt});
  }
  if (const Json& people = member("assigneeIds"); people.isArray() && people.size() > 0) {
    const auto count = static_cast<std::int64_t>(people.size());
    chips.push_back({TaskField::assignees,
                     strings.formatPeople ? strings.formatPeople(count) : QString::number(count),
                     std::nullopt});
  }
  if (const Json& recurrence = member("recurrence"); recurrence.isObject()) {
    // The recurrence must be switched on with a real boolean true; a missing flag or one of
    // another type counts as off.
    const Json* enabled = recurrence.find("enabled");
    if (enabled != nullptr && enabled->isBool() && enabled->asBool())
      chips.push_back({TaskField::recurrence, strings.recurringLabel, std::nullopt});
  }
  if (const Json& reminders = member("reminders"); reminders.isArray()) {
    // One chip stands for all reminders, so the loop stops at the first enabled one. Entries that
    // are not objects are skipped.
    for (const Json& reminder : reminders.asArray()) {
      const Json* enabled = reminder.isObject() ? reminder.find("enabled") : nullptr;
      if (enabled != nullptr && enabled->isBool() && enabled->asBool()) {
        chips.push_back({TaskField::reminders, strings.reminderLabel, std::nullopt});
        break;
      }
    }
  }
  return chips;
}

QString codeChipLabel(const Block& code, const CodeHighlights::Answer& answer, const EditorStrings& strings) {
  // No language in the answer has two meanings. If the block's attribute is missing or null,
  // nothing was chosen and the label says automatic; if the attribute holds a value, the label
  // says plain text.
  if (!answer.language)
    return attribute(code, "language").isNull() || !code.attrs().find("language") ? strings.automaticLabel
                                                                                  : strings.plainTextLabel;
  // A language without a display name is shown by its identifier. A detected one also gets the
  // automatic label in front, so it can be told from a chosen one.
  const QString name = qText(syntax::languageName(*answer.language).value_or(*answer.language));
  return answer.detected ? strings.automaticLabel + QStringLiteral(" · ") + name : name;
}

std::vector<InlineDecoration> syntaxDecorations(const std::vector<syntax::Token>& tokens,
                                                std::int64_t textLength, const TextStyle& base) {
  const QColor text = base.color ? style::qColor(*base.color) : QColor(Qt::black);
  // The background isn't known here, so it is inferred from the text: light text, with a lightness
  // above 0.5, selects the colours for a dark background.
  const bool dark = text.lightnessF() > 0.5;
  struct Row {
    const char* scopes;
    QRgb light;
    QRgb dark;
  };
  // Each row maps a space-separated list of scopes to a colour for light and one for dark
  // backgrounds. Earlier rows win. The values carry no alpha, and QColor::fromRgb makes them
  // opaque.
  static const Row palette[] = {
      {"keyword", 0x8E2BB8, 0xC792EA},
      {"built_in title", 0x1A5FD0, 0x82AAFF},
      {"type attr attribute", 0xA0570A, 0xFFCB6B},
      {"literal number", 0xB4441A, 0xF78C6C},
      {"string", 0x2E7D32, 0xC3E88D},
      {"regexp meta symbol", 0x00838F, 0x89DDFF},
      {"comment", 0x6F737A, 0x8A919E},
      {"variable name tag", 0xC62828, 0xF07178},
      {"params", 0x1F1F1F, 0xE6E6E6},
      {"selector section", 0x8E2BB8, 0xC792EA},
      {"addition", 0x2E7D32, 0xC3E88D},
      {"deletion", 0xC62828, 0xF07178},
      {"strong code quote bullet", 0x1A5FD0, 0x82AAFF},
  };
  const auto colorFor = [&](std::string_view scope) -> std::optional<QColor> {
    for (const Row& row : palette) {
      std::string_view list = row.scopes;
      while (!list.empty()) {
        const auto space = list.find(' ');
        // Compares whole words of the list, so the scope "attr" does not match "attribute". With
        // no space left, substr takes the rest of the list and the loop ends after this
        // comparison.
        if (list.substr(0, space) == scope) return QColor::fromRgb(dark ? row.dark : row.light);
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
      }
    }
    return std::nullopt;
  };
  std::vector<InlineDecoration> decorations;
  for (const syntax::Token& token : tokens) {
    // Tokens may reach past the text they are applied to. One that starts at or after the end is
    // dropped, and the end of the others is cut: with length 10, a token from 8 to 15 colours 8 to
    // 10.
    if (token.start >= textLength) continue;
    std::optional<QColor> color = colorFor(token.scope);
    // If the full scope has no colour, the part before the first dot is tried, so "title.function"
    // is coloured as "title". The search starts at index 1, so a leading dot never yields an empty
    // name.
    const auto dot = token.scope.find('.', 1);
    if (!color && dot != std::string::npos) color = colorFor(std::string_view(token.scope).substr(0, dot));
    if (!color) continue;
    InlineDecoration decoration;
    decoration.range = TextRange{token.start, std::min<std::int64_t>(token.end, textLength)};
    decoration.style.color = *color;
    // rfind with position 0 is a prefix test, so scopes that extend "comment" turn italic as well.
    if (token.scope.rfind("comment", 0) == 0) decoration.style.italic = true;
    decorations.push_back(std::move(decoration));
  }
  return decorations;
}

// Returns the space between the row's edges and its text. Whatever paintTextRow draws beside,
// above or below the text must fit in here, so each branch has a counterpart there with the same
// numbers.
TextFrame textFrame(const Block& block, const Facts& facts, const Context& context, double width) {
  TextFrame f;
  f.left = facts.depth * kIndent;
  f.top = topSpacing(block);
  f.bottom = kBottomSpacing;
  const std::string& type = block.type();
  if (type == "bullet_item" || type == "numbered_item") {
    f.left += kMarkerWidth;
  } else if (type == "task") {
    f.left += kMarkerWidth;
    // A delegate that supplies its own task accessory or controls replaces the built-in chips.
    // paintTextRow tests the same condition; if the two differed, chips would be drawn without
    // space or space would stay empty.
    if (!context.delegate || (!context.delegate->taskAccessory && !context.delegate->taskControls)) {
      const auto chips = taskChips(block, *context.strings, *context.style);
      // The chips wrap at the width left beside the indent and the marker. The 2 is the gap below
      // the text, which paintTextRow adds again when it places them, so the last line ends at the
      // outer bottom spacing.
      if (!chips.empty()) f.bottom += 2 + layoutChips(chips, context, width - f.left).second;
    }
  } else if (type == "quote") {
    // 3 for the bar that paintTextRow draws, then 12 between bar and text.
    f.left += 3 + 12;
  } else if (isOpenPoint(block)) {
    const QFont badge = smallFont(context, 0.72, 700);
    // From the left: bar 3, gap 8, badge with 10 of padding in total, gap 8. The badge is measured
    // with the same font and padding when it is painted, so the text starts 8 after its edge.
    f.left += 3 + 8 + QFontMetricsF(badge).horizontalAdvance(context.strings->todoLabel) + 10 + 8;
    f.top += 6;
    f.right += 10;
    f.bottom += 6;
  } else if (type == "callout") {
    f.left += 10;
    f.top += 10;
    f.right += 10;
    f.bottom += 10;
  } else if (type == "code") {
    f.left += 10;
    // Leaves 10 above the language chip, then the chip itself and 4 below it, so the chip has a
    // line of its own over the code.
    f.top += 10 + chipHeight(context) + 4;
    f.right += 10;
    f.bottom += 10;
  }
  return f;
}

// Draws everything around the text and returns the clickable areas. With a null painter it draws
// nothing but still computes the same controls, so hit testing can run without painting. The frame
// must be the one textFrame returned for the same block and width.
std::vector<Control> paintTextRow(QPainter* painter, const QRectF& row, const TextFrame& frame,
                                  const Block& block, const Facts& facts, const Context& context) {
  std::vector<Control> controls;
  const EditorStyleFields& s = context.style->fields();
  const QString id = qText(block.id());
  const std::string& type = block.type();
  // The framed content: the row without its outer spacing.
  const QRectF content(row.left() + facts.depth * kIndent, row.top() + topSpacing(block),
                       row.width() - facts.depth * kIndent,
                       row.height() - topSpacing(block) - kBottomSpacing);
  const QRectF text(row.left() + frame.left, row.top() + frame.top, row.width() - frame.left - frame.right,
                    row.height() - frame.top - frame.bottom);
  // The flash goes down first, so that markers and bars are drawn over it.
  if (painter != nullptr && facts.flashing)
    fillRounded(*painter, content, 4,
                namedHighlight(*context.style, "yellow").value_or(QColor(255, 228, 92, 136)));
  const double lineHeight = firstLineHeight(block, context);
  // Spans just the first text line, so a marker stays beside the first line when the text wraps.
  const QRectF markerBox(content.left(), text.top(), kMarkerWidth, lineHeight);
  if (painter != nullptr && (type == "bullet_item" || type == "numbered_item")) {
    painter->save();
    painter->setFont(fontOf(bodySpan(context)));
    painter->setPen(style::qColor(s.muted));
    const QString marker =
        type == "bullet_item" ? bulletMarker(facts.depth) : QString::number(facts.number) + ".";
    painter->drawText(markerBox, Qt::AlignLeft | Qt::AlignVCenter, marker);
    painter->restore();
  } else if (type == "task") {
    // Centres the 15-unit mark on the first line: with a line height of 18 the centre is at 9 and
    // the mark starts 1.5 below the text's top.
    const QRectF mark(markerBox.left(), markerBox.center().y() - 7.5, 15, 15);
    if (painter != nullptr) paintStatusMark(*painter, mark, taskStatus(block), context);
    // Added outside the painter check, and also when a delegate replaces the chips, so the mark
    // can be clicked in both cases.
    controls.push_back({Control::Kind::taskMark, TaskField::status, mark, QStringLiteral("task-mark-") + id});
    if (!context.delegate || (!context.delegate->taskAccessory && !context.delegate->taskControls)) {
      const auto chips = taskChips(block, *context.strings, *context.style);
      const auto [rects, height] = layoutChips(chips, context, text.width());
      // layoutChips works from its own origin, so the rectangles are moved to 2 below the text,
      // into the space textFrame added to the bottom inset.
      const QPointF origin(text.left(), text.bottom() + 2);
      for (std::size_t i = 0; i < chips.size(); ++i) {
        const QRectF rect = rects[i].translated(origin);
        if (painter != nullptr)
          paintChip(*painter, rect, chips[i].label, chips[i].color.value_or(style::qColor(s.muted)), context);
        controls.push_back(
            {Control::Kind::taskChip, chips[i].field, rect,
             QStringLiteral("task-%1-%2").arg(QLatin1String(taskFieldName(chips[i].field)), id)});
      }
    }
  } else if (painter != nullptr && type == "quote") {
    painter->fillRect(QRectF(content.left(), content.top(), 3, content.height()), style::qColor(s.quoteBar));
  } else if (isOpenPoint(block)) {
    // Without an "orange" highlight in the style, the muted colour serves for the background, the
    // bar and the badge alike.
    const QColor accent = namedHighlight(*context.style, "orange").value_or(style::qColor(s.muted));
    if (painter != nullptr) {
      fillRounded(*painter, content, 6, withOpacity(accent, 0.45));
      painter->fillRect(QRectF(content.left(), content.top(), 3, content.height()), accent);
      const QFont badge = smallFont(context, 0.72, 700);
      // Must match the badge width in textFrame, or the badge and the text would overlap or drift
      // apart.
      const double w = QFontMetricsF(badge).horizontalAdvance(context.strings->todoLabel) + 10;
      const QRectF badgeBox(content.left() + 3 + 8, text.top() + 2, w, lineHeightOf(badge) + 2);
      fillRounded(*painter, badgeBox, 4, accent);
      painter->save();
      painter->setFont(badge);
      painter->setPen(style::qColor(s.body->color.value_or(0xFF000000)));
      painter->drawText(badgeBox, Qt::AlignCenter, context.strings->todoLabel);
      painter->restore();
    }
  } else if (painter != nullptr && type == "callout") {
    fillRounded(*painter, content, 6, style::qColor(s.calloutBackground));
  } else if (type == "code") {
    if (painter != nullptr) fillRounded(*painter, content, 4, style::qColor(s.surface));
    const QString label = codeChipLabel(block, facts.code, *context.strings);
    const double w = chipWidth(context, label);
    // Placed from the right edge, so a longer label grows to the left. Its top lies 10 below the
    // content's, in the space textFrame keeps free above the code.
    const QRectF chip(content.right() - 10 - w, content.top() + 10, w, chipHeight(context));
    if (painter != nullptr) paintChip(*painter, chip, label, style::qColor(s.muted), context);
    controls.push_back(
        {Control::Kind::languageChip, TaskField::status, chip, QStringLiteral("code-language-") + id});
  }
  return controls;
}

QSizeF imageDisplaySize(QSizeF size, double available) {
  // An empty or negative size gives an invalid QSizeF, and the division below never sees a zero
  // width.
  if (size.width() <= 0 || size.height() <= 0) return {};
  // Shrinks to the available width but never enlarges: 1000 by 500 with 400 available becomes 400
  // by 200, while 200 by 100 stays as it is.
  double w = std::min(size.width(), available);
  double h = w * size.height() / size.width();
  if (h > kImageMaxHeight) {
    // Works from the original ratio again. Since the height goes down, the width goes down too and
    // still fits the available space.
    w = size.width() * kImageMaxHeight / size.height();
    h = kImageMaxHeight;
  }
  return {w, h};
}

namespace {

// The texts of one embed card, resolved once by embedTexts so that measuring and painting see the
// same choice. An excerpt is filled in only when there are no lines.
struct EmbedTexts {
  QString title;
  QString source;
  QString excerpt;
  bool available = true;
  std::vector<EmbedLine> lines;
};

// One excerpt line of an embed card: its prefix and its font.
struct LineLook {
  QString prefix;
  QFont font;
  bool muted = false;
};

// Used by embedLinesHeight and by paintFixedRow, so a font changed here alters the measured and
// the painted height together.
LineLook lineLook(const EmbedLine& line, const Context& context) {
  LineLook look;
  SpanStyle span = bodySpan(context);
  const double size = span.fontSize.value_or(14);
  switch (line.kind) {
    case EmbedLineKind::heading:
      span.fontWeight = 700;
      // Level 1 is enlarged by 1.25 and the other levels by 1.1: a size of 16 becomes 20 or 17.6.
      span.fontSize = size * (line.level == 1 ? 1.25 : 1.1);
      break;
    case EmbedLineKind::bullet:
      look.prefix = QStringLiteral("•");
      break;
    case EmbedLineKind::numbered:
      look.prefix = QString::number(line.number) + ".";
      break;
    case EmbedLineKind::task:
      look.prefix = line.checked ? QStringLiteral("☑") : QStringLiteral("☐");
      look.muted = line.checked;
      break;
    case EmbedLineKind::quote:
      look.prefix = QStringLiteral("▍");
      span.italic = true;
      break;
    case EmbedLineKind::code:
      span.fontFamily = QStringLiteral("Menlo");
      span.fontSize = size * 0.9;
      break;
    case EmbedLineKind::note:
      span.fontSize = bodySize(context) * 0.85;
      look.muted = true;
      break;
    case EmbedLineKind::text:
      break;
  }
  look.font = fontOf(span);
  // Set on the finished font, and only for checked tasks, which are muted as well.
  look.font.setStrikeOut(line.kind == EmbedLineKind::task && line.checked);
  return look;
}

double embedLinesHeight(const std::vector<EmbedLine>& lines, const Context& context) {
  double h = 0;
  for (const EmbedLine& line : lines)
    h += 4 + lineHeightOf(lineLook(line, context).font);
  return h;
}

EmbedTexts embedTexts(const Block& block, const Context& context) {
  EmbedTexts t;
  std::optional<EmbedDisplay> display;
  if (context.delegate && context.delegate->embedDisplay) display = context.delegate->embedDisplay(block);
  // With no delegate or no answer from it, the card shows just the stored fallback label, or the
  // stored title if that is empty. The card still counts as available, so its title is not muted.
  if (!display) {
    const std::string fallback = stringAttribute(block, "fallbackLabel");
    t.title = qText(fallback.empty() ? stringAttribute(block, "title") : fallback);
    return t;
  }
  t.title = qText(display->title);
  t.available = display->available;
  if (!t.available) {
    // For an unavailable target the message takes the place of the source, and lines and excerpt
    // stay empty, so the card shrinks to title and message.
    t.source = context.strings->targetUnavailable;
  } else {
    if (display->sourceLabel) t.source = qText(*display->sourceLabel);
    t.lines = display->lines;
    // Lines take precedence over the excerpt. The painting code relies on this and does not move
    // down after an excerpt.
    if (display->excerpt && t.lines.empty()) t.excerpt = qText(*display->excerpt);
  }
  return t;
}

const Json& assetOf(const Block& block) { return attribute(block, "asset"); }

// Gives an empty string if the asset is no object, or the key is missing or holds no string.
std::string assetString(const Block& block, std::string_view key) {
  const Json& asset = assetOf(block);
  const Json* value = asset.isObject() ? asset.find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

std::int64_t assetLength(const Block& block) {
  const Json& asset = assetOf(block);
  const Json* value = asset.isObject() ? asset.find("length") : nullptr;
  // A fraction is cut off by the cast; a missing or non-numeric length counts as 0.
  return value != nullptr && value->isNumber() ? static_cast<std::int64_t>(value->asNumber()) : 0;
}

// The height inside the outer spacing. Each case sums what the same case in paintFixedRow draws,
// so a change to padding or to an optional line has to be made in both.
double contentHeight(const Block& block, const Context& context, double width, const ImageView& image) {
  const QFont body = fontOf(bodySpan(context));
  const QFont small = smallFont(context, 0.85);
  switch (kindOf(block)) {
    case Kind::divider:
      return kDividerHeight;
    case Kind::embed: {
      const EmbedTexts t = embedTexts(block, context);
      // 20 is the card's inner padding, 10 above and 10 below; the title line is always counted,
      // even when it is empty.
      double h = 20 + lineHeightOf(smallFont(context, 1.0, 600));
      if (!t.source.isEmpty()) h += lineHeightOf(small);
      if (!t.lines.empty()) h += 6 + embedLinesHeight(t.lines, context);
      if (!t.excerpt.isEmpty()) h += 4 + lineHeightOf(body);
      return h;
    }
    case Kind::attachment:
      // 8 above and 8 below one line, as in the painted card.
      return 16 + lineHeightOf(smallFont(context, 1.0, 600));
    case Kind::image: {
      double h = 4;
      // The picture's own size counts only when no known size exists. A known size wins, so the
      // row keeps its height while the image loads and after it has arrived. With neither, the
      // pending height is used.
      if (image.state == ImageState::shown && image.picture && !image.knownSize) {
        // The width loses 2 on each side for the frame, matching the 4 that h starts with.
        h += imageDisplaySize(image.picture->size(), width - 4).height();
      } else {
        h += image.knownSize ? imageDisplaySize(*image.knownSize, width - 4).height() : kImagePendingHeight;
      }
      if (!stringAttribute(block, "alt").empty()) h += 4 + lineHeightOf(small);
      return h;
    }
    default: {
      double h = 20 + lineHeightOf(small);
      if (!block.text().empty()) h += lineHeightOf(body);
      return h;
    }
  }
}

}  // namespace

double fixedRowHeight(const Block& block, const Facts& facts, const Context& context, double width,
                      const ImageView& image) {
  // The indent is taken off the width here, just as paintFixedRow takes it off the box, so images
  // are scaled for the same space.
  return topSpacing(block) + contentHeight(block, context, width - facts.depth * kIndent, image) +
         kBottomSpacing;
}

// Paints a row that has no editable text. The row should have the height fixedRowHeight returned
// for the same arguments, because the box and the image area are derived from it.
void paintFixedRow(QPainter& painter, const QRectF& row, const Block& block, const Facts& facts,
                   const Context& context, const ImageView& image) {
  const EditorStyleFields& s = context.style->fields();
  const QRectF box(row.left() + facts.depth * kIndent, row.top() + topSpacing(block),
                   row.width() - facts.depth * kIndent, row.height() - topSpacing(block) - kBottomSpacing);
  const QColor muted = style::qColor(s.muted);
  const QColor textColor = style::qColor(s.body->color.value_or(0xFF000000));
  const QFont body = fontOf(bodySpan(context));
  const QFont bold = smallFont(context, 1.0, 600);
  const QFont small = smallFont(context, 0.85);
  // The selected card has a border of 2 instead of 1. fillRounded keeps both inside the rectangle,
  // so selecting a card moves nothing in it.
  const auto selectedFrame = [&](const QRectF& r, double radius) {
    if (facts.selected)
      fillRounded(painter, r, radius, style::qColor(s.selection), style::qColor(s.accent), 2);
    else
      fillRounded(painter, r, radius, style::qColor(s.surface), style::qColor(s.border), 1);
  };
  painter.save();
  if (facts.flashing)
    fillRounded(painter, box, 4,
                namedHighlight(*context.style, "yellow").value_or(QColor(255, 228, 92, 136)));
  switch (kindOf(block)) {
    case Kind::divider:
      if (facts.selected) fillRounded(painter, box, 4, style::qColor(s.selection));
      painter.fillRect(QRectF(box.left(), box.center().y() - 0.5, box.width(), 1), style::qColor(s.border));
      break;
    case Kind::embed: {
      const EmbedTexts t = embedTexts(block, context);
      selectedFrame(box, 8);
      const QRectF inner = box.adjusted(14, 10, -14, -10);
      painter.setFont(body);
      painter.setPen(muted);
      // The arrow forms its own column: title, source, excerpt and lines all start to the right of
      // it.
      const double arrow = QFontMetricsF(body).horizontalAdvance(QStringLiteral("↗ "));
      painter.drawText(QRectF(inner.left(), inner.top(), arrow, lineHeightOf(bold)), Qt::AlignVCenter,
                       QStringLiteral("↗ "));
      double y = inner.top();
      const double x = inner.left() + arrow;
      const double w = inner.right() - x;
      painter.setFont(bold);
      painter.setPen(t.available ? textColor : muted);
      painter.drawText(QRectF(x, y, w, lineHeightOf(bold)), Qt::AlignVCenter, elided(bold, t.title, w));
      y += lineHeightOf(bold);
      if (!t.source.isEmpty()) {
        painter.setFont(small);
        painter.setPen(muted);
        painter.drawText(QRectF(x, y, w, lineHeightOf(small)), Qt::AlignVCenter, elided(small, t.source, w));
        y += lineHeightOf(small);
      }
      if (!t.excerpt.isEmpty()) {
        painter.setFont(body);
        painter.setPen(textColor);
        // y is not advanced here, which works because embedTexts never fills both the excerpt and
        // the lines.
        painter.drawText(QRectF(x, y + 4, w, lineHeightOf(body)), Qt::AlignVCenter,
                         elided(body, t.excerpt, w));
      }
      y += t.lines.empty() ? 0 : 6;
      for (const EmbedLine& line : t.lines) {
        const LineLook look = lineLook(line, context);
        const double h = lineHeightOf(look.font);
        const double indent = static_cast<double>(line.depth) * 18;
        // Each depth level indents by 18, and a prefix takes a column of 22: a bullet at depth 2
        // has its text at x + 36 + 22. Lines without a prefix start at the indent itself.
        const double textX = x + indent + (look.prefix.isEmpty() ? 0 : 22);
        // The prefix uses the body font, so it is neither struck through nor italic when the
        // line's text is.
        painter.setFont(body);
        painter.setPen(muted);
        if (!look.prefix.isEmpty())
          painter.drawText(QRectF(x + indent, y + 2, 22, h), Qt::AlignVCenter, look.prefix);
        painter.setFont(look.font);
        painter.setPen(look.muted ? muted : textColor);
        painter.drawText(QRectF(textX, y + 2, x + w - textX, h), Qt::AlignVCenter,
                         elided(look.font, qText(line.text), x + w - textX));
        // The step of 4 plus the font height must equal the one in embedLinesHeight. Drawing at y
        // + 2 puts half of the 4 above the line and half below.
        y += 4 + h;
      }
      break;
    }
    case Kind::attachment: {
      selectedFrame(box, 8);
      const QRectF inner = box.adjusted(12, 8, -12, -8);
      const QString label = context.strings->attachmentLabel + QStringLiteral(" · ");
      const QString size = QStringLiteral("  ") + (context.strings->formatBytes
                                                       ? context.strings->formatBytes(assetLength(block))
                                                       : QString::number(assetLength(block)));
      const double labelWidth = QFontMetricsF(body).horizontalAdvance(label);
      const double sizeWidth = QFontMetricsF(body).horizontalAdvance(size);
      const QString name =
          elided(bold, qText(assetString(block, "name")), inner.width() - labelWidth - sizeWidth);
      // Measured after eliding, so the size follows the visible name directly instead of standing
      // at the right edge.
      const double nameWidth = QFontMetricsF(bold).horizontalAdvance(name);
      painter.setFont(body);
      painter.setPen(muted);
      painter.drawText(QRectF(inner.left(), inner.top(), labelWidth, inner.height()), Qt::AlignVCenter,
                       label);
      painter.setFont(bold);
      painter.setPen(textColor);
      painter.drawText(QRectF(inner.left() + labelWidth, inner.top(), nameWidth + 1, inner.height()),
                       Qt::AlignVCenter, name);
      painter.setFont(body);
      painter.setPen(muted);
      painter.drawText(
          QRectF(inner.left() + labelWidth + nameWidth, inner.top(), sizeWidth + 1, inner.height()),
          Qt::AlignVCenter, size);
      break;
    }
    case Kind::image: {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(facts.selected ? style::qColor(s.accent) : QColor(Qt::transparent), 2));
      painter.setBrush(Qt::NoBrush);
      const std::string alt = stringAttribute(block, "alt");
      const double captionHeight = alt.empty() ? 0 : 4 + lineHeightOf(small);
      // Leaves 2 around the picture and takes the caption's height off the bottom, so picture and
      // caption never share space.
      const QRectF area = box.adjusted(2, 2, -2, -2 - captionHeight);
      const bool placeholder = image.state == ImageState::loading || image.state == ImageState::failed;
      if (image.state == ImageState::shown && image.picture && !image.picture->isNull()) {
        // Fits the picture into the reserved area by its own ratio. If that ratio differs from the
        // known size the height was based on, space stays free and the picture is not stretched.
        const QSizeF fit = QSizeF(image.picture->size()).scaled(area.size(), Qt::KeepAspectRatio);
        // Aligned to the left edge and centred only vertically.
        const QRectF target(area.left(), area.center().y() - fit.height() / 2, fit.width(), fit.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image.picture);
      } else if (placeholder) {
        painter.fillRect(area, style::qColor(s.surface));
        painter.setFont(small);
        painter.setPen(muted);
        painter.drawText(area.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         context.strings->imageLabel + QStringLiteral(": ") +
                             (image.state == ImageState::failed ? context.strings->imageNotLocal
                                                                : context.strings->imageLoading));
      }
      painter.drawRoundedRect(box.adjusted(1, 1, -1, -1 - captionHeight), 4, 4);
      if (!alt.empty()) {
        painter.setFont(small);
        painter.setPen(muted);
        // area.bottom() already excludes the caption, so adding 4 puts the text 2 above the bottom
        // of the box when summed up with the caption's height.
        painter.drawText(QRectF(box.left() + 2, area.bottom() + 4, box.width() - 4, lineHeightOf(small)),
                         Qt::AlignLeft | Qt::AlignVCenter, elided(small, qText(alt), box.width() - 4));
      }
      break;
    }
    // Shows the type's name in the title line, so a reader can tell which kind of content is being
    // kept.
    default: {
      fillRounded(painter, box, 4, style::qColor(s.protectedBackground));
      // Laid over the protected background at half its alpha, so that background still shows
      // through a selected box.
      if (facts.selected) fillRounded(painter, box, 4, withOpacity(style::qColor(s.selection), 0.5));
      const QRectF inner = box.adjusted(10, 10, -10, -10);
      painter.setFont(small);
      painter.setPen(muted);
      painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), lineHeightOf(small)),
                       Qt::AlignVCenter,
                       context.strings->protectedTitle + QStringLiteral(" · ") + qText(block.type()));
      // The text is reduced to one elided line, the same single line contentHeight reserves, and
      // it is left out altogether when empty.
      if (!block.text().empty()) {
        painter.setFont(body);
        painter.setPen(textColor);
        painter.drawText(
            QRectF(inner.left(), inner.top() + lineHeightOf(small), inner.width(), lineHeightOf(body)),
            Qt::AlignVCenter, elided(body, QStringView(block.text()).toString(), inner.width()));
      }
      break;
    }
  }
  painter.restore();
}

void paintGrip(QPainter& painter, QPointF topLeft, QColor color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // topLeft is the corner of the whole grip area; the dots are placed around its centre, in two
  // columns 6 apart and three rows 5 apart.
  const double cx = topLeft.x() + kGripWidth / 2;
  const double cy = topLeft.y() + kGripHeight / 2;
  for (double dx : {-3.0, 3.0})
    for (double dy : {-5.0, 0.0, 5.0})
      painter.drawEllipse(QPointF(cx + dx, cy + dy), 1.4, 1.4);
  painter.restore();
}

}  // namespace block_row
}  // namespace vardle::editor
