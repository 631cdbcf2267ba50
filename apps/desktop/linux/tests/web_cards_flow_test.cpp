// Web cards in the window built in the test's process, against a page
// capture service of the test's own on the host side of the channel that
// counts every request. Nothing is requested before the user allowed page
// captures, on any path: inserting a card, saving a card without a version,
// refreshing from the reader; turning the preference off asks again. Two
// quick openings start one capture, a card deleted during its capture stays
// deleted, and a thin page is stored only when the user keeps it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <deque>
#include <filesystem>

#include "desktop_documents/document_editor.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_web_cards/web_card_capture.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_platform_bridge/page_capture_fetcher.h"
#include "vardle_testkit/temporary_vault.h"
#include "window_in_process.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;

// Builds a page whose text grows with `sentences`. The number in each paragraph keeps the
// paragraphs distinct, and the title, given in both the head and the heading, is what the tests
// later expect on the card.
std::string articlePage(int sentences) {
  std::string body;
  for (int i = 0; i < sentences; ++i)
    body +=
        "<p>Ein Satz über Gärten, Beete und das Wetter im Frühling, Nummer " + std::to_string(i) + ".</p>";
  return "<html><head><title>Ein Artikel</title></head><body><article><h1>Ein Artikel</h1>" + body +
         "</article></body></html>";
}

// The host side of "vardle/page_capture": every request is kept; answers go
// out at once unless held, then in order by `release`.
struct CountingPageService {
  // Grows by one entry per call, in order of arrival, so an index names a particular capture and
  // the size is the number of captures started so far.
  std::vector<MethodCall> requests;
  // Callbacks still owed to the program. Each stays here unanswered until `release`, which keeps
  // that capture in flight for as long as a test needs it.
  std::deque<Answer> held;
  // Read anew for each request, so a change affects only later requests. Answers already held stay
  // held until `release`, and `release` does not reset this flag.
  bool hold = false;
  std::string page = articlePage(12);

  // The handler keeps a pointer to this object, so the service must stay at its address for as
  // long as the host can call it.
  void install(vardle::bridge::InProcessHost& host) {
    host.setHostHandler(vardle::bridge::kPageCaptureChannelName,
                        [this](const MethodCall& call, Answer answer) {
                          // Recorded before the check for `hold`, so a request counts as soon as
                          // it arrives. The tests rely on this when they count requests while the
                          // answer is still outstanding.
                          requests.push_back(call);
                          if (hold) return held.push_back(std::move(answer));
                          reply(answer);
                        });
  }
  // The same answer goes out for either method and any address, so a test must look at the
  // recorded request to see what was asked for. `page` is read at this moment: a held request gets
  // the page as it is on release, not as it was on arrival.
  void reply(const Answer& answer) const {
    answer(ChannelReply::answer(Json::object({{"status", Json(200)},
                                              {"contentType", Json("text/html; charset=utf-8")},
                                              {"finalUrl", Json("https://example.org/artikel")},
                                              {"body", Json(page)}})));
  }
  // The callback is run before it is popped, since popping first would destroy it. A request that
  // arrives during the loop while `hold` is still set joins the back of the queue and is answered
  // by the same call.
  void release() {
    while (!held.empty()) {
      reply(held.front());
      held.pop_front();
    }
  }
};

// Counts regular files at any depth; a directory adds nothing. The folder must exist, as the
// iterator throws otherwise.
std::size_t filesIn(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    count += entry.is_regular_file();
  return count;
}

