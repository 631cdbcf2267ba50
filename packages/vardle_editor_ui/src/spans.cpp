/*
 * Turns a block's runs and the decorations over them into one span tree, its plain text and a map
 * between model and display offsets. blockDisplay asks a process-wide cache first; on a miss build
 * walks the runs, tracking model and display positions side by side, and a Builder cuts them at
 * decoration edges. The base style sits on the root span, and the pieces below carry only what
 * runStyle and the decorations add. The cache has no lock, so calls must not overlap on several
 * threads.
 */
#include "vardle_editor_ui/spans.h"

#include <algorithm>
#include <map>
#include <set>

#include "vardle_editor_ui/style.h"

namespace vardle::editor {

const std::shared_ptr<const OffsetMap>& OffsetMap::empty() {
  static const std::shared_ptr<const OffsetMap> kEmpty =
      std::make_shared<const OffsetMap>(std::vector<Entry>{});
  return kEmpty;
}

namespace {

// The shared walk of both conversions: `from` picks the compared span,
// `to` the answered one.
template <typename From, typename To>
std::int64_t convert(const std::vector<OffsetMap::Entry>& entries, std::int64_t at, From from, To to) {
  // Entries must be sorted by start. Take an entry with model start 5, length 10 and display start
  // 5, length 4. Going to display, 5 stays 5, 8 snaps back to 5, 10 snaps on to 9, and 20 lies
  // behind the entry, so the shift of 9 - 15 = -6 gives 14.
  std::int64_t shift = 0;
  for (const OffsetMap::Entry& entry : entries) {
    const auto [start, length] = from(entry);
    if (at <= start) break;
    const auto [targetStart, targetLength] = to(entry);
    // A position inside an entry has no exact counterpart, so it goes to the nearer edge, and the
    // exact middle goes to the end.
    if (at < start + length) {
      return static_cast<double>(at - start) < static_cast<double>(length) / 2.0 ? targetStart
                                                                                 : targetStart + targetLength;
    }
    // The shift is set anew, not added up, because the starts on both sides already contain the
    // effect of earlier entries.
    shift = (targetStart + targetLength) - (start + length);
  }
  return at + shift;
}

std::pair<std::int64_t, std::int64_t> modelSpan(const OffsetMap::Entry& e) {
  return {e.modelStart, e.modelLength};
}
std::pair<std::int64_t, std::int64_t> displaySpan(const OffsetMap::Entry& e) {
  return {e.displayStart, e.displayLength};
}

// A mark counts only when its value is the boolean true; a missing mark, a number or a string
// reads as false.
bool isTrue(const Marks& marks, std::string_view name) {
  const Json* value = marks.find(name);
  return value != nullptr && value->isBool() && value->asBool();
}

// Holds the inputs that a display was built from, to be compared on the next lookup. The style and
// the delegate are kept as addresses that are compared but not read through here, so a change of
// content at the same address shows up only through the revision.
struct CacheEntry {
  TextStylePtr base;
  const EditorStyle* style = nullptr;
  const EditorDelegate* delegate = nullptr;
  std::int64_t revision = 0;
  std::vector<InlineDecoration> decorations;
  BlockDisplayPtr display;
};

using Cache = std::map<std::weak_ptr<const void>, CacheEntry, std::owner_less<std::weak_ptr<const void>>>;

Cache& cache() {
  static Cache entries;
  return entries;
}

// Drops the entries whose runs lists are gone, now and then.
void sweep(Cache& entries) {
  static std::size_t insertions = 0;
  if (++insertions % 256 != 0) return;
  std::erase_if(entries, [](const auto& item) { return item.first.expired(); });
}

struct Builder {
  const TextStylePtr& base;
  const EditorStyle& style;
  const std::vector<InlineDecoration>& decorations;
  std::vector<SpanPtr> pieces;
  // Lives as long as the Builder, so a decoration that spans several runs still hands out its
  // label once.
  std::vector<bool> labelled;  // per decoration: its label was given to a piece

