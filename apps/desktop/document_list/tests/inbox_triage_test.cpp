// The round through the inbox against a model of the window: an inbox that
// the filings empty, a picker that answers from a script, and openings that
// may fail.

#include "desktop_document_list/inbox_triage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace qavro::document_list {
namespace {

// One scripted answer of the picker: a place, a skip, or the end.
struct PickerAnswer {
  // `place` is read for `file` alone. The model turns `skip` into a PickResult without a target
  // whose second field is true, and `dismiss` into an empty optional, so the two reach the round
  // as different results.
  enum class Kind { file, skip, dismiss } kind;
  std::string place;
};
PickerAnswer fileUnder(std::string place) { return {PickerAnswer::Kind::file, std::move(place)}; }
const PickerAnswer kSkip{PickerAnswer::Kind::skip, {}};
const PickerAnswer kDismiss{PickerAnswer::Kind::dismiss, {}};

// The hooks capture `this` and read the fields at each call. A model must therefore stay where it
// is while its round runs, and a change made during one question is seen by the next hook that is
// called.
struct TriageModel {
  std::vector<std::string> inbox;
  std::map<std::string, std::string> filedUnder;
  std::set<std::string> unopenable;  // refused by the opening
  std::set<std::string> conflicted;  // without one head
  std::set<std::string> failingFilings;
  std::deque<PickerAnswer> answers;
  // A refused opening leaves this as it was, so it may still name an earlier document than the one
  // just requested.
  std::optional<std::string> acting;
  std::vector<std::string> asked, details, titles, statuses;
  bool shownFlag = true;
  bool stoppedFlag = false;
  // Runs after each question (a sync changing the inbox, an operation starting).
  std::function<void()> meanwhile;

  // Each asynchronous hook returns a result that is already completed, so the whole round runs
  // inside the one call to `triageInbox` and needs no event loop.
  TriageHooks hooks() {
    TriageHooks h;
    h.shown = [this] { return shownFlag; };
    h.stopped = [this] { return stoppedFlag; };
    h.inbox = [this] { return inbox; };
    h.filable = [this](const std::string& id) { return !conflicted.contains(id); };
    // The result completes in the same way whether or not the document opened. The round can
    // notice a refusal only by comparing `actingDocument` with the id it asked for.
    h.open = [this](const std::string& id) {
      if (!unopenable.contains(id)) acting = id;
      return device::AsyncResult<void>::completed();
    };
    h.actingDocument = [this] { return acting; };
    h.suggestions = [](const std::string&) {
      return device::AsyncResult<std::vector<std::string>>::completed({"P"});
    };
    h.places = [] {
      PickerRequest request;
      request.candidates = {"P", "T"};
      return request;
    };
    h.title = [](const std::string& id) { return id == "untitled" ? std::string() : "Titel " + id; };
    h.recentPlaces = [] { return std::vector<std::string>{"T"}; };
    // The question is recorded first, then `meanwhile` runs, then the answer is taken. A change
    // made in `meanwhile` thus falls between the question and its filing.
    h.pick = [this](PickerRequest request) {
      asked.push_back(request.itemId);
      details.push_back(request.detail->toStdString());
      titles.push_back(request.title->toStdString());
      EXPECT_TRUE(request.allowSkip);
      EXPECT_FALSE(request.allowTop);
      EXPECT_EQ(request.suggested, std::vector<std::string>{"P"});
      EXPECT_EQ(request.recent, std::vector<std::string>{"T"});
      EXPECT_EQ(request.candidates, (std::vector<std::string>{"P", "T"}));
      if (meanwhile) meanwhile();
      using Result = std::optional<PickResult>;
      // A script that has run out answers like a dismissal, so a round that asks too often ends
      // and fails on `asked` instead of going on.
      if (answers.empty()) return device::AsyncResult<Result>::completed(std::nullopt);
      // Copied, because `pop_front` destroys the element that `front` refers to.
      const PickerAnswer answer = answers.front();
      answers.pop_front();
      switch (answer.kind) {
        case PickerAnswer::Kind::file:
          return device::AsyncResult<Result>::completed(PickResult{answer.place, false});
        case PickerAnswer::Kind::skip:
          return device::AsyncResult<Result>::completed(PickResult{std::nullopt, true});
        case PickerAnswer::Kind::dismiss:
          break;
      }
      return device::AsyncResult<Result>::completed(std::nullopt);
    };
    h.file = [this](const std::string& id, const std::string& place) {
      // Completes with false and leaves the inbox untouched, so the document is still there when
      // the round reads the inbox again.
      if (failingFilings.contains(id)) return Done::completed(false);
      filedUnder[id] = place;
      // The filing itself shrinks the inbox, which is what moves the round on to the next document
      // and lowers the number in the detail.
      std::erase(inbox, id);
      return Done::completed(true);
    };
    h.status = [this](const std::string& message) { statuses.push_back(message); };
    return h;
  }