class WebCardsFlowTest : public WindowInProcessTest {
 protected:
  // Null when no session is active. Helpers that use the result without a check, such as
  // `openCard` and `focusEditor`'s callers, need an open note first.
  documents::DocumentEditor* editor(home::HomeScreen& home) {
    const auto session = home.documentSessions().active();
    return session ? documents::editorOf(*session) : nullptr;
  }
  // Lists the cards in document order, so index 0 is the topmost one. The pointers lead into the
  // open document, so the tests call this again after a change instead of keeping the result. An
  // empty list also comes back when no editor is open.
  std::vector<const vardle::editor::Block*> cards(home::HomeScreen& home) {
    std::vector<const vardle::editor::Block*> found;
    if (documents::DocumentEditor* open = editor(home))
      for (const std::string& id : open->document().order())
        if (const auto* block = open->document().maybeBlock(id); block && block->type() == "web_card")
          found.push_back(block);
    return found;
  }
  // A card of `url` without versions after the caret's block.
  std::string placeCard(home::HomeScreen& home, const std::string& url) {
    documents::DocumentEditor* open = editor(home);
    // The failure is recorded with EXPECT and the function left by hand, because the ASSERT macros
    // work only in functions that return void.
    EXPECT_NE(open, nullptr);
    if (!open) return {};
    // The caret goes to the start of the last top-level block, which puts the card at the end of
    // the note.
    open->controller().select(
        vardle::editor::DocSelection::collapsed({open->document().rootBlockIds().back(), 0}));
    // Runs the editor operation directly, without the address dialog, so no consent is asked and
    // no capture starts. The host serves as the title, which a later capture replaces with the
    // page's own.
    open->controller().run([&](vardle::editor::EditorEngine& engine) {
      return vardle::editor::insertWebCard(engine, web_cards::webCardHost(url), url);
    });
    // The card's id is taken from the selection after the insertion, which relies on the operation
    // leaving the selection on the new card. An empty string means there was no selection.
    const std::optional<vardle::editor::DocSelection> placed = open->engine().selection();
    return placed ? placed->extent.blockId : std::string();
  }
  // The command acts on the selection, so the card is selected first. What follows depends on the
  // card: without a version a capture is started, with one the reader opens.
  void openCard(home::HomeScreen& home, const std::string& blockId) {
    editor(home)->controller().select(vardle::editor::DocSelection::collapsed({blockId, 0}));
    menuCommand("link.openAtCursor");
  }
  // The visible widget `key` outside any dialog that is closing.
  QWidget* shown(const std::string& key) {
    for (QWidget* widget : window().findChildren<QWidget*>(QString::fromStdString(key))) {
      // A dialog can remain in the widget tree while it closes. Without this check, a second
      // consent question could be answered on the buttons of the first, and `gone` would wait for
      // the closing to finish.
      const ui::OverlayRoute* route = ui::OverlayRoute::enclosing(widget);
      if (widget->isVisible() && (route == nullptr || !route->isClosing())) return widget;
    }
    return nullptr;
  }
  bool gone(const std::string& key) {
    return waitFor([&] { return shown(key) == nullptr; });
  }
  // A fatal failure in here ends only this helper, and the calling test goes on to its next line.
  // The widget is looked up again after the wait, and events are processed afterwards so that work
  // posted by the click has a chance to run.
  void click(const std::string& key) {
    ASSERT_TRUE(waitFor([&] { return shown(key) != nullptr; })) << key;
    QWidget* widget = shown(key);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QApplication::processEvents();
  }
  // The address dialog filled in and sent.
  void askForCard(const QString& address, bool withScripts) {
    focusEditor();
    menuCommand("link.insertWebCard");
    ASSERT_TRUE(waitFor([&] { return shown("web-card-address") != nullptr; }));
    // The named widget is a wrapper; the keys have to go to the line edit inside it.
    auto* field = qobject_cast<ui::MTextField*>(shown("web-card-address"));
    ASSERT_NE(field, nullptr);
    auto* line = qobject_cast<QLineEdit*>(field->editor());
    ASSERT_NE(line, nullptr);
    line->setFocus();
    // Clears whatever the dialog may have filled in, so that the typed address stands alone.
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, address);
    // A click toggles the box, so this counts on the option being off when the dialog opens.
    if (withScripts) click("web-card-scripts");
    click("web-card-insert");
  }
  void focusEditor() {
    auto* view = find<vardle::editor::BlockEditorView>("block-editor");
    ASSERT_NE(view, nullptr);
    view->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
  }
  std::size_t versionsOf(const vardle::editor::Block& card) {
    return web_cards::webCardSnapshots(card.attrsValue()).size();
  }
  // Copies the current preferences and changes one value, leaving the others as they are. It can
  // be called in the middle of a test to give or withdraw the leave without a dialog.
  void allowCaptures(bool allowed) {
    preferences->update(preferences->state().copyWith(
        [allowed](device::AppPreferences::Values& values) { values.pageCaptures = allowed; }));
  }

  // Clicks the enabled row `key` of the open menu; false when there is none.
  bool chooseFromMenu(const std::string& key) {
    const QString wanted = QString::fromStdString(key);
    // The menu's parent is not known here, so the widgets below each top-level window are
    // searched.
    for (QWidget* top : QApplication::topLevelWidgets())
      for (QWidget* widget : top->findChildren<QWidget*>()) {
        auto* rows = dynamic_cast<ui::PaintedRows*>(widget);
        const ui::OverlayRoute* route = ui::OverlayRoute::enclosing(widget);
        // Menu rows are painted by one widget and are not widgets themselves, so `shown` cannot
        // find them. The row is looked up by key and the click aimed at the middle of its
        // rectangle.
        if (rows == nullptr || !widget->isVisible() || (route != nullptr && route->isClosing())) continue;
        const int row = ui::paintedRowWithKey(widget, wanted);
        // A disabled row counts as not found, so a caller that polls keeps trying until the row
        // can be chosen.
        if (row < 0 || !rows->paintedRow(row).enabled) continue;
        QTest::mouseClick(widget, Qt::LeftButton, {}, rows->paintedRowRect(row).center());
        QApplication::processEvents();
        return true;
      }
    return false;
  }
  // Null when the widget is not shown or is no such button, so it can be polled while the controls
  // are still being built.
  ui::MButton* button(const std::string& key) { return qobject_cast<ui::MButton*>(shown(key)); }
  void reloadFromMenu(const std::string& card, const char* item) {
    click("web-card-more-" + card);
    // The polled condition does the clicking itself. It returns true right after the click, which
    // ends the wait, so the item is chosen once.
    ASSERT_TRUE(waitFor([&] { return chooseFromMenu(item); })) << item;
  }

  // The window with a new note open in the main view.
  home::HomeScreen* openNote(bool capturesAllowed) {
    // The service and the preference are in place before the window opens, so no request can come
    // before the counting starts. Null stands for a window that did not open as well as for a note
    // that was not created.
    service.install(*host);
    allowCaptures(capturesAllowed);
    home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
    return home && !newNote(*home).empty() ? home : nullptr;
  }

  vardle::testkit::TemporaryVault vault;
  CountingPageService service;
};

