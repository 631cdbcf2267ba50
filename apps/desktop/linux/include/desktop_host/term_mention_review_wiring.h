#pragma once

// "term.mentions" ("Erwähnungen eines Begriffs prüfen…") in the window: the
// review of term_mention_review.h over the home screen's terms, the open
// search index's mention list (read in the index's own thread, answered on
// the user-interface thread) and the mention commands of the main editor's
// marks, which open, link and ignore the chosen mention.
//
// Threads: user-interface thread only.

#include <memory>

#include "desktop_home/command_table.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::state {
class Container;
}
namespace qavro::editor_integration {
class TermMentionCommands;
}

namespace qavro::host {

// Registers "term.mentions"; `screen` and `container` outlive the
// registration, `commands` may go first (the review then does nothing).
home::CommandTable::Registration registerTermMentionReview(
    home::HomeScreen& screen, state::Container& container,
    std::weak_ptr<editor_integration::TermMentionCommands> commands, home::CommandTable& table);

}  // namespace qavro::host
