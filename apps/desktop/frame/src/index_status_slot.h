#pragma once

// The toolbar's index status slot (36 x 36, "index-status-slot"): what the
// search index of the open vault is doing, as `home::Search::indexIndicator`
// tells it.
//
//   running      "index-busy" holding "index-status": a spinner, determinate
//                with the build's progress, labelled with the build's text
//                and percent; clicking it puts the longer text in the
//                status line;
//   placeholder  an empty "index-busy";
//   failed       the icon button "index-status", "Volltextindex
//                fehlgeschlagen · erneut versuchen", which asks for a new run;
//   semanticWaiting  an empty "semantic-busy";
//   semanticRunning  "semantic-busy" holding "semantic-status": the spinner
//                with the sync's progress, "Ähnliche Inhalte werden
//                indexiert" and the percent; clicking it puts the longer
//                text in the status line;
//   nothing      empty.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <optional>

#include "desktop_home/home_services.h"

namespace qavro::ui {
class MSpinner;
class MPressable;
}  // namespace qavro::ui

namespace qavro::frame {

class IndexStatusSlot final : public QWidget {
 public:
  IndexStatusSlot(home::HomeScreen& home, home::Search& search, QWidget* parent);
  void present(const home::IndexIndicator& indicator);

 private:
  void rebuild(home::IndexIndicator::Shown shown);

  home::HomeScreen& home_;
  home::Search& search_;
  std::optional<home::IndexIndicator::Shown> shown_;
  QWidget* content_ = nullptr;
  ui::MPressable* status_ = nullptr;
  ui::MSpinner* spinner_ = nullptr;
  home::IndexIndicator indicator_;
};

// The running build's (or the semantic sync's) label: its text and the
// percent text.
QString indexRunningLabel(const home::IndexIndicator& indicator);

}  // namespace qavro::frame