TEST_F(WebCardsFlowTest, NothingIsFetchedBeforeTheUserAllowsItOnAnyPath) {
  home::HomeScreen* home = openNote(false);
  ASSERT_NE(home, nullptr);
  const std::string first = placeCard(*home, "https://example.org/artikel");

  // A new card: refused, so no card and no request.
  askForCard("example.org/neu#abschnitt", false);
  click("page-captures-cancel");
  ASSERT_TRUE(gone("page-captures-cancel"));
  // The one card left is the one `placeCard` put there, so the refused address added nothing.
  EXPECT_EQ(cards(*home).size(), 1u) << "refusing consent inserts no card";

  // A card without a version: refused, then allowed.
  openCard(*home, first);
  click("page-captures-cancel");
  ASSERT_TRUE(gone("page-captures-cancel"));
  EXPECT_TRUE(service.requests.empty()) << "nothing is fetched without consent";
  EXPECT_FALSE(preferences->state().values().pageCaptures);

  openCard(*home, first);
  click("page-captures-allow");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == l10n::tr("Seite gespeichert."); }))
      << home->statusMessage();
  // One request after three refusals or openings shows that the refused attempts were not queued
  // up and sent once consent came.
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_EQ(service.requests[0].method, "fetch");
  EXPECT_EQ(service.requests[0].argument["url"], Json("https://example.org/artikel"));
  EXPECT_TRUE(preferences->state().values().pageCaptures) << "allowing once is remembered";
  ASSERT_EQ(cards(*home).size(), 1u);
  EXPECT_EQ(versionsOf(*cards(*home)[0]), 1u);
  EXPECT_EQ(cards(*home)[0]->attrsValue()["title"], Json("Ein Artikel")) << "the host title takes the page's";

  // The preference turned off in the settings brings the question back:
  // the reader's refresh refused fetches nothing.
  allowCaptures(false);
  // The card has a version by now, so the same command leads to the reader instead of a capture.
  openCard(*home, first);
  click("web-card-reader-refresh");
  click("page-captures-cancel");
  ASSERT_TRUE(gone("page-captures-cancel"));
  EXPECT_EQ(service.requests.size(), 1u);
  EXPECT_EQ(versionsOf(*cards(*home)[0]), 1u);

  // A new card allowed: inserted after the caret and rendered as ticked,
  // without a second question.
  askForCard("example.org/neu#abschnitt", true);
  click("page-captures-allow");
  // The new card is at index 1 because the caret was on the first card when it was inserted. The
  // size is tested first, which keeps the index valid while the card is still missing.
  ASSERT_TRUE(waitFor([&] { return cards(*home).size() == 2u && versionsOf(*cards(*home)[1]) == 1u; }))
      << home->statusMessage();
  ASSERT_EQ(service.requests.size(), 2u);
  EXPECT_EQ(service.requests[1].method, "render");
  EXPECT_EQ(service.requests[1].argument["url"], Json("https://example.org/neu")) << "no fragment is sent";
  // The card keeps the full address including "#abschnitt", while the request above went out
  // without it.
  EXPECT_EQ(cards(*home)[1]->attrsValue()["url"], Json("https://example.org/neu#abschnitt"));
  EXPECT_EQ(home->statusMessage(), l10n::tr("Seite gespeichert."));
}

