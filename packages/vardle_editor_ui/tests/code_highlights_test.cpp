/*
 * Checks how code blocks get their colours and, when no language is set, a detected one. A call to
 * of() answers from what is known at that moment; for longer code and for detection it starts a
 * timer, after which the work is done in the background and a callback says that a new answer can
 * be fetched. The tests repeat that order: ask, advance the timers, wait until changes has risen,
 * ask again. The wait polls because the pool runs on real threads, while delays and budgets are
 * moved by hand.
 */
#include "vardle_editor_ui/code_highlights.h"

#include <gtest/gtest.h>

#include <QTest>
#include <condition_variable>
#include <mutex>

#include "editor_view_fixture.h"
#include "rows_fixture.h"

namespace vardle::editor {
namespace {

using syntax::Token;

// The id is the same for each block made here, so asking for different texts in turn looks like
// editing one block. Without a language the attribute is left out, which leads to detection.
Block code(std::u16string text, std::optional<std::string> language = std::nullopt) {
  JsonObject attrs;
  if (language) attrs.set("language", Json(*language));
  RunList runs = freezeRuns(Runs{std::make_shared<TextRun>(std::move(text))});
  return Block("c", "code", Json(std::move(attrs)), std::move(runs));
}

// Cycles the line and cuts at exactly the length, in mid-line if need be: "x = 1\n" at 8 gives "x
// = 1\nx ". The line must not be empty, or the loop would never end.
std::u16string repeated(std::u16string_view line, std::size_t length) {
  std::u16string text;
  while (text.size() < length)
    text += line;
  return text.substr(0, length);
}

TEST(ShiftTokens, KeepsTokensOutsideTheEditAndMovesTheRest) {
  // The two texts share their first 7 and last 7 units, so the edit is an insertion at 7: past the
  // token ending at 3, inside the one from 4 to 9, before the one starting at 10.
  const std::vector<Token> tokens = {{0, 3, "keyword"}, {4, 9, "string"}, {10, 14, "comment"}};
  // "def 'abc' #xyz" -> "def 'abXXc' #xyz": the string is dropped, the comment moves by 2.
  EXPECT_EQ(shiftTokens(u"def 'abc' #xyz", u"def 'abXXc' #xyz", tokens),
            (std::vector<Token>{{0, 3, "keyword"}, {12, 16, "comment"}}));
  EXPECT_EQ(shiftTokens(u"same", u"same", tokens).size(), 3u);
}

// Keeps two kinds of time apart: timers drives the delays before a run, clock measures what a run
// spends of its budget. Advancing one leaves the other where it is.
class CodeHighlightsTest : public ::testing::Test {
 public:
  // Budgets run on a clock that stands still unless a test moves it, so a
  // busy machine never turns a run into an over-budget one.
  CodeHighlights::Options onStillClock(CodeHighlights::Options options = {}) const {
    options.clock = clock;
    return options;
  }

  test::ManualTimers timers;
  std::shared_ptr<worker::ManualClock> clock = std::make_shared<worker::ManualClock>();
  int changes = 0;
};

TEST_F(CodeHighlightsTest, ShortCodeAtOnceLongCodeOnThePoolShiftedMeanwhile) {
  CodeHighlights highlights(
      timers, [this] { ++changes; }, onStillClock());
  const auto shortAnswer = highlights.of(code(repeated(u"x = 'a' # c\n", 1000), "python"));
  EXPECT_FALSE(shortAnswer.tokens->empty());
  EXPECT_FALSE(shortAnswer.detected);
  const std::u16string text = repeated(u"x = 'a' # c\n", 1001);
  EXPECT_TRUE(highlights.of(code(text, "python")).tokens->empty());
  timers.advance(std::chrono::milliseconds(119));
  EXPECT_EQ(changes, 0);
  timers.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::eventually([&] { return changes == 1; }));
  const auto done = highlights.of(code(text, "python"));
  ASSERT_FALSE(done.tokens->empty());
  // Typing at the start keeps the later tokens, moved, until the next run.
  const auto typed = highlights.of(code(u"y" + text, "python"));
  EXPECT_EQ(typed.tokens->size(), done.tokens->size());
  EXPECT_EQ(typed.tokens->back().start, done.tokens->back().start + 1);
  // Typing inside a string drops that string's token only.
  const std::u16string inString = text.substr(0, 5) + u"zz" + text.substr(5);
  EXPECT_EQ(highlights.of(code(inString, "python")).tokens->size(), done.tokens->size() - 1);
  EXPECT_TRUE(highlights.of(code(repeated(u"x", 20001), "python")).tokens->empty());
  EXPECT_EQ(highlights.of(code(u"x = 1", "cobol")).language, std::nullopt);
}

TEST_F(CodeHighlightsTest, DetectsAfterQuietAndOnlyOnLargeChanges) {
  CodeHighlights highlights(
      timers, [this] { ++changes; }, onStillClock());
  const std::u16string python =
      u"def greet(name):\n    if name is None:\n        return 'x'\n    return name\n";
  EXPECT_EQ(highlights.of(code(python)).language, std::nullopt);
  timers.advance(std::chrono::milliseconds(399));
  highlights.of(code(python));  // before the first answer every call restarts the wait
  timers.advance(std::chrono::milliseconds(399));
  EXPECT_EQ(changes, 0);
  // Now 400 ms have passed since the second call; counted from the first it is 799.
  timers.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::eventually([&] { return changes == 1; }));
  const auto answer = highlights.of(code(python));
  EXPECT_EQ(answer.language, "python");
  EXPECT_TRUE(answer.detected);
  EXPECT_EQ(timers.pending(), 0u);
  highlights.of(code(python + u"# a small change"));
  EXPECT_EQ(timers.pending(), 0u);  // fewer than 40 units: no new detection
  // Short text records "none" at once, without a callback.
  EXPECT_EQ(highlights.of(Block("s", "code", Json(), freezeRuns(Runs{std::make_shared<TextRun>(u"  x ")})))
                .language,
            std::nullopt);
}

