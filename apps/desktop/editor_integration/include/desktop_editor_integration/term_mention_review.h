#pragma once

// "term.mentions": the review of one term's mentions in three pickers.
//
//   1. "Begriff": one entry per term (its name, "Begriff" when it has none),
//      value the term id;
//   2. the mentions are read from the open search index (at most 100,
//      ignored and ambiguous ones last); none: "Keine Erwähnungen gefunden."
//      in the status line; a failed read: "Vorkommen konnten nicht gelesen
//      werden."; no index open: "Suchindex nicht verfügbar.";
//   3. "Erwähnung": one entry per mention in the order read, labelled
//      "<document title> · <excerpt>" ("Ohne Titel" for a blank title), the
//      detail "ignoriert", else "mehrdeutig", else the alias text;
//   4. a picker titled with the mention's document title: "Öffnen" ("open")
//      when the mention is current; "Als Begriff verknüpfen" ("link") and
//      "Ignorieren" or "Ignorieren aufheben" ("ignore") when it is current,
//      nothing runs and the vault is writable. A stale mention (its document
//      moved on since the index read it) gets this picker without entries:
//      it says "Nichts gefunden." and can only be cancelled.
//   5. "open" and "link" open the mention (link also turns it into a
//      reference to the term), "ignore" flips its ignored mark.
//
// Every step continues only while the window still shows the home screen
// and the vault it showed when the review began; an answer that arrives
// after a vault switch changes nothing in the new vault.
//
// Threads: user-interface thread only; the index answers on it.

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_home/pick_one.h"
#include "vardle_index/index_reads.h"

class QWidget;

namespace qavro::editor_integration {

using vardle::search_index::TermMentionHit;

struct ReviewedTerm {
  std::string id;
  std::string name;  // "" when the term gives none
};

// What the review reads of the window; each is read again at every step.
struct TermMentionReviewSources {
  // The terms of the open vault in the vault's order (required).
  std::function<std::vector<ReviewedTerm>()> terms;
  // Starts the read of a term's mentions; none when no index is open
  // (required). A failed answer is a failed result.
  std::function<std::optional<device::AsyncResult<std::vector<TermMentionHit>>>(const std::string& termId)>
      readMentions;
  // Taken when the review begins: whether the window still shows the home
  // screen over the vault it showed then (the pickers' guard); empty
  // without an open vault (required).
  std::function<std::function<bool()>()> guard;
  std::function<bool()> busy;      // empty: false
  std::function<bool()> readOnly;  // empty: false
  // Whether the mention's document still has exactly one head and it is
  // the revision the mention names (required).
  std::function<bool(const TermMentionHit& mention)> current;
  // A translated sentence for the status line (required).
  std::function<void(const std::string& message)> error;
  // Opens the mention (`confirm`: and links it to the term) (required).
  std::function<void(const TermMentionHit& mention, const std::string& termId, bool confirm)> open;
  // Marks the mention ignored or takes the mark back (required).
  std::function<void(const TermMentionHit& mention, const std::string& termId, bool ignore)> ignore;
  // Where the pickers open; null: the window is gone (required).
  std::function<QWidget*()> place;
};

// The entries of the term picker.
std::vector<home::PickItem<std::string>> reviewTermItems(const std::vector<ReviewedTerm>& terms);
// The entries of the mention picker; the value is the index of the mention.
std::vector<home::PickItem<std::size_t>> reviewMentionItems(const std::vector<TermMentionHit>& mentions);
// The entries of the action picker: values "open", "link", "ignore".
std::vector<home::PickItem<std::string>> reviewActionItems(const TermMentionHit& mention, bool current,
                                                           bool writable);

// Runs the review; the result settles when it has ended (chosen, cancelled
// or stopped).
device::AsyncResult<void> reviewTermMention(const TermMentionReviewSources& sources);

}  // namespace qavro::editor_integration