TEST_F(WebCardsFlowTest, AddressesWithoutAHostOrOfAnotherSchemeInsertNothing) {
  home::HomeScreen* home = openNote(true);
  ASSERT_NE(home, nullptr);
  // Three ways to fail: another scheme with a host, a scheme without any host, and plain words.
  // Captures are allowed here, so an absent request is due to the address and not to missing
  // consent.
  for (const char* refused : {"ftp://example.org/datei", "mailto:a@example.org", "nur ein paar Worte"}) {
    askForCard(refused, false);
    ASSERT_TRUE(waitFor([&] {
      return home->statusMessage() == l10n::tr("Bitte eine vollständige http- oder https-Adresse angeben.");
    })) << refused;
    // Blanks the message, as the next round waits for the same text and would otherwise be
    // satisfied by this round's.
    home->error("");
  }
  EXPECT_TRUE(cards(*home).empty());
  EXPECT_TRUE(service.requests.empty());
}

TEST_F(WebCardsFlowTest, OneCaptureRunsPerCardAndACardDeletedMeanwhileStaysDeleted) {
  // Holding the answer keeps the first capture unfinished while the second opening comes in.
  service.hold = true;
  home::HomeScreen* home = openNote(true);
  ASSERT_NE(home, nullptr);
  const std::string card = placeCard(*home, "https://example.org/artikel");
  openCard(*home, card);
  openCard(*home, card);
  ASSERT_TRUE(waitFor([&] { return !service.held.empty(); }));
  EXPECT_EQ(service.requests.size(), 1u) << "a second opening during the capture starts none";

  // Deleted while the page is on its way: the stored capture is dropped.
  editor(*home)->controller().run([&](vardle::editor::EditorEngine& engine) {
    return engine.edit(
        [&](vardle::editor::TransactionBuilder& builder) -> std::optional<vardle::editor::DocSelection> {
          builder.add<vardle::editor::RemoveSubtree>(card);
          // No selection is handed back, since the caret was on the block that is being removed.
          return std::nullopt;
        });
  });
  ASSERT_TRUE(cards(*home).empty());
  // The capture's workers store the page and answer; then nothing may change.
  const std::size_t before = filesIn(vault.path());
  service.release();
  ASSERT_TRUE(waitFor([&] { return filesIn(vault.path()) > before; })) << "the page is stored all the same";
  // That nothing happens cannot be waited for, so the program gets a fixed span in which a late
  // result could show: 100 rounds advance the test's clock by 5 seconds in total and sleep for at
  // least 1 real second, which gives worker threads time to finish.
  for (int i = 0; i < 100; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    advance(std::chrono::milliseconds(50));
    QThread::msleep(10);
  }
  EXPECT_TRUE(cards(*home).empty());
  EXPECT_NE(home->statusMessage(), l10n::tr("Seite gespeichert."));
}

