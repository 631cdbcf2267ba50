/*
 * Derives a document's figures (characters, words, images, attachments, tasks, due days, open
 * tasks under each heading) in two steps. `blockShare` reduces one block to its own contribution,
 * independent of its neighbours and of today's date; `factsOfShares` then adds the contributions
 * up in reading order, which heading nesting depends on. `documentFacts` computes every share
 * afresh, while `DocumentFactsMemo` keeps the shares between calls and recomputes only those whose
 * block has changed. Both go through the same summing code, so a new figure belongs in the share
 * and in the sum.
 */
#include "document_formats/document_facts.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"

namespace qavro::document_facts {

using vardle::Json;

namespace {

// Tests the general category against a mask of all letter and number categories; combining marks
// and punctuation are not in it and so end a word.
bool isFactsWordCharacter(UChar32 c) { return (U_MASK(u_charType(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

const Json* factsMember(const Json& value, std::string_view key) {
  return value.isObject() ? value.find(key) : nullptr;
}

std::string factsDayText(std::chrono::year_month_day day) { return vardle::iso8601::writeDate(day); }

std::optional<std::string> factsInstantDay(const Json& due, const i18n::LocalZone& localZone) {
  const Json* at = factsMember(due, "at");
  if (!at || !at->isString()) return std::nullopt;
  const auto reading = vardle::iso8601::readLenient(at->asString());
  if (!reading) return std::nullopt;
  const i18n::Instant instant(reading->instant().time_since_epoch());
  // The zone named by the task decides the day, since one instant can fall on two: 23:30 UTC is
  // already the next day in Berlin. Without a zone text the local zone is used.
  if (const Json* zone = factsMember(due, "timeZone"); zone && zone->isString()) {
    try {
      const i18n::WallClock clock = i18n::meetingLocalTime(instant, zone->asString());
      return factsDayText(
          std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(clock.reading())));
    } catch (const i18n::UnknownTimeZoneError&) {
      // An unknown zone gives no due day rather than a day guessed from the local zone.
      return std::nullopt;
    }
  }
  return factsDayText(localZone.toLocal(instant).date());
}

}  // namespace

int headingLevel(const Json& attrs) {
  const Json* level = factsMember(attrs, "level");
  if (!level) return 1;
  if (level->isInt()) return static_cast<int>(std::clamp<std::int64_t>(level->asInt(), 1, 6));
  if (level->isDouble()) {
    const double value = level->asDouble();
    // NaN has to be caught before the cast, as converting it to int is undefined; infinities are
    // clamped into range.
    if (std::isnan(value)) return 1;
    // Truncated first, then clamped: 2.9 gives 2, 9.5 gives 6 and 0.5 gives 1.
    return static_cast<int>(std::clamp(std::trunc(value), 1.0, 6.0));
  }
  return 1;
}

// Counts the starts of runs of letters and numbers, so "don't" counts as two words and "3.5" as
// two.
std::int64_t countWords(std::u16string_view text) {
  std::int64_t words = 0;
  bool inWord = false;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Reads a whole surrogate pair and moves `i` past it, which is why the loop header has no
    // increment.
    U16_NEXT(text.data(), i, length, c);
    const bool word = isFactsWordCharacter(c);
    if (word && !inWord) ++words;
    inWord = word;
  }
  return words;
}

std::optional<std::string> taskDueDay(const Json& task, const i18n::LocalZone& localZone) {
  const Json* due = factsMember(task, "due");
  if (!due || !due->isObject()) return std::nullopt;
  // A plain date wins over an instant and is not shifted by any zone. Its first ten units are
  // taken, so "2024-05-01T09:00" gives "2024-05-01"; a shorter text falls through to `at`.
  if (const Json* date = factsMember(*due, "date"); date && date->isString()) {
    const std::u16string units = vardle::utf16::fromUtf8(date->asString());
    if (units.size() >= 10) return vardle::utf16::substring(date->asString(), 0, 10);
  }
  return factsInstantDay(*due, localZone);
}

BlockShare blockShare(const vardle::editor::Block& block, const i18n::LocalZone& localZone) {
  BlockShare share;
  const std::string& type = block.type();
  share.image = type == "image";
  share.attachment = type == "attachment";
  if (type == "heading") share.headingLevel = headingLevel(block.attrsValue());
  const std::u16string& text = block.text();
  if (!text.empty()) {
    // Counted in UTF-16 code units, so an emoji outside the basic plane adds two.
    share.characters = static_cast<std::int64_t>(text.size());
    share.words = countWords(text);
  }
  if (type != "task") return share;
  const Json* task = factsMember(block.attrsValue(), "task");
  if (!task || !task->isObject()) return share;
  const Json* status = task->find("status");
  const std::string_view state = status && status->isString() ? std::string_view(status->asString()) : "";
  if (state == "done") {
    // A missing or unknown status counts as open; a cancelled task is neither open nor done, and
    // only open tasks get a due day.
    share.task = BlockShare::Task::done;
  } else if (state != "cancelled") {
    share.task = BlockShare::Task::open;
    share.due = taskDueDay(*task, localZone);
  }
  return share;
}

namespace {

// The facts of the blocks in reading order: `walk(visit)` calls
// visit(id, share) for each block in that order.
template <typename Walk>
DocumentFacts factsOfShares(std::string_view today, Walk&& walk) {
  DocumentFacts facts;
  // A stack of the headings enclosing the current block, levels strictly rising. The pointers lead
  // into `facts.openByHeading`, so that container must keep its elements in place while others are
  // inserted.
  std::vector<std::pair<std::int64_t*, int>> openHeadings;  // open tasks of each heading, its level
  walk([&](const std::string& id, const BlockShare& share) {
    if (share.image) ++facts.images;
    if (share.attachment) ++facts.attachments;
    if (share.headingLevel > 0) {
      // A heading closes those of its own or a deeper level. With headings A (1), B (2), an open
      // task, C (2) and another open task, the counts are A 2, B 1, C 1.
      while (!openHeadings.empty() && openHeadings.back().second >= share.headingLevel)
        openHeadings.pop_back();
      openHeadings.emplace_back(&(facts.openByHeading[id] = 0), share.headingLevel);
    }
    facts.characters += share.characters;
    facts.words += share.words;
    if (share.task == BlockShare::Task::done) ++facts.doneTasks;
    if (share.task != BlockShare::Task::open) return;
    ++facts.openTasks;
    for (const auto& heading : openHeadings)
      ++*heading.first;
    if (share.due) {
      // Days are compared as text, which matches calendar order for YYYY-MM-DD; a task due today
      // is not overdue.
      if (std::string_view(*share.due) < today) ++facts.overdueTasks;
      if (!facts.earliestDue || *share.due < *facts.earliestDue) facts.earliestDue = share.due;
    }
  });
  return facts;
}

bool factsSameAttributes(const Json& held, const Json& current) {
  if (held.sameRep(current)) return true;
  // Contents are compared only when neither value has an identity. Otherwise a different
  // representation counts as changed, which at worst costs one extra read.
  return held.identity() == nullptr && current.identity() == nullptr && held == current;
}

}  // namespace

DocumentFacts documentFacts(const vardle::editor::EditorDocument& document, std::string_view today,
                            const i18n::LocalZone& localZone) {
  return factsOfShares(today, [&](const auto& visit) {
    for (const std::string& id : document.order())
      visit(id, blockShare(document.block(id), localZone));
  });
}

// Only the address is kept, so the zone must outlive the memo.
DocumentFactsMemo::DocumentFactsMemo(const i18n::LocalZone& localZone) : localZone_(&localZone) {}

bool DocumentFactsMemo::Share::holds(const vardle::editor::Block& block) const {
  // The runs and attributes are shared values: the same value is the same text.
  return runs.sameList(block.runs()) && factsSameAttributes(attrs, block.attrsValue()) &&
         type == block.type();
}

void DocumentFactsMemo::read(Share& held, const vardle::editor::Block& block) {
  ++blocksRead_;
  held.runs = block.runs();
  held.attrs = block.attrsValue();
  held.type = block.type();
  held.share = blockShare(block, *localZone_);
}

// Rebuilds the list of block and share pointers after the order has changed, reusing the shares of
// blocks that merely moved. `order_` points into both the document and `shares_`, so entries of
// either must not move while the list is in use.
void DocumentFactsMemo::takeOrder(const vardle::editor::EditorDocument& document) {
  ++generation_;
  order_.clear();
  for (const std::string& id : document.order()) {
    const vardle::editor::Block& block = document.block(id);
    const auto [found, added] = shares_.try_emplace(id);
    Share& held = found->second;
    // Marks the entry as present in this pass; the clean-up below drops those with an older mark.
    held.seen = generation_;
    if (added || !held.holds(block)) read(held, block);
    order_.emplace_back(&block, &held);
  }
  // Blocks no longer in the document let go of their runs.
  if (shares_.size() > order_.size())
    std::erase_if(shares_, [this](const auto& entry) { return entry.second.seen != generation_; });
  // Stored last, once list and shares match the document, so an exception on the way leaves the
  // old stamp in place.
  orderStamp_ = document.orderStamp();
}

DocumentFacts DocumentFactsMemo::facts(const vardle::editor::EditorDocument& document,
                                       std::string_view today) {
  // Counts the blocks read by this call alone.
  blocksRead_ = 0;
  // While the order stands, its blocks are the same objects: no lookups.
  if (document.orderStamp() != orderStamp_) {
    takeOrder(document);
  } else {
    // Even with the order unchanged a block's text, attributes or type may differ, so each one is
    // checked.
    for (auto& [block, held] : order_)
      if (!held->holds(*block)) read(*held, *block);
  }
  // `today` enters only here, so a new day changes the overdue count without any block being read
  // again.
  return factsOfShares(today, [this](const auto& visit) {
    for (const auto& [block, held] : order_)
      visit(block->id(), held->share);
  });
}

}  // namespace qavro::document_facts
