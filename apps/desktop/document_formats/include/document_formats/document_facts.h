#pragma once

// The statistics of an open document as the inspector shows them: words
// and characters of all block texts, images and attachments, open, done
// and overdue tasks with the earliest due day, and the open tasks in each
// heading's section (subsections included).
//
// Words are maximal runs of letters and digits of any script (Unicode
// categories L and N); everything else separates them. Characters are
// counted in UTF-16 code units. A task block ("task" with a `task`
// attribute map) is open unless its status is "done" or "cancelled";
// cancelled tasks count nowhere.
//
// Pure: nothing is changed or kept. Failures: an id of the document's
// reading order without block throws DocumentInvariantError
// "Unknown block <id>" (as EditorDocument::block does). A zone name the
// time-zone database lacks makes that task's due day none.
//
// Threads: any; the document must not change during the call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_i18n/local_clock.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"

namespace qavro::document_facts {

struct DocumentFacts {
  std::int64_t words = 0;
  std::int64_t characters = 0;
  std::int64_t images = 0;
  std::int64_t attachments = 0;
  std::int64_t openTasks = 0;
  std::int64_t doneTasks = 0;
  std::int64_t overdueTasks = 0;
  std::optional<std::string> earliestDue;  // "YYYY-MM-DD"
  // Every heading of the document, 0 when its section holds no open task.
  std::map<std::string, std::int64_t, std::less<>> openByHeading;

  // 0 without words, else words / 200 rounded up.
  std::int64_t readingMinutes() const { return words == 0 ? 0 : (words + 199) / 200; }
  friend bool operator==(const DocumentFacts&, const DocumentFacts&) = default;
};

// A heading's `level` attribute as a whole number: the integer part of a
// number, clamped to 1..6 without overflow; 1 when absent or not a number.
int headingLevel(const vardle::Json& attrs);

// The number of words of a text: maximal runs of letters and digits.
std::int64_t countWords(std::u16string_view text);

// The due day of a task's attributes (the `task` map): "due" "date" when it
// is a text of at least 10 characters (its first ten), else "due" "at" read
// as a date and time, as the day in "due" "timeZone" when that is a text,
// else in `localZone`. None otherwise.
std::optional<std::string> taskDueDay(const vardle::Json& task,
                                      const i18n::LocalZone& localZone = i18n::systemLocalZone());

// The facts of `document` with `today` ("YYYY-MM-DD", the local day) as the
// day before which open tasks are overdue (text comparison).
DocumentFacts documentFacts(const vardle::editor::EditorDocument& document, std::string_view today,
                            const i18n::LocalZone& localZone = i18n::systemLocalZone());

}  // namespace qavro::document_facts