TEST_F(WebCardsFlowTest, AThinPageIsStoredOnlyWhenKept) {
  // A single short sentence, little enough for the capture to ask whether to keep the page. Set
  // before any request, as the service reads it when it answers.
  service.page = "<html><head><title>Anmelden</title></head><body><p>Bitte anmelden.</p></body></html>";
  home::HomeScreen* home = openNote(true);
  ASSERT_NE(home, nullptr);
  const std::string card = placeCard(*home, "https://example.org/artikel");

  openCard(*home, card);
  click("web-card-discard-thin");
  ASSERT_TRUE(gone("web-card-discard-thin"));
  ASSERT_EQ(cards(*home).size(), 1u);
  EXPECT_EQ(versionsOf(*cards(*home)[0]), 0u) << "a discarded thin page leaves the card as it was";

  // The card still has no version after the discard, so opening it captures again and the question
  // returns.
  openCard(*home, card);
  click("web-card-keep-thin");
  ASSERT_TRUE(waitFor([&] { return versionsOf(*cards(*home)[0]) == 1u; })) << home->statusMessage();
  EXPECT_EQ(home->statusMessage(), l10n::tr("Seite gespeichert."));
}

// The controls under a card: their labels follow its state, every capture
// they start asks first, and two quick clicks start one capture.
TEST_F(WebCardsFlowTest, TheControlsUnderACardAskFirstAndFollowItsVersions) {
  home::HomeScreen* home = openNote(false);
  ASSERT_NE(home, nullptr);
  const std::string card = placeCard(*home, "https://example.org/artikel");
  const std::string update = "web-card-update-" + card, open = "web-card-open-" + card;
  // The controls appear some time after the card is inserted, hence the wait before the button is
  // used.
  ASSERT_TRUE(waitFor([&] { return button(update) != nullptr; }));
  EXPECT_EQ(button(update)->label(), QString::fromStdString(l10n::tr("Jetzt speichern")));
  EXPECT_FALSE(button(open)->isEnabled()) << "nothing to open without a version";

  click(update);
  click("page-captures-cancel");
  ASSERT_TRUE(gone("page-captures-cancel"));
  // Both reload modes are refused in turn, so neither can slip past the question that guards the
  // update button.
  for (const char* reload : {"web-card-reload-rendered", "web-card-reload-plain"}) {
    reloadFromMenu(card, reload);
    click("page-captures-cancel");
    ASSERT_TRUE(gone("page-captures-cancel"));
  }
  EXPECT_TRUE(service.requests.empty()) << "no control fetches without consent";

  // The leave is given through the preference, so the next click captures without a dialog.
  allowCaptures(true);
  click(update);
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == l10n::tr("Seite gespeichert."); }))
      << home->statusMessage();
  EXPECT_EQ(button(update)->label(), QString::fromStdString(l10n::tr("Aktualisieren")));
  EXPECT_TRUE(button(open)->isEnabled());
  EXPECT_EQ(shown("web-card-versions-" + card), nullptr) << "one version shows no count";

  service.hold = true;
  click(update);
  ASSERT_TRUE(waitFor([&] { return !service.held.empty(); }));
  EXPECT_EQ(button(update)->label(), QString::fromStdString(l10n::tr("Wird geladen…")));
  EXPECT_FALSE(button(update)->isEnabled());
  // The button is disabled at this point. The count of 2 is the finished first save plus the
  // capture now held.
  click(update);
  EXPECT_EQ(service.requests.size(), 2u) << "a second click while saving starts nothing";
  service.release();
  // A later version has a message of its own, so this wait cannot be met by the one left over from
  // the first save.
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() == l10n::tr("Neue Version der Seite gespeichert.");
  })) << home->statusMessage();
  auto* count = qobject_cast<QLabel*>(shown("web-card-versions-" + card));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), QString::fromStdString(l10n::tr("{0} Versionen", {"2"})));

  // `release` emptied the queue but left `hold` set; without this the reloads below would never be
  // answered.
  service.hold = false;
  reloadFromMenu(card, "web-card-reload-rendered");
  // Waits for the version count and not for the message, which already reads the same from the
  // save before.
  ASSERT_TRUE(waitFor([&] { return versionsOf(*cards(*home)[0]) == 3u; })) << home->statusMessage();
  EXPECT_EQ(service.requests.back().method, "render");
  reloadFromMenu(card, "web-card-reload-plain");
  ASSERT_TRUE(waitFor([&] { return versionsOf(*cards(*home)[0]) == 4u; })) << home->statusMessage();
  EXPECT_EQ(service.requests.back().method, "fetch");
  // Two saves through the button and one for each reload mode, with no extra request from any of
  // them.
  EXPECT_EQ(service.requests.size(), 4u);
}

