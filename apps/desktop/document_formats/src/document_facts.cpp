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
  if (const Json* zone = factsMember(due, "timeZone"); zone && zone->isString()) {
    try {
      const i18n::WallClock clock = i18n::meetingLocalTime(instant, zone->asString());
      return factsDayText(
          std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(clock.reading())));
    } catch (const i18n::UnknownTimeZoneError&) {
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
    if (std::isnan(value)) return 1;
    return static_cast<int>(std::clamp(std::trunc(value), 1.0, 6.0));
  }
  return 1;
}

std::int64_t countWords(std::u16string_view text) {
  std::int64_t words = 0;
  bool inWord = false;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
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
  if (const Json* date = factsMember(*due, "date"); date && date->isString()) {
    const std::u16string units = vardle::utf16::fromUtf8(date->asString());
    if (units.size() >= 10) return vardle::utf16::substring(date->asString(), 0, 10);
  }
  return factsInstantDay(*due, localZone);
}

DocumentFacts documentFacts(const vardle::editor::EditorDocument& document, std::string_view today,
                            const i18n::LocalZone& localZone) {
  DocumentFacts facts;
  std::vector<std::pair<std::string, int>> openHeadings;
  for (const std::string& id : document.order()) {
    const vardle::editor::Block& block = document.block(id);
    const std::string& type = block.type();
    if (type == "image") ++facts.images;
    if (type == "attachment") ++facts.attachments;
    if (type == "heading") {
      const int level = headingLevel(block.attrsValue());
      while (!openHeadings.empty() && openHeadings.back().second >= level)
        openHeadings.pop_back();
      openHeadings.emplace_back(id, level);
      facts.openByHeading[id] = 0;
    }
    const std::u16string& text = block.text();
    if (!text.empty()) {
      facts.characters += static_cast<std::int64_t>(text.size());
      facts.words += countWords(text);
    }
    if (type != "task") continue;
    const Json* task = factsMember(block.attrsValue(), "task");
    if (!task || !task->isObject()) continue;
    const Json* status = task->find("status");
    const std::string_view state = status && status->isString() ? std::string_view(status->asString()) : "";
    if (state == "done") {
      ++facts.doneTasks;
      continue;
    }
    if (state == "cancelled") continue;
    ++facts.openTasks;
    for (const auto& heading : openHeadings)
      ++facts.openByHeading[heading.first];
    if (const std::optional<std::string> due = taskDueDay(*task, localZone)) {
      if (*due < today) ++facts.overdueTasks;
      if (!facts.earliestDue || *due < *facts.earliestDue) facts.earliestDue = *due;
    }
  }
  return facts;
}

}  // namespace qavro::document_facts
