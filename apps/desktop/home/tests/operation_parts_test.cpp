// The home screen's owned parts that carry an operation: the acting session,
// the continuation guard, the busy state, error reporting and notices.

#include <gtest/gtest.h>

#include <vector>

#include "desktop_home/acting_session.h"
#include "desktop_home/busy_state.h"
#include "desktop_home/error_reporting.h"
#include "desktop_home/notice_queue.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/vault_error.h"

namespace qavro::home {
namespace {

using namespace std::chrono_literals;

// The least an editor must offer for a DocumentSession to be built: it adds nothing to the data
// and holds nothing to release.
class NoEditor final : public state::SessionEditor {
 public:
  vardle::Json toStateData(vardle::Json data, const std::optional<std::set<std::string>>&) const override {
    return data;
  }
  void dispose() override {}
};

// Puts the id both into the document and into the session itself, so the two agree.
state::DocumentSessionPtr session(const std::string& id) {
  vardle::JsonObject document;
  document.set("id", vardle::Json(id));
  return std::make_shared<state::DocumentSession>(vardle::Json(std::move(document)), std::nullopt, id,
                                                  std::make_shared<NoEditor>(), std::nullopt,
                                                  vardle::worker::systemClock()->wallNow());
}

// A writer stand-in: only its identity matters to the guard.
std::shared_ptr<const vardle::VaultWriter> fakeWriter() {
  // A separately allocated int supplies a unique address. The pointer below shares ownership of
  // the int but presents its address as a writer, so releasing it frees the int. It may be
  // compared but never dereferenced, and two of them are sure to differ only while both are alive.
  auto holder = std::make_shared<int>(0);
  return std::shared_ptr<const vardle::VaultWriter>(
      holder, reinterpret_cast<const vardle::VaultWriter*>(holder.get()));
}

// Builds the set of open sessions for a moment in time. A null session is left out of the list and
// its id stays unset, which stands for a view showing nothing.
state::DocumentSessions sessions(const state::DocumentSessionPtr& active,
                                 const state::DocumentSessionPtr& second) {
  std::vector<std::pair<std::string, state::DocumentSessionPtr>> all;
  if (active) all.emplace_back(active->id(), active);
  if (second) all.emplace_back(second->id(), second);
  return state::DocumentSessions(all, active ? std::optional(active->id()) : std::nullopt,
                                 second ? std::optional(second->id()) : std::nullopt);
}

// Two operations interleave on one thread: the one bound to the second view
// keeps acting on it after the other one, unbound, ran in between, and after
// the main view switched documents.
TEST(ActingSession, InterleavedOperationsEachKeepTheirOwnSession) {
  auto main = session("main");
  auto second = session("second");
  // Bound to this session object, whereas mainView() is bound to none and looks up the active
  // session each time it resolves.
  ActingSession onSecond = ActingSession::on(second);
  ActingSession onMain = ActingSession::mainView();

  EXPECT_EQ(onSecond.resolve(sessions(main, second)), second);
  EXPECT_EQ(onMain.resolve(sessions(main, second)), main);
  EXPECT_TRUE(onSecond.onSecond(sessions(main, second)));
  EXPECT_FALSE(onMain.onSecond(sessions(main, second)));

  // The main view switches from "main" to "other". The unbound operation follows it and the bound
  // one does not notice.
  auto other = session("other");
  EXPECT_EQ(onSecond.resolve(sessions(other, second)), second);
  EXPECT_EQ(onMain.resolve(sessions(other, second)), other);
  // Bound to the active session, the operation acts on the main view.
  EXPECT_FALSE(ActingSession::on(main).onSecond(sessions(main, second)));
  // A null session binds the main view.
  EXPECT_FALSE(ActingSession::on(nullptr).bound());
}

// An operation whose session is gone must get no session at all. Falling back to the main view
// would apply its work to the wrong document.
TEST(ActingSession, ReleasedSessionAnswersNone) {
  auto main = session("main");
  auto second = session("second");
  ActingSession onSecond = ActingSession::on(second);
  second->dispose();
  EXPECT_EQ(onSecond.resolve(sessions(main, nullptr)), nullptr);
  EXPECT_FALSE(onSecond.onSecond(sessions(main, nullptr)));
  // Drops the test's own reference too. The binding must still answer none, not reach for an
  // object that may be gone.
  second.reset();
  EXPECT_EQ(onSecond.resolve(sessions(main, nullptr)), nullptr);
}

TEST(ContinuationGuard, StopsWhenHomeSessionOrWriterChanged) {
  HomeLife life;
  auto started = session("a");
  auto writer = fakeWriter();
  // Remembers the session and the writer an operation started with. After each wait the operation
  // can ask current() whether both are still in place before it goes on.
  ContinuationGuard guard(life.token(), started, writer);
  EXPECT_TRUE(guard.current(started, writer));

  auto swapped = session("b");
  EXPECT_FALSE(guard.current(swapped, writer)) << "another session";
  auto otherWriter = fakeWriter();
  EXPECT_FALSE(guard.current(started, otherWriter)) << "another writer";
  EXPECT_FALSE(guard.current(started, nullptr)) << "writer closed";
  // Session and writer are the same as in the first check, so only the release makes the answer
  // false: comparing identity alone would not be enough. It comes last because a released session
  // cannot be used for further checks.
  started->dispose();
  EXPECT_FALSE(guard.current(started, writer)) << "session released";

  auto fresh = session("c");
  // Having no writer is a valid start. Null then matches null, while above a writer that became
  // null stops the operation.
  ContinuationGuard second(life.token(), fresh, nullptr);
  EXPECT_TRUE(second.current(fresh, nullptr));
  life.end();
  EXPECT_FALSE(second.current(fresh, nullptr)) << "home screen gone";
}

// The clock moves only when a test advances it, so the delay before the indicator can be checked
// to the millisecond.
struct BusyFixture : ::testing::Test {
  ui::ManualTimeSource clock;
  int ids = 0;
  int shownChanges = 0;
  std::vector<bool> edges;  // busy() as each runningChanged saw it
  // Declared after the clock and the counters because it uses them. The last callback reads busy()
  // from inside the notification, so edges also proves that the state is already up to date when
  // listeners are told.
  BusyState busy{clock,
                 {.newOperationId = [this] { return "op-" + std::to_string(++ids); },
                  .shownChanged = [this] { ++shownChanges; },
                  .runningChanged = [this] { edges.push_back(busy.busy()); }}};
};

// The first of two overlapping operations to finish does not clear the busy
// mark while the other still runs.
TEST_F(BusyFixture, OverlappingOperationsKeepBusyUntilTheLastEnds) {
  BusyState::Token first = busy.begin();
  BusyState::Token second = busy.begin();
  EXPECT_EQ(busy.operationId(), "op-1") << "an operation that begins while busy shares the id";
  first.end();
  EXPECT_TRUE(busy.busy());
  // Well past the 300 ms delay, and counted from the first begin. The end of the first operation
  // must not have stopped the indicator.
  clock.advance(400ms);
  EXPECT_TRUE(busy.shown());
  second.end();
  EXPECT_FALSE(busy.busy());
  EXPECT_FALSE(busy.shown());
  EXPECT_EQ(busy.operationId(), "op-1") << "the id stays until the next operation";
  first.end();  // a second end changes nothing
  // Counting the second end of the same token would have taken this to -1 and upset the next
  // operation.
  EXPECT_EQ(busy.running(), 0);
  { BusyState::Token third = busy.begin(); }
  EXPECT_EQ(busy.operationId(), "op-2");
  EXPECT_FALSE(busy.busy()) << "a destroyed token ends its operation";
  // The first begin gives true and the end of the second token gives false; the third operation
  // adds one more pair. The overlapping begin and end in between change nothing for listeners.
  EXPECT_EQ(edges, (std::vector<bool>{true, false, true, false})) << "only the first begin and the last end";
}

TEST_F(BusyFixture, IndicatorShowsAfter300Milliseconds) {
  {
    BusyState::Token quick = busy.begin();
    // The token is destroyed at the end of this block, 200 ms after it began.
    clock.advance(200ms);
  }
  // Takes the clock to 700 ms, far beyond the moment the indicator was due, so a timer left
  // running by the ended operation would show up here.
  clock.advance(500ms);
  EXPECT_FALSE(busy.shown()) << "an operation that ends within 300 ms never shows it";
  EXPECT_EQ(shownChanges, 0);

  BusyState::Token slow = busy.begin();
  clock.advance(299ms);
  EXPECT_FALSE(busy.shown());
  clock.advance(1ms);
  EXPECT_TRUE(busy.shown());
  EXPECT_EQ(shownChanges, 1);
  slow.end();
  EXPECT_FALSE(busy.shown());
  // Hiding counts as a change as well. The quick operation above never showed the indicator, so it
  // had nothing to hide and caused no change.
  EXPECT_EQ(shownChanges, 2);
}

TEST_F(BusyFixture, TokenOutlivingTheStateIsHarmless) {
  // Holds no operation yet; the token of the inner state is moved into it below.
  BusyState::Token orphan;
  {
    ui::ManualTimeSource own;
    BusyState local(own, {});
    orphan = local.begin();
  }
  // The state and its clock are both destroyed by now, so the token has to know this and touch
  // neither.
  orphan.end();
  EXPECT_FALSE(orphan.held());
}

TEST(ErrorReporting, EveryKindHasItsTextAndLogLine) {
  struct Case {
    vardle::VaultErrorKind kind;
    // Expected as the outcome in the log line, so renaming a kind there breaks this test.
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {vardle::VaultErrorKind::temporarilyUnavailable, "temporarilyUnavailable",
       "Die Dateien sind gerade nicht verfügbar (z. B. noch nicht synchronisiert oder gesperrt). Später "
       "erneut "
       "versuchen."},
      {vardle::VaultErrorKind::accessDenied, "accessDenied",
       "Kein Zugriff auf den Wissensordner. Bitte den Ordner erneut auswählen oder die Berechtigungen "
       "prüfen."},
      {vardle::VaultErrorKind::diskFull, "diskFull",
       "Der Speicherplatz ist voll. Bitte Platz schaffen; nichts wurde überschrieben."},
      {vardle::VaultErrorKind::sourceMissing, "sourceMissing",
       "Benötigte Dateien fehlen. Vorhandenes bleibt lesbar und geschützt."},
      {vardle::VaultErrorKind::unsupportedFormat, "unsupportedFormat",
       "Dieses Format wird von dieser App-Version nicht unterstützt."},
      {vardle::VaultErrorKind::corruptSource, "corruptSource",
       "Eine Datei ist beschädigt. Sie wurde nicht verändert; bitte eine Integritätsprüfung oder Sicherung "
       "verwenden."},
      {vardle::VaultErrorKind::conflict, "conflict",
       "Der Inhalt wurde inzwischen anderswo geändert. Beide Fassungen bleiben erhalten."},
      {vardle::VaultErrorKind::cancelled, "cancelled", "Abgebrochen. Es wurde nichts geändert."},
      {vardle::VaultErrorKind::migrationRequired, "migrationRequired",
       "Dieser Wissensordner braucht eine neuere App-Version und bleibt nur lesbar."},
      {vardle::VaultErrorKind::invalidInput, "invalidInput",
       "Die Eingabe ist ungültig und wurde nicht übernommen."},
      {vardle::VaultErrorKind::unknown, "unknown",
       "Unerwarteter Fehler. Nichts wurde überschrieben; Diagnose ist lokal verfügbar."},
  };
  // Ties the table to the full list of kinds: a new kind without a row fails here.
  ASSERT_EQ(std::size(cases), vardle::kAllVaultErrorKinds.size());
  for (const Case& c : cases) {
    std::vector<device::LogEvent> lines;
    OperationLog log([&](device::LogEvent e) { lines.push_back(std::move(e)); });
    std::string text = describeError(std::make_exception_ptr(vardle::VaultError(c.kind)), "op-7", log);
    EXPECT_EQ(text, c.text) << c.name;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].operation, "ui_error");
    EXPECT_EQ(lines[0].outcome, c.name);
    // The operation id given to describeError appears in the log line, which links a message the
    // user saw to the operation it came from.
    EXPECT_EQ(lines[0].ids, (device::LogIds{{"operation", "op-7"}}));
  }
}

