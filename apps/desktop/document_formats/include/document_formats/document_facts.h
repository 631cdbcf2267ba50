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
#include <unordered_map>
#include <utility>
#include <vector>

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

// One block's part of the facts, as read from its runs, type and attributes.
struct BlockShare {
  std::int64_t words = 0;
  std::int64_t characters = 0;
  bool image = false;
  bool attachment = false;
  int headingLevel = 0;                                                   // 0: no heading
  enum class Task : std::uint8_t { none, open, done } task = Task::none;  // cancelled: none
  std::optional<std::string> due;                                         // of an open task
};

BlockShare blockShare(const vardle::editor::Block& block, const i18n::LocalZone& localZone);

// The facts of one document kept up to date as it is edited: each block's
// share (its words and characters, its kind, its task state and due day) is
// kept with the runs, type and attributes it was read from, and read again
// only when one of them is no longer the same shared value. `facts` gives
// exactly what documentFacts gives for the same document, day and zone; an
// edit of one block costs that block and a walk over the reading order.
//
// While the document's order stamp stays, a call looks up no block: it
// walks the blocks it found last time. The memo holds a copy of every
// block's runs and attributes (shared values, no text is copied) until a
// call after a structural change drops the blocks that are gone. The zone must outlive the memo. Failures as
// documentFacts. Threads: one at a time; the document must not change during the call.
class DocumentFactsMemo {
 public:
  explicit DocumentFactsMemo(const i18n::LocalZone& localZone = i18n::systemLocalZone());
  DocumentFactsMemo(const DocumentFactsMemo&) = delete;
  DocumentFactsMemo& operator=(const DocumentFactsMemo&) = delete;

  DocumentFacts facts(const vardle::editor::EditorDocument& document, std::string_view today);
  // How many blocks the last call read again (its cost beyond the walk).
  std::size_t blocksRead() const { return blocksRead_; }

 private:
  struct Share {
    vardle::editor::RunList runs;
    vardle::Json attrs;
    std::string type;
    BlockShare share;
    std::uint64_t seen = 0;
    // Whether the share was read from the block as it is now.
    bool holds(const vardle::editor::Block& block) const;
  };
  void read(Share& held, const vardle::editor::Block& block);
  // The blocks in reading order with their shares, read again where they changed.
  void takeOrder(const vardle::editor::EditorDocument& document);

  const i18n::LocalZone* localZone_;
  std::unordered_map<std::string, Share, vardle::editor::IdHash, std::equal_to<>> shares_;
  std::vector<std::pair<const vardle::editor::Block*, Share*>> order_;
  std::uint64_t orderStamp_ = 0;  // no document's
  std::size_t blocksRead_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace qavro::document_facts
