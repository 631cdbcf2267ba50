/*
 * Lays out a note's block tree and writes it as a PDF. `documentToPdf` sets up the writer and
 * hands its painter to `drawDocument`, which loads the fonts, lets `DocumentLayout` place the
 * header and the blocks, and paints only after that, because each footer shows the page count.
 * `DocumentLayout::render` goes through the tree depth first, turns a block into flow elements by
 * its type and then visits its children. The current indent and the set of ids already drawn are
 * shared by these calls. Fonts, pictures and labels are held by reference and must last until the
 * painting is over.
 */
#include <QBuffer>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextCharFormat>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "document_formats/document_view.h"
#include "document_formats/link_address.h"
#include "note_pdf/note_pdf_layout.h"
#include "pdf_document.h"
#include "pdf_flow.h"
#include "pdf_metadata.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"

namespace qavro::note_pdf {
namespace {

using document_formats::DocumentView;
using document_formats::memberOf;
using document_formats::stringMember;
using document_formats::textOf;
using flow::Element;
using flow::Item;
using flow::Padding;
using flow::RichText;
using vardle::Json;
namespace colours = flow::colours;

// Bounds the recursion of `render`: blocks at depths 0 to 64 are drawn, deeper ones are left out.
constexpr int kDeepestLevel = 64;
// Equal to the marker column, so the children of a list item start under its text, not under its
// marker.
constexpr double kIndentStep = 14;
// Deep lists stop moving right once their text would get narrower than this.
constexpr double kNarrowestContent = 160;
// The share of a column without a stored width. Only the ratio to the other columns counts, since
// `table` scales the sum to the width at hand.
constexpr double kDefaultColumnWeight = 160;
// What decoded pictures may take between the layout and the painting.
constexpr std::size_t kKeptPictureBytes = std::size_t{256} << 20;

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text style: every one inherits the body's and overrides what it names.
struct TextStyle {
  double size = 10.5;
  bool bold = false;
  bool italic = false;
  bool mono = false;
  QColor colour = colours::kText;
};

// Members not named here keep their defaults, so these styles are upright and not monospaced.
TextStyle styled(double size, QColor colour = colours::kText, bool bold = false) {
  return TextStyle{.size = size, .bold = bold, .colour = colour};
}
const TextStyle kBody{};
const TextStyle kTitle = styled(21, colours::kText, true);
const TextStyle kFact = styled(8.5, colours::kMuted);
const TextStyle kFooter = styled(8, colours::kMuted);
const TextStyle kSmall = styled(8.5, colours::kMuted);
const TextStyle kQuote = styled(10.5, colours::kMuted);
const TextStyle kCell = styled(9.5);
const TextStyle kWebAddress = styled(9, colours::kMuted);

// Levels past 4 share the smallest size: level 3 gives 12 points, levels 4 to 6 give 11.
TextStyle headingStyle(std::int64_t level) {
  static constexpr double sizes[] = {17, 14, 12, 11};
  return styled(sizes[std::clamp<std::int64_t>(level, 1, 4) - 1], colours::kText, true);
}

// The faces of one rendering, added to the application's fonts for its
// duration.
class Faces {
 public:
  // Only the family names of the regular and mono files are kept; `font` later asks those families
  // for bold and italic. Built-in names stand in when a file is absent or unreadable. Fallback
  // families follow in the order given, each once, for characters the main family lacks.
  explicit Faces(const PdfFontFiles& files) {
    const QString regular = add(files.regular);
    add(files.bold);
    add(files.italic);
    add(files.boldItalic);
    const QString mono = add(files.mono);
    add(files.monoBold);
    QStringList fallbacks;
    for (const std::string& bytes : files.fallbacks)
      if (const QString family = add(bytes); !family.isEmpty() && !fallbacks.contains(family))
        fallbacks.push_back(family);
    text_ = QStringList{regular.isEmpty() ? QString("Helvetica") : regular} + fallbacks;
    mono_ = QStringList{mono.isEmpty() ? QString("Courier") : mono} + fallbacks;
  }
  // Removes just the faces this object added. Text laid out with them must be painted before this
  // runs.
  ~Faces() {
    for (const int id : added_)
      QFontDatabase::removeApplicationFont(id);
  }
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  QFont font(const TextStyle& style) const {
    QFont font;
    font.setFamilies(style.mono ? mono_ : text_);
    font.setStyleHint(style.mono ? QFont::Monospace : QFont::SansSerif);
    // On a device of 72 dots per inch a point is one dot, so these sizes are in the same unit as
    // the page.
    font.setPointSizeF(style.size);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    font.setKerning(true);
    return font;
  }