TEST_F(CodeHighlightsTest, SupersededRunsAreCancelledAndOverBudgetRunsLeaveNoColours) {
  // The pool's thread uses these by reference, so they stand before the highlighter and are
  // destroyed after it.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  int started = 0;
  CodeHighlights::Options options;
  // A single thread keeps the second run queued behind the first, which the gate holds inside the
  // tokenizer.
  options.threads = 1;
  options.tokenize = [&](std::u16string_view text, std::string_view language, syntax::Budget* budget) {
    {
      std::unique_lock lock(mutex);
      ++started;
      released.wait(lock, [&] { return open; });
    }
    // A cancelled or late run stops at its budget's next check.
    if (budget && budget->spent()) return std::vector<Token>{};
    return syntax::syntaxTokens(text, language, budget);
  };
  CodeHighlights highlights(
      timers, [this] { ++changes; }, onStillClock(options));
  const std::u16string first = repeated(u"x = 1\n", 2000);
  highlights.of(code(first, "python"));
  timers.advance(std::chrono::milliseconds(120));
  ASSERT_TRUE(test::eventually([&] { return started == 1; }));
  // A newer text supersedes the run that is still busy.
  highlights.of(code(first + u"y", "python"));
  timers.advance(std::chrono::milliseconds(120));
  {
    std::lock_guard lock(mutex);
    // Changed under the lock, so that a worker between testing the condition and going to sleep
    // cannot miss the wake-up.
    open = true;
  }
  released.notify_all();
  ASSERT_TRUE(test::eventually([&] { return changes == 1; }));
  EXPECT_EQ(highlights.cancelledRuns(), 1u);
  EXPECT_FALSE(highlights.of(code(first + u"y", "python")).tokens->empty());

  // A budget of nothing interrupts every run: no colours, no pile-up.
  CodeHighlights::Options strict;
  // The clock stands still, so the elapsed time is 0; a budget is spent as soon as the elapsed
  // time reaches it, which a budget of 0 does at once.
  strict.syncBudget = std::chrono::milliseconds(0);
  strict.workerBudget = std::chrono::milliseconds(0);
  CodeHighlights starved(
      timers, [this] { ++changes; }, onStillClock(strict));
  EXPECT_TRUE(starved.of(code(repeated(u"let x = 1;\n", 900), "rust")).tokens->empty());
  EXPECT_EQ(starved.overBudgetRuns(), 1u);
  EXPECT_TRUE(starved.of(code(repeated(u"let x = 1;\n", 900), "rust")).tokens->empty());
  EXPECT_EQ(starved.overBudgetRuns(), 1u);  // the same text is not tried again
  starved.of(code(repeated(u"let x = 1;\n", 3000), "rust"));
  timers.advance(std::chrono::milliseconds(120));
  ASSERT_TRUE(test::eventually([&] { return starved.overBudgetRuns() == 2u; }));
  EXPECT_TRUE(starved.of(code(repeated(u"let x = 1;\n", 3000), "rust")).tokens->empty());
}

TEST_F(CodeHighlightsTest, ARunStopsOnceItsClockPassesTheBudget) {
  struct Case {
    std::size_t length;
    std::chrono::milliseconds spent;  // moved on the clock as the run starts
    bool coloured;
  };
  const std::vector<Case> cases = {
      {CodeHighlights::kSyncLength, std::chrono::milliseconds(9), true},
      {CodeHighlights::kSyncLength, std::chrono::milliseconds(10), false},
      {CodeHighlights::kSyncLength + 1, std::chrono::milliseconds(99), true},
      {CodeHighlights::kSyncLength + 1, std::chrono::milliseconds(100), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    CodeHighlights::Options options;
    options.syncBudget = std::chrono::milliseconds(10);
    options.workerBudget = std::chrono::milliseconds(100);
    options.tokenize = [clock = clock, spent = c.spent](std::u16string_view text, std::string_view language,
                                                        syntax::Budget* budget) {
      // Moved after the budget was handed over and before scanning, so the scanner's own checks
      // find 9 of 10 ms used and go on, or 10 of 10 and stop.
      clock->advance(spent);
      return syntax::syntaxTokens(text, language, budget);
    };
    changes = 0;
    CodeHighlights highlights(
        timers, [this] { ++changes; }, onStillClock(options));
    // A text of its own per case: a remembered answer would skip the scanner.
    const Block block =
        code(repeated(u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u" = 'a' # c\n", c.length),
             "python");
    if (c.length > CodeHighlights::kSyncLength) {
      highlights.of(block);
      timers.advance(CodeHighlights::kHighlightDelay);
      ASSERT_TRUE(test::eventually([&] { return changes == 1; }));
    }
    // For short code this call does the run itself; for long code it fetches the finished one.
    // Asking again does not retry an interrupted text, so the count stays at 1.
    EXPECT_EQ(highlights.of(block).tokens->empty(), !c.coloured);
    EXPECT_EQ(highlights.overBudgetRuns(), c.coloured ? 0u : 1u);
  }
}

TEST_F(CodeHighlightsTest, NoCallbackAfterDispose) {
  CodeHighlights highlights(
      timers, [this] { ++changes; }, onStillClock());
  highlights.of(code(repeated(u"x = 1\n", 2000), "python"));
  highlights.dispose();
  // Longer than both the 120 ms highlight delay and the 400 ms detection wait, so a timer left
  // running would show; the event loop then gets its turn in case a result was queued.
  timers.advance(std::chrono::milliseconds(1000));
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vardle::editor
