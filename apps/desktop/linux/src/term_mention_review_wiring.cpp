/*
 * Registers the command that reviews the mentions of terms, and supplies the review with its view
 * of the window, the search index and the mention commands. The sources are built once at
 * registration and stay inside the command, so their callbacks look up the screen and the mention
 * commands anew at each call. The container is held by reference and has to outlive the
 * registration.
 */
#include "desktop_host/term_mention_review_wiring.h"

#include <QPointer>

#include "desktop_editor_integration/term_mention_commands.h"
#include "desktop_editor_integration/term_mention_review.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_people/person_names.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/read_models.h"

namespace qavro::host {
namespace {

using editor_integration::TermMentionCommands;
using MentionList = std::vector<vardle::search_index::TermMentionHit>;

// The mentions of `termId` from the open index; none without one.
std::optional<device::AsyncResult<MentionList>> readTermMentions(state::Container& container,
                                                                 const std::string& termId) {
  const search::SharedSearchIndex index = container.read(search::search_index_state::searchIndexProvider);
  // No value means that no index is open, which the caller can tell apart from a failed read and
  // from an empty list of mentions.
  if (!index) return std::nullopt;
  device::AsyncPromise<MentionList> promise;
  // Turns the index's callback into an async result: the callback settles its own copy of the
  // promise, while the caller receives the result taken from the original. An error in the answer
  // is passed on as a failure, not as an empty list.
  index->mentionsForTerm(termId, [promise](vardle::worker::Outcome<MentionList> answer) mutable {
    if (answer.ok())
      promise.complete(std::move(answer).get());
    else
      promise.fail(answer.error());
  });
  return promise.result();
}

editor_integration::TermMentionReviewSources reviewSources(QPointer<home::HomeScreen> screen,
                                                           state::Container& container,
                                                           std::weak_ptr<TermMentionCommands> commands) {
  // Gives the screen or null, tested at the time of the call, so callers use the pointer at once
  // and do not store it.
  const auto shown = [screen]() -> home::HomeScreen* {
    return screen && screen->mounted() && !screen->disposed() ? screen.data() : nullptr;
  };
  return {
      .terms =
          [shown] {
            std::vector<editor_integration::ReviewedTerm> terms;
            home::HomeScreen* home = shown();
            if (!home) return terms;
            // The contents are held for the whole loop so that the names come from one graph. A
            // term whose name cannot be found is still listed, with an empty name.
            const std::shared_ptr<const state::VaultContents> contents = home->contents();
            for (const std::string& id : home->terms())
              terms.push_back(
                  {.id = id,
                   .name = people::entityName(contents ? contents->graph.get() : nullptr, id).value_or("")});
            return terms;
          },
      .readMentions = [&container](const std::string& termId) { return readTermMentions(container, termId); },
      .guard = [shown]() -> std::function<bool()> {
        home::HomeScreen* home = shown();
        // An empty function means there is no window to guard. Otherwise the guard is made now,
        // and its holds is asked later through the returned function.
        if (!home || !home->root()) return {};
        return [guard = home::PickerGuard(*home)] { return guard.holds(); };
      },
      .busy =
          [shown] {
            home::HomeScreen* home = shown();
            // A screen that is gone counts as busy, which also stops the command before a review
            // begins.
            return !home || home->busy();
          },
      .readOnly =
          [shown] {
            home::HomeScreen* home = shown();
            return !home || home->vaultReadOnly();
          },
      .current =
          [commands](const vardle::search_index::TermMentionHit& mention) {
            const auto live = commands.lock();
            // Without the mention commands no mention counts as current.
            return live && live->current(mention);
          },
      .error =
          [shown](const std::string& message) {
            if (home::HomeScreen* home = shown()) home->error(message);
          },
      .open =
          [commands](const vardle::search_index::TermMentionHit& mention, const std::string& termId,
                     bool confirm) {
            // The result is dropped, so the review does not wait for the opening to finish or
            // learn how it ended.
            if (const auto live = commands.lock()) (void)live->openTermMention(mention, termId, confirm);
          },
      .ignore =
          [commands](const vardle::search_index::TermMentionHit& mention, const std::string& termId,
                     bool ignore) {
            if (const auto live = commands.lock())
              (void)live->changeTermMentionIgnore(mention, termId, ignore);
          },
      .place = [shown]() -> QWidget* { return shown(); },
  };
}

}  // namespace

home::CommandTable::Registration registerTermMentionReview(home::HomeScreen& screen,
                                                           state::Container& container,
                                                           std::weak_ptr<TermMentionCommands> commands,
                                                           home::CommandTable& table) {
  // The busy check applies to the start alone; the review gets the same sources and can ask again
  // while it runs.
  return table.add("term.mentions", [sources = reviewSources(&screen, container, std::move(commands))] {
    if (!sources.busy()) (void)editor_integration::reviewTermMention(sources);
  });
}

}  // namespace qavro::host