  void addRun(const Run& run, std::int64_t modelPos, std::int64_t modelLength) {
    const std::u16string& display = run.text();
    const auto displayLength = static_cast<std::int64_t>(display.size());
    const std::optional<SpanStyle> own = spans::runStyle(run, base, style);
    std::vector<std::size_t> covering;
    // Atomic runs skip the search and stay one undecorated piece, so they are not split.
    if (!run.isAtomic()) {
      for (std::size_t i = 0; i < decorations.size(); ++i) {
        const TextRange& range = decorations[i].range;
        // Both ranges are half-open: a decoration that ends exactly where the run starts does not
        // cover it.
        if (range.start < modelPos + modelLength && modelPos < range.end) covering.push_back(i);
      }
    }
    if (covering.empty()) {
      pieces.push_back(Span::text(display, own));
      return;
    }
    // For a run at model position 10 with 8 units and a decoration over [12,15), the cuts are 0,
    // 2, 5 and 8, giving three pieces with the middle one decorated. The set sorts the cuts and
    // merges equal ones, so no piece is empty.
    std::set<std::int64_t> cuts = {0, displayLength};
    for (std::size_t i : covering) {
      cuts.insert(std::clamp(decorations[i].range.start - modelPos, std::int64_t{0}, displayLength));
      cuts.insert(std::clamp(decorations[i].range.end - modelPos, std::int64_t{0}, displayLength));
    }
    for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
      const std::int64_t f = *it;
      const std::int64_t g = *std::next(it);
      // Cuts lie at the decoration edges, so a piece is either wholly inside a decoration or
      // outside it. Where several overlap, the last in the list wins and their styles are not
      // combined.
      std::optional<std::size_t> over;
      for (std::size_t i : covering)
        if (decorations[i].range.start <= f + modelPos && decorations[i].range.end >= g + modelPos) over = i;
      std::u16string text = display.substr(static_cast<std::size_t>(f), static_cast<std::size_t>(g - f));
      if (!over) {
        pieces.push_back(Span::text(std::move(text), own));
        continue;
      }
      const InlineDecoration& decoration = decorations[*over];
      std::optional<std::u16string> label;
      if (decoration.semanticsLabel) {
        // Only the first piece of a decoration gets its label; later pieces get an empty label
        // instead of a repeat or none at all.
        label = labelled[*over] ? std::u16string() : *decoration.semanticsLabel;
        labelled[*over] = true;
      }
      pieces.push_back(Span::text(std::move(text), own.value_or(SpanStyle{}).mergedWith(decoration.style), {},
                                  std::move(label)));
    }
  }
};

BlockDisplayPtr build(const RunList& runs, const TextStylePtr& base, const EditorStyle& style,
                      const std::vector<InlineDecoration>& decorations) {
  Builder builder{base, style, decorations, {}, std::vector<bool>(decorations.size(), false)};
  std::vector<OffsetMap::Entry> entries;
  std::u16string plain;
  std::int64_t modelPos = 0;
  std::int64_t displayPos = 0;
  for (const RunPtr& run : runs) {
    // Every run shows its own text; a reference's shown label is its model
    // text, so an entry arises only where the two ever part.
    const std::u16string& display = run->text();
    const std::int64_t modelLength =
        run->kind() == RunKind::opaque ? 0 : static_cast<std::int64_t>(run->text().size());
    const auto displayLength = static_cast<std::int64_t>(display.size());
    if (run->kind() == RunKind::reference && displayLength != modelLength)
      entries.push_back({modelPos, modelLength, displayPos, displayLength});
    if (!display.empty()) {
      builder.addRun(*run, modelPos, modelLength);
      plain += display;
    }
    modelPos += modelLength;
    displayPos += displayLength;
  }
  auto display = std::make_shared<BlockDisplay>();
  std::optional<SpanStyle> rootStyle;
  if (base) rootStyle = style::spanStyle(*base);
  display->text = Span::text(u"", std::move(rootStyle), std::move(builder.pieces));
  display->plain = std::move(plain);
  // Blocks without entries share one empty map instead of allocating their own.
  display->map = entries.empty() ? OffsetMap::empty() : std::make_shared<const OffsetMap>(std::move(entries));
  return display;
}

}  // namespace

std::int64_t OffsetMap::toDisplay(std::int64_t model) const {
  return convert(entries_, model, modelSpan, displaySpan);
}

std::int64_t OffsetMap::toModel(std::int64_t display) const {
  return convert(entries_, display, displaySpan, modelSpan);
}

namespace spans {

// No value means that the run adds nothing and simply inherits the base style from the root span.
std::optional<SpanStyle> runStyle(const Run& run, const TextStylePtr& base, const EditorStyle& style) {
  if (run.kind() == RunKind::opaque) return std::nullopt;
  const Marks& marks = run.marks();
  const bool link = run.kind() == RunKind::link;
  const bool reference = run.kind() == RunKind::reference;
  if (!link && !reference && marks.empty()) return std::nullopt;
  const EditorStyleFields& f = style.fields();
  SpanStyle out;
  if (link) out.color = style::qColor(f.linkColor);
  if (reference) out.color = style::qColor(f.referenceColor);
  const bool inlineCode = isTrue(marks, "inline_code");
  // An explicit highlight takes precedence over the inline code background.
  if (const Json* highlight = marks.find("highlight"))
    out.background = style::qColor(style.highlight(*highlight));
  else if (inlineCode)
    out.background = style::qColor(f.inlineCodeBackground);
  if (inlineCode) {
    if (f.codeText && f.codeText->fontFamily)
      out.fontFamily = QString::fromStdString(*f.codeText->fontFamily);
    // Code text is slightly smaller than its surroundings: a base size of 15 gives 13.8. The size
    // is absolute, so it has to be worked out from the base here.
    out.fontSize = 0.92 * (base && base->fontSize ? *base->fontSize : 15.0);
  }
  if (isTrue(marks, "bold")) out.fontWeight = 700;
  if (isTrue(marks, "italic")) out.italic = true;
  if (isTrue(marks, "underline") || link || reference) out.underline = true;
  if (isTrue(marks, "strike")) out.lineThrough = true;
  if (reference) {
    QColor underline = style::qColor(f.referenceColor);
    // Only the line is made translucent; the reference's text keeps the full colour set above.
    underline.setAlphaF(0.45f);
    out.decorationColor = underline;
  }
  return out;
}

BlockDisplayPtr blockDisplay(const RunList& runs, const TextStylePtr& base, const EditorStyle& style,
                             const std::vector<InlineDecoration>& decorations, const EditorDelegate* delegate,
                             std::int64_t revision) {
  Cache& entries = cache();
  const std::weak_ptr<const void> key = runs.identity();
  if (auto found = entries.find(key); found != entries.end()) {
    const CacheEntry& entry = found->second;
    // Under owner_less all empty weak pointers are equivalent, so a key that is expired must not
    // produce a hit.
    if (!found->first.expired() && entry.base == base && entry.style == &style &&
        entry.delegate == delegate && entry.revision == revision && entry.decorations == decorations)
      return entry.display;
    // The old entry has to go first, because emplace leaves an existing key untouched. There is
    // one entry per runs list, so callers that alternate between two styles for the same list
    // rebuild each time.
    entries.erase(found);
  }
  BlockDisplayPtr display = build(runs, base, style, decorations);
  entries.emplace(key, CacheEntry{base, &style, delegate, revision, decorations, display});
  sweep(entries);
  return display;
}

}  // namespace spans

}  // namespace vardle::editor
