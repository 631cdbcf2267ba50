/*
 * Leads the user through up to three pickers (term, mention, action) and then opens, links,
 * ignores or un-ignores the chosen mention. The state of one run sits in a shared object that the
 * asynchronous callbacks keep alive, since the starting function returns long before the last
 * picker closes. After each wait the code checks that the home screen and its guard still hold
 * before it touches the sources again. Whichever way a run ends, its promise is completed, so a
 * caller waiting on the result is released after a dismissal or an error too.
 */
#include "desktop_editor_integration/term_mention_review.h"

#include <memory>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_trim.h"

namespace qavro::editor_integration {
namespace {

QString reviewText(const std::string& text) { return QString::fromStdString(text); }

// One review from its first picker to its end.
struct MentionReview {
  // A copy, so the caller's sources object may go away while pickers are open.
  TermMentionReviewSources sources;
  std::function<bool()> holds;
  std::string termId;
  // Pickers hand back an index into this list, so it must not be reordered or refilled once the
  // mention picker has been built.
  std::vector<TermMentionHit> mentions;
  device::AsyncPromise<void> done;

  // The window still shows the home screen over the vault the review began in.
  bool stillThere() const { return holds && holds() && sources.place(); }
  // A callback that is not set counts as "not busy" or "not read-only", so a review with neither
  // may write.
  bool writable() const {
    return !(sources.busy && sources.busy()) && !(sources.readOnly && sources.readOnly());
  }
  // An empty message ends the review silently. The error appears only while the screen is still
  // there, but the promise completes in both cases.
  void stop(const std::string& message = {}) {
    if (!message.empty() && stillThere()) sources.error(l10n::tr(message));
    done.complete();
  }
};
using Review = std::shared_ptr<MentionReview>;

// Runs `next` only for a picked value. A failed picker and a dismissed one are treated alike: the
// review ends without a message.
template <typename T>
void afterPick(const Review& review, const device::AsyncResult<std::optional<T>>& picked,
               std::function<void(const Review&, const T&)> next) {
  picked.whenReady([review, picked, next = std::move(next)] {
    const std::optional<T> value = picked.failure() ? std::nullopt : picked.get();
    if (!value || !review->stillThere()) return review->done.complete();
    next(review, *value);
  });
}

// The action strings must match the values set in reviewActionItems. If the mention is no longer
// current, or writing has become impossible, nothing is done and the review still completes.
void takeAction(const Review& review, std::size_t index, const std::string& action) {
  const TermMentionHit& mention = review->mentions.at(index);
  // The mention's state is read again: it may have changed while the picker was open.
  const bool current = review->sources.current(mention);
  if (action == "open" && current) {
    review->sources.open(mention, review->termId, false);
  } else if (action == "link" && current && review->writable()) {
    review->sources.open(mention, review->termId, true);
  } else if (action == "ignore" && current && review->writable()) {
    // The last argument is the wanted state: an ignored mention passes false, any other passes
    // true.
    review->sources.ignore(mention, review->termId, !mention.ignored);
  }
  review->done.complete();
}

void pickAction(const Review& review, std::size_t index) {
  const TermMentionHit& mention = review->mentions.at(index);
  // A view into the title held by the review's list; it is copied into a string before it is
  // shown.
  const std::string_view title = vardle::text::trimmed(mention.title);
  const auto picked = home::pickValue<std::string>(
      review->sources.place(), reviewText(title.empty() ? l10n::tr("Ohne Titel") : std::string(title)),
      reviewActionItems(mention, review->sources.current(mention), review->writable()));
  afterPick<std::string>(
      review, picked, [index](const Review& r, const std::string& action) { takeAction(r, index, action); });
}

void pickMention(const Review& review) {
  if (review->mentions.empty()) return review->stop("Keine Erwähnungen gefunden.");
  const auto picked = home::pickValue<std::size_t>(review->sources.place(), reviewText(l10n::tr("Erwähnung")),
                                                   reviewMentionItems(review->mentions));
  afterPick<std::size_t>(review, picked, pickAction);
}

// An empty `reading` means there was no index to ask, while a failure inside it means the lookup
// itself went wrong; the two get different messages.
void readMentions(const Review& review, const std::string& termId) {
  review->termId = termId;
  const auto reading = review->sources.readMentions(termId);
  if (!reading) return review->stop("Suchindex nicht verfügbar.");
  reading->whenReady([review, reading = *reading] {
    // Tested before the result is used, because the vault may have been closed or switched during
    // the search.
    if (!review->stillThere()) return review->done.complete();
    if (reading.failure()) return review->stop("Vorkommen konnten nicht gelesen werden.");
    review->mentions = reading.get();
    pickMention(review);
  });
}

}  // namespace

std::vector<home::PickItem<std::string>> reviewTermItems(const std::vector<ReviewedTerm>& terms) {
  std::vector<home::PickItem<std::string>> items;
  items.reserve(terms.size());
  const std::string fallback = l10n::tr("Begriff");
  for (const ReviewedTerm& term : terms) {
    const std::string_view name = vardle::text::trimmed(term.name);
    items.push_back({QString(), reviewText(name.empty() ? fallback : std::string(name)), term.id});
  }
  return items;
}

std::vector<home::PickItem<std::size_t>> reviewMentionItems(const std::vector<TermMentionHit>& mentions) {
  std::vector<home::PickItem<std::size_t>> items;
  items.reserve(mentions.size());
  const std::string untitled = l10n::tr("Ohne Titel");
  for (std::size_t index = 0; index < mentions.size(); ++index) {
    const TermMentionHit& mention = mentions[index];
    const std::string_view title = vardle::text::trimmed(mention.title);
    const std::string label = (title.empty() ? untitled : std::string(title)) + " · " + mention.sourceExcerpt;
    // Ignored wins over ambiguous: a mention that is both shows "ignoriert". The alias text
    // appears when neither applies.
    const std::string detail = mention.ignored     ? l10n::tr("ignoriert")
                               : mention.ambiguous ? l10n::tr("mehrdeutig")
                                                   : mention.aliasText;
    // The value is the position in `mentions`, which pickAction and takeAction look up again.
    items.push_back({reviewText(detail), reviewText(label), index});
  }
  return items;
}

std::vector<home::PickItem<std::string>> reviewActionItems(const TermMentionHit& mention, bool current,
                                                           bool writable) {
  std::vector<home::PickItem<std::string>> items;
  // An outdated mention offers no action at all; a current one in a read-only vault offers just
  // "Öffnen".
  if (!current) return items;
  items.push_back({QString(), reviewText(l10n::tr("Öffnen")), "open"});
  if (!writable) return items;
  items.push_back({QString(), reviewText(l10n::tr("Als Begriff verknüpfen")), "link"});
  items.push_back(
      {QString(), reviewText(l10n::tr(mention.ignored ? "Ignorieren aufheben" : "Ignorieren")), "ignore"});
  return items;
}

device::AsyncResult<void> reviewTermMention(const TermMentionReviewSources& sources) {
  auto review = std::make_shared<MentionReview>();
  review->sources = sources;
  // The guard is taken once, before the first picker, so later checks compare against the
  // situation at the start.
  review->holds = sources.guard();
  if (!review->stillThere()) return device::AsyncResult<void>::completed();
  const auto picked = home::pickValue<std::string>(sources.place(), reviewText(l10n::tr("Begriff")),
                                                   reviewTermItems(sources.terms()));
  afterPick<std::string>(review, picked, readMentions);
  return review->done.result();
}

}  // namespace qavro::editor_integration