  int run() {
    const auto result = triageInbox(hooks());
    EXPECT_TRUE(result.ready());
    return result.get();
  }
};

TEST(InboxTriage, FilesTwoSkipsOneAndCountsOnlyTheFiledOnes) {
  // Filing `a` leaves b and c, so the detail goes from 3 to 2. Skipping `b` keeps it in the inbox
  // but takes it out of the number, which leaves 1 for `c`. The result counts two filings, not
  // three answers.
  TriageModel m{.inbox = {"a", "b", "c"}};
  m.answers = {fileUnder("P"), kSkip, fileUnder("T")};
  EXPECT_EQ(m.run(), 2);
  EXPECT_EQ(m.asked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(m.details,
            (std::vector<std::string>{"Noch 3 in der Inbox", "Noch 2 in der Inbox", "Noch 1 in der Inbox"}));
  EXPECT_EQ(m.titles.front(), "„Titel a“ ablegen unter");
  EXPECT_EQ(m.filedUnder, (std::map<std::string, std::string>{{"a", "P"}, {"c", "T"}}));
  EXPECT_EQ(m.inbox, std::vector<std::string>{"b"});
  EXPECT_EQ(m.statuses, std::vector<std::string>{"2 Notizen abgelegt"});
}

TEST(InboxTriage, AnEmptyInboxTellsZeroAtOnce) {
  TriageModel m;
  EXPECT_EQ(m.run(), 0);
  EXPECT_TRUE(m.asked.empty());
  EXPECT_EQ(m.statuses, std::vector<std::string>{"0 Notizen abgelegt"});
}

TEST(InboxTriage, SkippingEveryDocumentEndsTheRound) {
  // The title hook returns an empty string for the id `untitled`, and the round has to put „Ohne
  // Titel“ in its place.
  TriageModel m{.inbox = {"a", "untitled"}};
  // One answer more than there are documents: if skipped documents came up again, the third answer
  // would be used and `a` or `untitled` would be filed.
  m.answers = {kSkip, kSkip, fileUnder("P")};
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.asked, (std::vector<std::string>{"a", "untitled"}));
  EXPECT_EQ(m.titles.back(), "„Ohne Titel“ ablegen unter");
  EXPECT_EQ(m.answers.size(), 1u) << "not asked a third time";
  EXPECT_EQ(m.statuses, std::vector<std::string>{"0 Notizen abgelegt"});
}

TEST(InboxTriage, DismissingThePickerEndsTheRoundWithItsCount) {
  TriageModel m{.inbox = {"a", "b", "c"}};
  m.answers = {fileUnder("P"), kDismiss};
  EXPECT_EQ(m.run(), 1);
  EXPECT_EQ(m.asked.size(), 2u);
  EXPECT_EQ(m.statuses, std::vector<std::string>{"1 Notizen abgelegt"});
}

TEST(InboxTriage, ADocumentThatDoesNotOpenEndsTheRoundSilentlyAndFilesNothingElse) {
  TriageModel m{.inbox = {"a", "conflicted", "c"}};
  m.unopenable = {"conflicted"};
  m.acting = "a";  // the previously open document stays the acting one
  // `a` opens and goes under P. Opening `conflicted` then leaves `acting` at `a`, and a round that
  // did not compare the ids would file `a` a second time, under T. It stops before asking, so `c`
  // is not reached either, and no closing message is shown.
  m.answers = {fileUnder("P"), fileUnder("T"), fileUnder("T")};
  EXPECT_EQ(m.run(), 1);
  EXPECT_EQ(m.asked, std::vector<std::string>{"a"});
  EXPECT_EQ(m.filedUnder.size(), 1u) << "the open document is never filed in its place";
  EXPECT_TRUE(m.statuses.empty());
}

TEST(InboxTriage, ADocumentInConflictIsPassedOverNotAskedAbout) {
  TriageModel m{.inbox = {"a", "conflicted", "c"}};
  // This document is refused by `filable`, before any opening. It is also left out of the number
  // from the start: three documents lie in the inbox, yet the first detail says 2.
  m.conflicted = {"conflicted"};
  m.answers = {fileUnder("P"), fileUnder("T")};
  EXPECT_EQ(m.run(), 2);
  EXPECT_EQ(m.asked, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(m.details, (std::vector<std::string>{"Noch 2 in der Inbox", "Noch 1 in der Inbox"}));
  EXPECT_EQ(m.inbox, std::vector<std::string>{"conflicted"});
  EXPECT_EQ(m.statuses, std::vector<std::string>{"2 Notizen abgelegt"});
}

TEST(InboxTriage, AFailedFilingComesUpAgain) {
  TriageModel m{.inbox = {"a", "b"}};
  m.failingFilings = {"a"};
  // A failed filing does not count as a skip: `a` keeps its place ahead of `b` and is asked about
  // again, and the result stays 0.
  m.answers = {fileUnder("P"), kDismiss};
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.asked, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(m.statuses, std::vector<std::string>{"0 Notizen abgelegt"});
}

TEST(InboxTriage, FollowsAnInboxThatASyncChangesMeanwhile) {
  TriageModel m{.inbox = {"a", "b"}};
  int question = 0;
  // While the question about `a` is open, the inbox becomes {a, new}. Filing `a` leaves {new}, so
  // the round must read the inbox afresh for each document; a list taken at the start would have
  // asked about `b`.
  m.meanwhile = [&] {
    if (++question == 1) {
      std::erase(m.inbox, "b");  // filed elsewhere
      m.inbox.push_back("new");  // arrived
    }
  };
  m.answers = {fileUnder("P"), fileUnder("T")};
  EXPECT_EQ(m.run(), 2);
  EXPECT_EQ(m.asked, (std::vector<std::string>{"a", "new"}));
}

TEST(InboxTriage, AnOperationOrAClosedWindowEndsTheRoundBeforeTheNextDocument) {
  TriageModel busy{.inbox = {"a", "b"}};
  // The flag is set while the first question is open. The answer to that question is still filed,
  // and the stop takes effect before `b`, so the count is 1 and the message is still shown.
  busy.meanwhile = [&] { busy.stoppedFlag = true; };
  busy.answers = {fileUnder("P"), fileUnder("P")};
  EXPECT_EQ(busy.run(), 1);
  EXPECT_EQ(busy.statuses, std::vector<std::string>{"1 Notizen abgelegt"});

  TriageModel refused{.inbox = {"a"}, .stoppedFlag = true};
  EXPECT_EQ(refused.run(), 0);
  EXPECT_TRUE(refused.asked.empty());

  TriageModel gone{.inbox = {"a", "b"}};
  // The answer already given is filed and counted here as well, but with the window gone the
  // closing message is left out.
  gone.meanwhile = [&] { gone.shownFlag = false; };
  gone.answers = {fileUnder("P")};
  EXPECT_EQ(gone.run(), 1);
  EXPECT_TRUE(gone.statuses.empty()) << "no message into a window that went away";
}

TEST(InboxTriage, TenThousandSkippedDocumentsEndWithoutFilingAny) {
  TriageModel m;
  for (int i = 0; i < 10000; ++i)
    m.inbox.push_back("d" + std::to_string(i));
  // Skips the first few, then ends: the detail counts what is left.
  m.answers = {kSkip, kSkip, kDismiss};
  // Three questions are enough: the detail falls from 10000 to 9999 and 9998 with each skip,
  // although the inbox itself keeps all its documents.
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.details, (std::vector<std::string>{"Noch 10000 in der Inbox", "Noch 9999 in der Inbox",
                                                 "Noch 9998 in der Inbox"}));
}

}  // namespace
}  // namespace qavro::document_list