TEST(ErrorReporting, BeforeAnyOperationAndForStrangeValues) {
  std::vector<device::LogEvent> lines;
  OperationLog log([&](device::LogEvent e) { lines.push_back(std::move(e)); });
  // An int is no exception type and the null pointer below holds nothing, yet both get the text
  // for unknown errors and a log line each.
  EXPECT_EQ(describeError(std::make_exception_ptr(42), std::nullopt, log),
            "Unerwarteter Fehler. Nichts wurde überschrieben; Diagnose ist lokal verfügbar.");
  EXPECT_EQ(describeError(nullptr, std::nullopt, log),
            "Unerwarteter Fehler. Nichts wurde überschrieben; Diagnose ist lokal verfügbar.");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ids.empty());
  // A failing log never makes describing fail.
  OperationLog broken([](device::LogEvent) { throw std::runtime_error("disk gone"); });
  // The log throws here, and the user must still get a text. Only its presence is checked, as the
  // wording is covered by the table above.
  EXPECT_FALSE(describeError(std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::diskFull)),
                             std::nullopt, broken)
                   .empty());
  // English interface.
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  // The expected text goes through tr() as well, so this alone would pass without any translation.
  // The next check closes that gap by requiring the result to differ from the German text.
  EXPECT_EQ(describeError(std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::cancelled)),
                          std::nullopt, log),
            l10n::tr("Abgebrochen. Es wurde nichts geändert."));
  EXPECT_NE(l10n::tr("Abgebrochen. Es wurde nichts geändert."), "Abgebrochen. Es wurde nichts geändert.");
  // The language outlasts this test, and the tests that compare German texts depend on it being
  // set back.
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
}

