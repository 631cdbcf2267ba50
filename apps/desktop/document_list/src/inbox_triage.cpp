/*
 * Leads the user through the inbox one document at a time: open it, ask for a place, file or skip
 * it, then read the inbox again. A round ends when nothing is waiting, the picker is dismissed,
 * the stop hook says so or the list is no longer shown, and its result is the number of documents
 * filed. placePickerRequest prepares the general part of a picker request, with candidates sorted
 * by name; a round overwrites the fields that depend on the document.
 */
#include "desktop_document_list/inbox_triage.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "desktop_document_list/list_reader.h"
#include "desktop_i18n/l10n.h"
#include "list_texts.h"
#include "vardle_domain/utf16.h"

namespace qavro::document_list {
namespace {

// One round's state: the hooks, the skipped documents and the count.
class TriageRound : public std::enable_shared_from_this<TriageRound> {
 public:
  explicit TriageRound(TriageHooks hooks) : hooks_(std::move(hooks)) {}

  device::AsyncResult<int> result() const { return promise_.result(); }

  // The inbox is read anew for each step, so arrivals and removals count at once. With a, b and c
  // waiting and a skipped, b is opened and 2 are reported as left. A document whose filing failed
  // is not marked as skipped and comes up again if it is still in the inbox.
  void next() {
    if (!shown() || (hooks_.stopped && hooks_.stopped())) return finish();
    const std::vector<std::string> waiting = unskippedInbox();
    if (waiting.empty()) return finish();
    openThenAsk(waiting.front(), waiting.size());
  }

 private:
  // Without the hook the list counts as shown.
  bool shown() const { return !hooks_.shown || hooks_.shown(); }

  std::vector<std::string> unskippedInbox() {
    std::vector<std::string> waiting;
    for (std::string& id : hooks_.inbox()) {
      if (skipped_.contains(id)) continue;
      if (hooks_.filable && !hooks_.filable(id)) {
        // Remembered as skipped, so the filable hook is not asked about it again in this round.
        skipped_.insert(id);
        continue;
      }
      waiting.push_back(std::move(id));
    }
    return waiting;
  }

  void openThenAsk(const std::string& documentId, std::size_t left) {
    const device::AsyncResult<void> opened = hooks_.open(documentId);
    opened.whenReady([self = shared_from_this(), opened, documentId, left] {
      // The user may have opened another document in the meantime. Asking now would file one
      // document while another is on screen, so the round ends with its count and without a status
      // message.
      const bool acting = !opened.failure() && self->shown() && self->hooks_.actingDocument() == documentId;
      if (!acting) return self->promise_.complete(self->filed_);
      // Without the hook an empty, already completed result takes its place, so both cases
      // continue along the same path.
      const auto suggested = self->hooks_.suggestions
                                 ? self->hooks_.suggestions(documentId)
                                 : device::AsyncResult<std::vector<std::string>>::completed({});
      suggested.whenReady([self, suggested, documentId, left] {
        if (!self->shown()) return self->promise_.complete(self->filed_);
        // Failed suggestions cost the suggestions, not the question.
        self->ask(documentId, left, suggested.failure() ? std::vector<std::string>{} : suggested.get());
      });
    });
  }

  void ask(const std::string& documentId, std::size_t left, std::vector<std::string> suggested) {
    PickerRequest request = hooks_.places();
    std::string title = hooks_.title ? hooks_.title(documentId) : std::string();
    if (title.empty()) title = l10n::tr(kNoTitle);
    request.itemId = documentId;
    request.itemName = title;
    request.allow = [](const std::string&) { return true; };
    request.allowSkip = true;
    request.allowTop = false;
    request.title = trq("„{0}“ ablegen unter", {title});
    request.detail = trq("Noch {0} in der Inbox", {std::to_string(left)});
    request.suggested = std::move(suggested);
    request.recent = hooks_.recentPlaces ? hooks_.recentPlaces() : std::vector<std::string>{};
    const auto picked = hooks_.pick(std::move(request));
    picked.whenReady([self = shared_from_this(), picked, documentId] {
      const std::optional<PickResult> answer = picked.failure() ? std::nullopt : picked.get();
      // Dismissing the picker, or a failure in it, ends the whole round, while a skip below passes
      // over this document alone.
      if (!answer) return self->finish();
      if (answer->skip || !answer->parent) {
        self->skipped_.insert(documentId);
        return self->next();
      }
      const Done filed = self->hooks_.file(documentId, *answer->parent);
      filed.whenReady([self, filed] {
        if (!filed.failure() && filed.get()) ++self->filed_;
        self->next();
      });
    });
  }

  void finish() {
    if (shown() && hooks_.status) hooks_.status(l10n::tr("{0} Notizen abgelegt", {std::to_string(filed_)}));
    promise_.complete(filed_);
  }

  TriageHooks hooks_;
  // Lasts for one round; documents skipped here are offered again by the next triageInbox call.
  std::set<std::string> skipped_;
  int filed_ = 0;
  device::AsyncPromise<int> promise_;
};

}  // namespace

device::AsyncResult<int> triageInbox(TriageHooks hooks) {
  // Must be owned by a shared_ptr, since the callbacks use shared_from_this. Once this function
  // returns, pending callbacks are what keeps the round alive.
  auto round = std::make_shared<TriageRound>(std::move(hooks));
  const device::AsyncResult<int> result = round->result();
  round->next();
  return result;
}

PickerRequest placePickerRequest(state::Container& container) {
  // Shared by the kind and name functions of the request, which are called after this function has
  // returned.
  auto reader = std::make_shared<ListReader>(container);
  const auto structure = reader->structure();
  // Names are looked up once per entry instead of in each comparison; entries with equal names
  // keep the order of the forest.
  std::vector<std::pair<std::string, std::string>> named;  // (display name, id)
  for (const auto& [parent, children] : structure->forest)
    for (const std::string& id : children)
      named.emplace_back(reader->entityName(id), id);
  // Display names compare as they are (code units, case-sensitive).
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return vardle::utf16::less(a.first, b.first); });
  PickerRequest request;
  for (auto& [name, id] : named)
    request.candidates.push_back(id);
  request.kind = [reader](const std::string& id) { return reader->kindOf(id); };
  request.name = [reader](const std::string& id) { return reader->entityName(id); };
  request.parents = structure->parents;
  return request;
}

}  // namespace qavro::document_list