  QTextCharFormat format(const TextStyle& style) const {
    QTextCharFormat format;
    // Sets every font property, so a run takes nothing from the font of the text around it.
    format.setFont(font(style), QTextCharFormat::FontPropertiesAll);
    format.setForeground(style.colour);
    return format;
  }

 private:
  QString add(const std::optional<std::string>& bytes) { return bytes ? add(*bytes) : QString(); }
  // A face the system's fonts hold already is used by its family name; any
  // other is added to the application's fonts for the call (which makes
  // the whole program's font caches start over, so it is kept rare).
  QString add(const std::string& bytes) {
    try {
      const QString family = QString::fromStdString(fontFamilyName(bytes));
      // No id is recorded on this path, so the destructor leaves a family it did not add alone.
      if (!family.isEmpty() && QFontDatabase::hasFamily(family)) return family;
    } catch (const vardle::FormatError&) {
      // A file whose name table cannot be read counts as absent, and the rendering goes on without
      // it.
      return {};
    }
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (id < 0) return {};
    added_.push_back(id);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
  }

  std::vector<int> added_;
  QStringList text_;
  QStringList mono_;
};

// A date-time shown in the device's local time as "2024-05-07 14:30"; none
// when the text is no date-time.
std::optional<QString> localMinutes(const std::string& text) {
  // The form with milliseconds is tried first, then the one without. A time with an offset is
  // converted: 12:30 UTC shows as 14:30 on a device two hours ahead. A time without one is taken
  // as local and keeps its digits.
  QDateTime when = QDateTime::fromString(qs(text), Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(qs(text), Qt::ISODate);
  if (!when.isValid()) return std::nullopt;
  return when.toLocalTime().toString("yyyy-MM-dd HH:mm");
}

// Lays out one document. `build` must run once before `pages` is painted, since it fills the flow
// and sets the title the footers show. The constructor's references are kept, not copied, so their
// objects must outlive the painting.
class DocumentLayout {
 public:
  // The 100 taken off the width is the sum of the default left and right margins of `PageSetup`,
  // so a page 595 wide leaves 495. `footerHeight` is called while members are still being set up;
  // it reads `faces_` and `device_`, which therefore have to be declared before `flow_`.
  DocumentLayout(const Json& data, const ImageTable& images, const Faces& faces, PageFormat page,
                 const PdfLabels& labels, const NamesTable& names, QPaintDevice* device)
      : data_(data),
        document_(data),
        images_(images),
        faces_(faces),
        page_(page),
        labels_(labels),
        names_(names),
        device_(device),
        width_(page.width - 100),
        flow_(flow::PageSetup{.width = page.width, .height = page.height}, footerHeight()) {}

  // The header goes first, as the flow places elements in the order they are added.
  void build() {
    header();
    renderSiblings(document_.rootBlockIds(), 0, 0);
  }

  const flow::PagedFlow& pages() const { return flow_; }

  // Measured on the output device, so that the flow reserves the height the footer's font takes
  // there.
  double footerHeight() const { return QFontMetricsF(faces_.font(kFooter), device_).height(); }

  void paintFooter(flow::Canvas& canvas, int number, int count, const QRectF& area) const {
    const QString pageText =
        qs(labels_.pageOf).replace("{0}", QString::number(number)).replace("{1}", QString::number(count));
    RichText pageLine = plain(pageText, kFooter);
    // Shrunk to its text, so that its width can be used to align it to the right and to find the
    // room left for the title.
    const Item label = flow::textItem(pageLine, area.width(), device_, true);
    // Keeps 12 points between title and page number: an area of 495 and a label of 60 leave 423.
    // When nothing is left, the title is not drawn.
    const double titleWidth = std::max(0.0, area.width() - label.width() - 12);
    if (!title_.isEmpty() && titleWidth > 0) {
      // One line, clipped at the width left.
      auto lines = std::make_shared<flow::Lines>(plain(title_, kFooter), 1e6, device_);
      canvas.clip(QRectF(area.left(), area.top(), titleWidth, area.height()));
      // The large layout width above keeps the title from wrapping; if it holds a line break, only
      // its first line shows.
      lines->paintLine(canvas, 0, area.topLeft());
      canvas.unclip();
    }
    label.paint(canvas, QPointF(area.right() - label.width(), area.top()));
  }

  const QString& title() const { return title_; }

 private:
  // The font is set on the text as well as in the format, because an empty string adds no format
  // and its line still needs a height.
  RichText plain(const QString& text, const TextStyle& style) const {
    RichText rich;
    rich.font = faces_.font(style);
    rich.append(text, faces_.format(style));
    return rich;
  }

  Item small(const QString& text, double width) const {
    return flow::textItem(plain(text, kSmall), width, device_);
  }

  // --- header ---------------------------------------------------------------

  QString nameOf(std::string_view id) const {
    // An id missing from the table is shown as it is, so the reader sees that something is named
    // there.
    const auto name = names_.find(id);
    return qs(name == names_.end() ? id : std::string_view(name->second));
  }

  // Gives an empty string when `ids` is not an array. Entries that are not strings are skipped.
  QString namesOf(const Json& ids) const {
    QStringList shown;
    if (ids.isArray())
      for (const Json& id : ids.asArray())
        if (id.isString()) shown.push_back(nameOf(id.asString()));
    return shown.join(", ");
  }

  void header() {
    // Kept in a member because `paintFooter` repeats the title on each page.
    title_ = qs(vardle::text::trimmed(textOf(memberOf(data_, "title"))));
    if (!title_.isEmpty()) add(Element{.above = 0, .below = 0, .slices = lineSlices(plain(title_, kTitle))});
    QStringList facts;
    // Drops facts without a value, so no label stands alone.
    const auto fact = [&facts](const std::string& label, const QString& value) {
      if (!value.isEmpty()) facts.push_back(qs(label) + ": " + value);
    };
    fact(labels_.projects, namesOf(memberOf(data_, "projectIds")));
    fact(labels_.topics, namesOf(memberOf(data_, "topicIds")));
    const Json& meeting = memberOf(data_, "meeting");
    if (meeting.isObject()) {
      const Json& when = memberOf(meeting, "when");
      std::optional<QString> date;
      // The start time wins when it can be read as a date-time. Otherwise the plain date is shown
      // as stored, and without that the meeting line is left out.
      if (const std::string* startsAt = stringMember(when, "startsAt")) date = localMinutes(*startsAt);
      if (!date)
        if (const std::string* day = stringMember(when, "date")) date = qs(*day);
      if (date) fact(labels_.meeting, *date);
      fact(labels_.participants, namesOf(memberOf(meeting, "participantIds")));
      if (const std::string* location = stringMember(meeting, "location")) fact(labels_.place, qs(*location));
    }
    if (!facts.isEmpty()) {
      // The small gap belongs to the facts and appears only with them, while the larger one below
      // is always added before the body.
      add(Element{.above = 0, .below = 0, .slices = {flow::spacer(width_, 4)}});
      for (const QString& line : facts)
        add(Element{.above = 0, .below = 0, .slices = lineSlices(plain(line, kFact))});
    }
    add(Element{.above = 0, .below = 0, .slices = {flow::spacer(width_, 10)}});
  }

  // --- spans ----------------------------------------------------------------

  QString runText(const Json& run) const {
    // A reference takes the first name that is not empty: its own label, the names table, the
    // stored fallback, then the general word for a reference. Other runs show their text.
    if (textOf(memberOf(run, "kind")) == "reference") {
      if (const std::string* label = stringMember(run, "label"); label && !label->empty()) return qs(*label);
      if (const std::string* target = stringMember(run, "targetId"))
        if (const auto name = names_.find(*target); name != names_.end() && !name->second.empty())
          return qs(name->second);
      if (const std::string* fallback = stringMember(run, "fallbackLabel"); fallback && !fallback->empty())
        return qs(*fallback);
      return qs(labels_.reference);
    }
    return qs(textOf(memberOf(run, "text")));
  }

  // A mark counts only when it is the boolean true; a missing one or one of another type is off.
  static bool markSet(const Json& marks, std::string_view key) {
    const Json& mark = memberOf(marks, key);
    return mark.isBool() && mark.asBool();
  }

  // Adds one run to the paragraph. Marks add to the block's style and do not take from it, so a
  // run without a bold mark stays bold in a heading.
  void appendRun(RichText& rich, const Json& run, const TextStyle& style) const {
    const QString text = runText(run);
    if (text.isEmpty()) return;
    const Json& marks = memberOf(run, "marks");
    TextStyle runStyle = style;
    runStyle.bold = style.bold || markSet(marks, "bold");
    runStyle.italic = style.italic || markSet(marks, "italic");
    const bool code = markSet(marks, "inline_code");
    // The size is fixed, so inline code is 9 points in a heading as well as in body text.
    if (code) {
      runStyle.mono = true;
      runStyle.size = 9;
    }
    QTextCharFormat format = faces_.format(runStyle);
    format.setFontUnderline(markSet(marks, "underline"));
    format.setFontStrikeOut(markSet(marks, "strike"));
    const Json& highlight = memberOf(marks, "highlight");
    if ((highlight.isBool() && highlight.asBool()) || highlight.isString())
      format.setBackground(colours::kAccent);
    // Set after the highlight and so replaces it: highlighted code shows the code panel's colour.
    if (code) format.setBackground(colours::kPanel);
    const std::string_view kind = textOf(memberOf(run, "kind"));
    if (kind == "external_link") {
      // When `linkAddress` gives no address, the run keeps its normal look and gets no anchor, so
      // nothing looks clickable that is not.
      if (const auto address = document_formats::linkAddress(textOf(memberOf(run, "url")),
                                                             document_formats::LinkSchemes::webAndMail)) {
        format.setAnchor(true);
        format.setAnchorHref(qs(*address));
        format.setForeground(colours::kLink);
        // Link runs are underlined and not struck through, whatever their marks say.
        format.setFontStrikeOut(false);
        format.setFontUnderline(true);
      }
    } else if (kind == "reference") {
      // Coloured like a link but without an anchor, so a click does nothing.
      format.setForeground(colours::kLink);
    }
    rich.append(text, format);
  }

  // The block's font goes in first, so a block without runs still takes up one line of its own
  // style.
  RichText spans(const Json& block, const TextStyle& style) const {
    RichText rich;
    rich.font = faces_.font(style);
    for (const Json* run : DocumentView::runs(block))
      appendRun(rich, *run, style);
    return rich;
  }

  // --- elements -------------------------------------------------------------

  double indentFor(int level) const {
    // Stops the indent where 160 points of text are left. With a width of 495 the limit is 335:
    // level 23 gives 322, level 24 would give 336 and is held at 335. The inner maximum keeps the
    // upper bound from dropping below 0 on a very narrow page.
    return std::clamp(level * kIndentStep, 0.0, std::max(0.0, width_ - kNarrowestContent));
  }

  std::vector<Item> lineSlices(const RichText& text, std::optional<Padding> bar = std::nullopt) const {
    return flow::lineSlices(text, width_ - indent_, device_, bar);
  }

  // Gives the element the indent of the block being rendered, so callers need not set it; a value
  // they did set is overwritten.
  void add(Element element) {
    element.indent = indent_;
    flow_.add(element);
  }

  // A single slice is never split: it moves to the next page as a whole, and the flow throws when
  // it is higher than a page can hold.
  void addWhole(Item item, double above, double below) {
    add(Element{.above = above, .below = below, .slices = {std::move(item)}});
  }

  // What is left to the right of the current indent. It changes while the tree is walked, so it
  // has to be read during the rendering of the block it is for.
  double contentWidth() const { return width_ - indent_; }

  Item textBlock(const RichText& text, double width) const { return flow::textItem(text, width, device_); }

  Item markerText(const QString& marker) const {
    return flow::textItem(plain(marker, kBody), flow::kMarkerWidth, device_);
  }

  // Builds the small line under a task. Only the states and priorities named here are mentioned;
  // others add nothing, and an empty result means no line at all.
  QString taskInfo(const Json& task) const {
    QStringList parts;
    const std::string_view status = textOf(memberOf(task, "status"));
    if (status == "in_progress") parts.push_back(qs(labels_.inProgress));
    if (status == "blocked") parts.push_back(qs(labels_.blocked));
    if (status == "cancelled") parts.push_back(qs(labels_.cancelled));
    const std::string_view priority = textOf(memberOf(task, "priority"));
    if (priority == "high") parts.push_back(qs(labels_.priority) + ": " + qs(labels_.high));
    if (priority == "low") parts.push_back(qs(labels_.priority) + ": " + qs(labels_.low));
    const Json& due = memberOf(task, "due");
    if (due.isObject()) {
      const std::string* text = stringMember(due, "date");
      // A due entry keeps its day under "date" or its moment under "at"; the day is taken first if
      // both are there.
      if (text == nullptr) text = stringMember(due, "at");
      if (text != nullptr) {
        std::optional<QString> shown;
        // Only an instant is turned into local time. Other kinds, and instants that cannot be
        // read, appear as stored.
        if (textOf(memberOf(due, "kind")) == "instant") shown = localMinutes(*text);
        parts.push_back(qs(labels_.due) + ": " + shown.value_or(qs(*text)));
      }
    }
    const QString assignees = namesOf(memberOf(task, "assigneeIds"));
    if (!assignees.isEmpty()) parts.push_back(qs(labels_.assignees) + ": " + assignees);
    return parts.join(" · ");
  }

  void task(const Json& block, const Json& task) {
    const std::string_view status = textOf(memberOf(task, "status"));
    // Done and cancelled tasks are both greyed, but only a done one gets the check mark.
    const bool muted = status == "done" || status == "cancelled";
    const double width = contentWidth() - flow::kMarkerWidth;
    // `kQuote` is used for its muted colour; its size is the body's, so the text wraps the same in
    // either state.
    std::vector<Item> content{textBlock(spans(block, muted ? kQuote : kBody), width)};
    if (const QString info = taskInfo(task); !info.isEmpty()) content.push_back(small(info, width));
    addWhole(flow::markerRow(flow::checkbox(status == "done"), flow::column(std::move(content))), 1.5, 1.5);
  }

  // Joins the runs first and splits at line feeds afterwards, as a source line may cross runs.
  // Marks are ignored. Each source line becomes a slice, so long code can continue on the next
  // page, while a wrapped line stays together.
  void code(const Json& block) {
    QString text;
    for (const Json* run : DocumentView::runs(block))
      text += qs(textOf(memberOf(*run, "text")));
    const QStringList lines = text.split(QChar('\n'));
    Element element{.above = 5, .below = 5};
    for (qsizetype index = 0; index < lines.size(); ++index) {
      QString line = lines[index];
      line.replace(QChar('\t'), "    ");
      if (line.isEmpty()) line = " ";
      // The larger padding goes to the outer ends, and a single line gets it on both. Boxes inside
      // touch without a gap, so the slices look like one panel.
      const Padding padding{
          .left = 8, .top = index == 0 ? 6 : 0.5, .right = 8, .bottom = index == lines.size() - 1 ? 6 : 0.5};
      TextStyle style = kBody;
      style.mono = true;
      style.size = 9;
      // The 16 is the left and right padding of 8 set above; the two must change together.
      const Item content = textBlock(plain(line, style), contentWidth() - 16);
      element.slices.push_back(flow::box(content, padding, {.fill = colours::kPanel}, contentWidth()));
    }
    add(std::move(element));
  }

  // Gives nothing when the hash is missing or unknown, the picture is over the limits or it does
  // not decode; `image` then prints a placeholder.
  std::optional<Item> picture(const Json& asset) {
    const std::string* hash = stringMember(asset, "hash");
    if (hash == nullptr) return std::nullopt;
    const auto found = images_.find(*hash);
    if (found == images_.end() || !pdfImageWithinLimits(found->second)) return std::nullopt;
    // The whole picture is decoded here, so that a damaged one shows the
    // placeholder. Decoded pictures are kept for the painter up to a budget;
    // beyond it the painter decodes them again, one at a time.
    std::shared_ptr<const QImage> kept;
    // A picture used twice is decoded once if it was kept the first time.
    if (const auto known = decoded_.find(*hash); known != decoded_.end()) kept = known->second;
    QSize pixels = kept ? kept->size() : QSize();
    if (!kept) {
      QByteArray data =
          QByteArray::fromRawData(found->second.data(), static_cast<qsizetype>(found->second.size()));
      QBuffer buffer(&data);
      QImageReader reader(&buffer);
      reader.setAutoTransform(true);
      auto image = std::make_shared<const QImage>(reader.read());
      if (image->isNull() || image->width() <= 0 || image->height() <= 0) return std::nullopt;
      pixels = image->size();
      // A picture of 4000 × 3000 at 4 bytes a pixel takes 48,000,000 bytes, so five fit into the
      // budget and a sixth does not. Smaller ones that come later may still fit into the rest.
      if (static_cast<std::size_t>(image->sizeInBytes()) <= keptBudget_) {
        keptBudget_ -= static_cast<std::size_t>(image->sizeInBytes());
        decoded_.emplace(*hash, image);
        kept = std::move(image);
      }
    }
    // Half the page height at most, which on a page 842 high is 421 and well within what one slice
    // may take.
    const QSizeF size = flow::fittedPicture(QSizeF(pixels), page_.width - 100, page_.height / 2);
    // The table outlives the painting: the picture refers to its bytes.
    std::shared_ptr<const std::string> bytes(std::shared_ptr<void>(), &found->second);
    // The pointer made above owns nothing, so dropping the item does not free the table's bytes.
    // When `kept` is null, the item decodes those bytes at painting.
    return flow::picture(std::move(bytes), std::move(kept), size.width(), size.height());
  }

  void image(const Json& block) {
    const Json& attrs = DocumentView::attrs(block);
    const Json& asset = memberOf(attrs, "asset");
    QString caption = qs(textOf(memberOf(attrs, "alt")));
    // The caption is the alternative text, or else the file's name; without both there is none.
    if (caption.isEmpty()) caption = qs(textOf(memberOf(asset, "name")));
    const std::optional<Item> shown = asset.isObject() ? picture(asset) : std::nullopt;
    Element element{.above = 6, .below = 6};
    if (!shown) {
      QString name = qs(textOf(memberOf(asset, "name")));
      if (name.isEmpty()) name = caption;
      // Keeps the picture's place in the text visible. Here the file's name comes before the
      // alternative text.
      element.slices.push_back(small("[" + qs(labels_.image) + ": " + name + "]", contentWidth()));
    } else {
      // Picture and caption are separate slices, so a page break may fall between them.
      element.slices.push_back(*shown);
      if (!caption.isEmpty())
        element.slices.push_back(flow::column({flow::spacer(0, 3), small(caption, contentWidth())}));
    }
    add(std::move(element));
  }

  Item framedLine(const RichText& text, std::optional<QColor> fill, std::optional<QColor> border) const {
    // Shrunk, so the frame closes around a short text. The 16 is the padding of the box below,
    // which keeps a long one within the content width.
    const Item content = flow::textItem(text, contentWidth() - 16, device_, true);
    return flow::box(content, {.left = 8, .top = 5, .right = 8, .bottom = 5},
                     {.fill = fill, .border = border, .radius = 4});
  }

  void webCard(const Json& attrs) {
    const QString url = qs(textOf(memberOf(attrs, "url")));
    const QUrl parsed(url, QUrl::StrictMode);
    // Only http and https addresses become clickable; the card is drawn for others too, without an
    // anchor.
    const bool link = parsed.isValid() && (parsed.scheme() == "http" || parsed.scheme() == "https");
    QString date;
    const std::string* current = stringMember(attrs, "current");
    const Json& snapshots = memberOf(attrs, "snapshots");
    if (current != nullptr && snapshots.isArray())
      for (const Json& snapshot : snapshots.asArray())
        if (const std::string* id = stringMember(snapshot, "id"); id && *id == *current) {
          const std::string* captured = stringMember(snapshot, "capturedAt");
          // Takes the day from the front of the stored time, so "2024-05-07T12:30:00Z" gives
          // "2024-05-07" with no change to local time. A shorter value shows no date.
          date = captured && captured->size() >= 10 ? qs(captured->substr(0, 10)) : QString();
        }
    QString title = qs(textOf(memberOf(attrs, "title")));
    if (title.isEmpty()) title = url;
    RichText rich;
    rich.font = faces_.font(kBody);
    QTextCharFormat titleFormat = faces_.format(kBody);
    titleFormat.setForeground(colours::kLink);
    if (link) {
      titleFormat.setAnchor(true);
      titleFormat.setAnchorHref(parsed.toString(QUrl::FullyEncoded));
    }
    rich.append(QString::fromUtf8("↗ ") + title, titleFormat);
    // An address that cannot be parsed or has no host is shown in full instead.
    const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : url;
    rich.append("  " + host + (date.isEmpty() ? QString() : QString::fromUtf8(" · ") + date),
                faces_.format(kWebAddress));
    addWhole(framedLine(rich, std::nullopt, colours::kRule), 3, 3);
  }

  // Unlike `runText`, this asks the names table first and the stored fallback next. A name that is
  // empty in the table also falls through to the next choice.
  void referenceEmbed(const Json& attrs) {
    QString name;
    if (const std::string* target = stringMember(attrs, "targetId"))
      if (const auto found = names_.find(*target); found != names_.end()) name = qs(found->second);
    if (name.isEmpty()) name = qs(textOf(memberOf(attrs, "fallbackLabel")));
    if (name.isEmpty()) name = qs(labels_.reference);
    TextStyle style = kBody;
    style.colour = colours::kLink;
    addWhole(framedLine(plain(QString::fromUtf8("→ ") + name, style), std::nullopt, colours::kRule), 3, 3);
  }

  // Prints the file's name and none of its content, with a dash when there is no name.
  void attachment(const Json& attrs) {
    QString name = qs(textOf(memberOf(memberOf(attrs, "asset"), "name")));
    if (name.isEmpty()) name = QString::fromUtf8("–");
    addWhole(framedLine(plain(qs(labels_.attachment) + ": " + name, kBody), colours::kPanel, std::nullopt), 3,
             3);
  }

  // Stacks the text of the cell block's direct children and goes no deeper. A missing cell block
  // gives an empty box 6 points high, so the columns after it keep their places.
  Item cell(std::string_view id, double width) {
    const Json* cellBlock = document_.block(id);
    std::vector<Item> texts;
    if (cellBlock != nullptr)
      for (const std::string_view child : DocumentView::children(*cellBlock))
        if (const Json* text = document_.block(child))
          texts.push_back(textBlock(spans(*text, kCell), width - 10));
    return flow::box(flow::column(std::move(texts)), {.left = 5, .top = 3, .right = 5, .bottom = 3}, {},
                     width);
  }

  void table(const Json& block) {
    std::vector<std::string_view> rows;
    std::vector<const Json*> rowBlocks;
    for (const std::string_view row : DocumentView::children(block))
      if (const Json* found = document_.block(row)) {
        rows.push_back(row);
        rowBlocks.push_back(found);
      }
    std::size_t columns = 0;
    // The longest row sets the number of columns; shorter ones are filled up further down.
    for (const Json* row : rowBlocks)
      columns = std::max(columns, DocumentView::children(*row).size());
    // Also covers a table without rows, so `rowBlocks.front()` below has a row to read.
    if (columns == 0) return;
    std::vector<double> weights(columns, kDefaultColumnWeight);
    // Column widths are read from the first row alone; widths stored in later rows have no effect.
    const std::vector<std::string_view> firstCells = DocumentView::children(*rowBlocks.front());
    for (std::size_t index = 0; index < firstCells.size() && index < columns; ++index)
      if (const Json* first = document_.block(firstCells[index])) {
        const Json& width = memberOf(DocumentView::attrs(*first), "width");
        if (width.isNumber() && width.asDouble() > 0) weights[index] = width.asDouble();
      }
    double total = 0;
    for (const double weight : weights)
      total += weight;
    std::vector<double> widths;
    // Shares the content width out by weight: 495 points with weights 160, 160 and 320 give
    // 123.75, 123.75 and 247.5. The weights are positive, so the total cannot be 0.
    for (const double weight : weights)
      widths.push_back(contentWidth() * weight / total);
    Element element{.above = 6, .below = 6};
    for (const Json* row : rowBlocks) {
      const std::vector<std::string_view> cells = DocumentView::children(*row);
      std::vector<Item> shown;
      for (std::size_t index = 0; index < columns; ++index)
        shown.push_back(index < cells.size() ? cell(cells[index], widths[index])
                                             : flow::spacer(widths[index], 6));
      // One slice a row, so pages break between rows and not inside one.
      element.slices.push_back(flow::tableRow(std::move(shown), widths));
    }
    add(std::move(element));
    // The rows were drawn without `render`, so their ids are marked here; if another block lists
    // one later, it is not drawn again.
    for (const std::string_view row : DocumentView::children(block))
      rendered_.insert(std::string(row));
  }

  // --- traversal ------------------------------------------------------------

  void renderSiblings(const auto& ids, int depth, int level) {
    // Numbers run through neighbouring numbered items and start again after anything else: two
    // items, a paragraph and an item give 1, 2, 1. Nested lists do not disturb the count, because
    // each call has its own.
    int counter = 0;
    for (const auto& id : ids) {
      const Json* block = document_.block(id);
      if (block != nullptr && DocumentView::type(*block) == "numbered_item")
        ++counter;
      else
        counter = 0;
      render(std::string_view(id), depth, level, counter);
    }
  }

  // Draws a block and then its children. `depth` grows with each step down and limits the
  // recursion; `level` grows only below list items and tasks and sets the indent.
  void render(std::string_view id, int depth, int level, int number) {
    if (depth > kDeepestLevel) return;
    // An id is drawn once, at its first place. This also ends the walk if blocks contain each
    // other in a circle.
    if (!rendered_.insert(std::string(id)).second) return;
    const Json* found = document_.block(id);
    if (found == nullptr) return;
    const Json& block = *found;
    const double outerIndent = indent_;
    // Set before anything is measured, because `contentWidth`, `lineSlices` and `add` all read it.
    indent_ = indentFor(level);
    const std::string_view type = DocumentView::type(block);
    const Json& attrs = DocumentView::attrs(block);
    const Json& taskAttr = memberOf(attrs, "task");
    int childLevel = level;
    if (type == "heading") {
      const Json& stored = memberOf(attrs, "level");
      // A heading without a whole number as its level counts as level 2.
      const std::int64_t headingLevel = stored.isInt() ? std::clamp<std::int64_t>(stored.asInt(), 1, 6) : 2;
      add(Element{.above = headingLevel == 1 ? 14.0 : 10.0,
                  .below = 4,
                  .slices = lineSlices(spans(block, headingStyle(headingLevel)))});
    } else if (type == "bullet_item" || type == "numbered_item") {
      const QString marker =
          type == "bullet_item" ? QString::fromUtf8("•") : QString::number(std::max(number, 1)) + ".";
      addWhole(flow::markerRow(markerText(marker),
                               textBlock(spans(block, kBody), contentWidth() - flow::kMarkerWidth)),
               1.5, 1.5);
      // Only the children move to the right; the next sibling stays at this level.
      childLevel = level + 1;
    } else if (type == "quote") {
      add(Element{
          .above = 5,
          .below = 5,
          .slices = lineSlices(spans(block, kQuote), Padding{.left = 9, .top = 1, .right = 0, .bottom = 1})});
    } else if (type == "callout") {
      const bool todo = textOf(memberOf(attrs, "variant")) == "todo";
      RichText rich;
      rich.font = faces_.font(kBody);
      if (todo) {
        TextStyle bold = kBody;
        bold.bold = true;
        rich.append("TODO: ", faces_.format(bold));
      }
      const RichText body = spans(block, kBody);
      for (const QTextLayout::FormatRange& range : body.formats)
        rich.append(body.text.mid(range.start, range.length), range.format);
      addWhole(flow::box(textBlock(rich, contentWidth() - 16), {8, 8, 8, 8},
                         {.fill = todo ? colours::kAccent : colours::kPanel, .radius = 4}, contentWidth()),
               5, 5);
    } else if (type == "code") {
      code(block);
    } else if (type == "divider") {
      addWhole(flow::divider(contentWidth()), 6, 6);
    } else if (type == "image") {
      image(block);
    } else if (type == "attachment") {
      attachment(attrs);
    } else if (type == "web_card") {
      webCard(attrs);
    } else if (type == "reference_embed") {
      referenceEmbed(attrs);
    } else if (type == "table") {
      table(block);
    } else if (type == "task" || taskAttr.isObject()) {
      // Reached only by types not handled above, so a list item that carries a task attribute
      // stays a list item, while a plain paragraph with one becomes a task.
      task(block, taskAttr);
      childLevel = level + 1;
    } else {
      // Types unknown here end up as plain paragraphs, so their text is not lost.
      add(Element{.above = 3, .below = 3, .slices = lineSlices(spans(block, kBody))});
    }
    // `table` has drawn its cells already; going into its rows would print them again as
    // paragraphs.
    if (type != "table") renderSiblings(DocumentView::children(block), depth + 1, childLevel);
    // Put back after the children, which have set their own, so the caller carries on with the
    // indent it had.
    indent_ = outerIndent;
  }

  const Json& data_;
  DocumentView document_;
  const ImageTable& images_;
  const Faces& faces_;
  PageFormat page_;
  const PdfLabels& labels_;
  const NamesTable& names_;
  QPaintDevice* device_;
  double width_;
  flow::PagedFlow flow_;
  QString title_;
  double indent_ = 0;
  // Ids already drawn in this document, whichever parent listed them.
  std::set<std::string, std::less<>> rendered_;
  // Decoded pictures kept from the layout for the painter, by hash.
  std::map<std::string, std::shared_ptr<const QImage>, std::less<>> decoded_;
  // Goes down with each picture kept and is not refilled, as kept pictures stay until the layout
  // is destroyed.
  std::size_t keptBudget_ = kKeptPictureBytes;
};

}  // namespace

void drawDocument(const Json& data, const ImageTable& images, const PdfFontFiles& fonts, PageFormat page,
                  const PdfLabels& labels, const NamesTable& names, QPaintDevice* device,
                  flow::Canvas& canvas) {
  // Declared before the layout, so it is destroyed after it: the layout refers to these faces, and
  // the footers still use them during the painting.
  const Faces faces(fonts);
  DocumentLayout layout(data, images, faces, page, labels, names, device);
  layout.build();
  layout.pages().paint(canvas, [&layout](flow::Canvas& on, int number, int count, const QRectF& area) {
    layout.paintFooter(on, number, count, area);
  });
}

std::string documentToPdf(const Json& data, const ImageTable& images, const PdfFontFiles& fonts,
                          PageFormat page, const PdfLabels& labels, const NamesTable& names,
                          std::int64_t createdMicros) {
  QByteArray output;
  QBuffer buffer(&output);
  buffer.open(QIODevice::WriteOnly);
  // Trimmed the same way as the title in the header, so the document's properties and its first
  // page agree.
  const QString title = qs(vardle::text::trimmed(textOf(memberOf(data, "title"))));
  {
    QPdfWriter writer(&buffer);
    // Makes one device unit a point, the unit of the layout. It has to be set before the painter
    // starts.
    writer.setResolution(72);
    // The writer's own margins are 0, because the flow already leaves room for them in its
    // positions.
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(page.width, page.height), QPageSize::Point),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer.setTitle(title);
    writer.setCreator("Qavro");
    writer.setDocumentXmpMetadata(metadata::xmpPacket(title, createdMicros));
    QPainter painter(&writer);
    // Shares the writer with the painter, so that a page break from the flow starts a real page in
    // the file.
    flow::PainterCanvas canvas(painter, [&writer] { writer.newPage(); });
    drawDocument(data, images, fonts, page, labels, names, &writer, canvas);
    // Finishes the file. The closing parts of the PDF reach `output` here, so the bytes may be
    // read only after this.
    painter.end();
  }
  // Gets the same creation time as the metadata packet above, so both are based on one value from
  // the caller and not on the clock.
  return metadata::fixedIdentity(std::string(output.constData(), static_cast<std::size_t>(output.size())),
                                 createdMicros);
}

}  // namespace qavro::note_pdf