// A card from synced data with 1,000 versions whose stored copies are all
// missing: the controls count them, opening it says what is wrong and
// fetches nothing.
TEST_F(WebCardsFlowTest, ACardWhoseCopiesAreMissingSaysSoOnOpening) {
  // Captures are allowed, so the missing request at the end shows that opening such a card does
  // not fetch, not that consent was lacking.
  home::HomeScreen* home = openNote(true);
  ASSERT_NE(home, nullptr);
  const std::string card = placeCard(*home, "https://example.org/artikel");
  // A copy, since the block in the document may only be changed through an editor operation, as is
  // done below.
  vardle::JsonObject attrs = cards(*home)[0]->attrsValue().asObject();
  vardle::JsonArray versions;
  for (int i = 0; i < 1000; ++i) {
    char hash[65];
    // Pads to 64 hexadecimal digits, with room for the terminator in the 65 characters. `i + 1`
    // makes each hash different and none zero: the first ends in 1, the last, for 1000, in 3e8.
    std::snprintf(hash, sizeof hash, "%064x", i + 1);
    versions.push_back(Json::object({{"id", Json("version-" + std::to_string(i))},
                                     {"capturedAt", Json("2026-01-01T00:00:00.000Z")},
                                     {"title", Json("Ein Artikel")},
                                     {"mode", Json("plain")},
                                     {"asset", Json::object({{"hash", Json(std::string(hash))},
                                                             {"length", Json(100)},
                                                             {"name", Json("snapshot.json")}})}}));
  }
  attrs.set("snapshots", Json(std::move(versions)));
  // The id of the last entry, made when `i` was 999, so the current version is one that exists in
  // the list while its copy does not.
  attrs.set("current", Json("version-999"));
  ASSERT_NE(editor(*home)->controller().run([&](vardle::editor::EditorEngine& engine) {
    return vardle::editor::updateWebCard(engine, card, attrs);
  }),
            nullptr);
  // Waits for the controls to show the new count, so the card is opened only after the change has
  // reached the window.
  ASSERT_TRUE(waitFor([&] {
    auto* count = qobject_cast<QLabel*>(shown("web-card-versions-" + card));
    return count && count->text() == QString::fromStdString(l10n::tr("{0} Versionen", {"1000"}));
  }));
  openCard(*home, card);
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() == l10n::tr(
                                        "Die gespeicherte Kopie fehlt oder ist beschädigt. Eine andere "
                                        "Version oder „Aktualisieren“ hilft weiter.");
  })) << home->statusMessage();
  EXPECT_EQ(shown("web-card-reader"), nullptr);
  EXPECT_TRUE(service.requests.empty());
}

}  // namespace
}  // namespace qavro::host