TEST(NoticeQueue, KeepsThreeAndReplacesBySameId) {
  NoticeQueue queue;
  for (const char* id : {"a", "b", "c", "d"})
    queue.show({id, "Erinnerung", id, {}});
  // Joins the ids from oldest to newest, so one string checks both content and order.
  auto ids = [&] {
    std::string all;
    for (const Notice& n : queue.notices())
      all += n.id;
    return all;
  };
  // The fourth notice pushed out the oldest one, "a".
  EXPECT_EQ(ids(), "bcd");
  queue.show({"b", "Erinnerung", "neu", {}});
  // Replacing takes the old "b" out and adds the new one at the end, so it counts as the newest.
  // The number stays at three and nothing else is pushed out.
  EXPECT_EQ(ids(), "cdb");
  EXPECT_EQ(queue.find("b")->text, "neu");
  EXPECT_TRUE(queue.close("d"));
  // The notice is already closed, so a repeated close answers false and changes nothing.
  EXPECT_FALSE(queue.close("d"));
  EXPECT_EQ(ids(), "cb");
  queue.closeAll();
  EXPECT_TRUE(queue.notices().empty());
}

}  // namespace
}  // namespace qavro::home

#include "desktop_home/focus_routing.h"

namespace qavro::home {
namespace {

struct Reclaim {
  HomeLife life;
  FocusSnapshot now;
  int toWindow = 0;
  int reclaimed = 0;
  std::vector<std::function<void()>> deferred;
  // The four callbacks are matched by position: read the snapshot, hand the keys to the window,
  // keep a task for later, reclaim the focus. The second and fourth have the same form, so
  // swapping them would still compile and count the wrong thing.
  ShortcutFocusReclaimer reclaimer{
      {[this] { return now; }, [this] { ++toWindow; },
       [this](std::function<void()> task) { deferred.push_back(std::move(task)); }, [this] { ++reclaimed; }},
      life.token()};
  // Runs what was deferred so far. Tasks are moved out first, so one deferred meanwhile waits for
  // the next call.
  void settle() {
    auto tasks = std::move(deferred);
    deferred.clear();
    for (auto& task : tasks)
      task();
  }
};

TEST(ShortcutFocusReclaimer, ReclaimsOnlyWhenNothingClaimsTheFocus) {
  struct Case {
    const char* name;
    FocusSnapshot now;
    int reclaimed;
  };
  // Each row after the first changes a single field of the default snapshot, so each condition
  // alone is shown to prevent the reclaim.
  const Case cases[] = {
      {"nothing focused", {}, 1},
      {"application inactive", {.appActive = false}, 0},
      {"a node holds the focus", {.claimed = true}, 0},
      {"already on the shortcut layer", {.shortcutLayerFocused = true}, 0},
      {"a dialog lies above the window", {.homeTopmost = false}, 0},
  };
  for (const Case& c : cases) {
    Reclaim r;
    r.now = c.now;
    r.reclaimer.focusChanged();
    // The focus is not reclaimed within focusChanged() itself but in the deferred task, so the
    // count means something only after this.
    r.settle();
    EXPECT_EQ(r.reclaimed, c.reclaimed) << c.name;
  }
}

TEST(ShortcutFocusReclaimer, DeferredRequestChecksAgainAndStopsAfterTeardown) {
  Reclaim r;
  r.reclaimer.focusChanged();
  r.now.claimed = true;  // someone focused a field before the task ran
  r.settle();
  EXPECT_EQ(r.reclaimed, 0);
  r.now.claimed = false;
  // A second request is deferred while everything allows it, so only the teardown that follows can
  // stop its task.
  r.reclaimer.focusChanged();
  r.life.end();
  r.settle();
  EXPECT_EQ(r.reclaimed, 0);
  r.reclaimer.focusChanged();
  // After the teardown a focus change does not even defer a task.
  EXPECT_TRUE(r.deferred.empty());
}

TEST(ShortcutFocusReclaimer, LeavingTextInputCallsTheHostOnce) {
  Reclaim r;
  // The claimed focus keeps reclaiming out of this test, so only the move into and out of text
  // counts.
  r.now = {.inText = true, .claimed = true};
  r.reclaimer.focusChanged();
  r.reclaimer.focusChanged();  // text field to text field
  EXPECT_EQ(r.toWindow, 0);
  r.now = {.inText = false, .claimed = true};
  r.reclaimer.focusChanged();
  // Repeats the same state outside text. The window is told on the change from text to no text, so
  // this second call adds nothing and the count stays at 1.
  r.reclaimer.focusChanged();
  EXPECT_EQ(r.toWindow, 1);
  EXPECT_FALSE(r.reclaimer.keysInText());
}

}  // namespace
}  // namespace qavro::home
