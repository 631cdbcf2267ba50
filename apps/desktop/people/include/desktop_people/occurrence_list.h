#pragma once

// A list of short passages grouped by their document: per group (in the
// order of its first passage, 16 px apart) a header with a document icon,
// the title on one line and, for more than one passage, the muted count
// "{0} Stellen"; then the passages in their order. A passage shows its
// labels as small bordered chips, then the excerpt (occurrence_text.h
// marks) on at most two lines with the match highlighted; a muted one is
// drawn at half opacity. With an open action it is a button (click, Enter,
// Space; key "occurrence-open-" + the occurrence's key) whose accessibility label joins the title, the labels
// and the unmarked passage with " · "; without one it is inert. Its actions follow it at the right in a row
// that carries the occurrence's key.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace qavro::people {

struct Occurrence {
  std::string key;
  std::string documentId;
  std::string title;
  std::string excerpt;              // marked (occurrence_list::markedExcerpt)
  std::vector<std::string> labels;  // already translated
  bool muted = false;
  std::function<void()> onOpen;  // empty: the passage is inert
  // Built by the caller; the list takes them over.
  std::vector<QWidget*> actions;
};

class OccurrenceList final : public QWidget {
  Q_OBJECT
 public:
  explicit OccurrenceList(std::vector<Occurrence> items, QWidget* parent = nullptr);
  // The accessibility label of a passage.
  static QString passageLabel(const Occurrence& item);
};

}  // namespace qavro::people
