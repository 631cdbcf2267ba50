// The page capture reader on its own: versions newest first, a late load
// dropped, a failed load shown as the error line and the choice of the
// current version.

#include "desktop_host/web_card_reader.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <deque>

#include "desktop_i18n/l10n.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::host {
namespace {

using vardle::Json;

// Builds a reading whose title and only paragraph both carry the given text, so a test can tell
// from the title label which version is on show.
web_cards::PageCaptureReading readingTitled(const std::string& title) {
  const Json block =
      Json::object({{"id", Json("b")},
                    {"type", Json("paragraph")},
                    {"attrs", Json::object()},
                    {"runs", Json::array({Json::object({{"kind", Json("text")}, {"text", Json(title)}})})},
                    {"children", Json::array()},
                    {"extensions", Json::object()}});
  // The root list and the block map both use the id "b", so the root entry finds its block. This
  // id has nothing to do with the version called "b" below.
  return web_cards::pageCaptureReading(
      vardle::page_capture::PageCapture(Json::object({{"title", Json(title)},
                                                      {"siteName", Json("")},
                                                      {"mode", Json("plain")},
                                                      {"anchors", Json::object()},
                                                      {"rootBlockIds", Json::array({Json("b")})},
                                                      {"blocksById", Json::object({{"b", block}})}})),
      "https://example.org/");
}

Json version(const char* id, const char* at) {
  return Json::object({{"id", Json(id)}, {"capturedAt", Json(at)}});
}

// Holds each load the reader asks for instead of answering it, so a test decides when, in which
// order and with what result an answer arrives.
class WebCardReaderTest : public ui::testing::UiTest {
 protected:
  using Done = vardle::bridge::Done<web_cards::PageCaptureReading>;
  // Requested version ids with their callbacks, in order of request. A deque keeps its elements in
  // place when another is appended, so a callback that is running would not be moved by a further
  // load.
  std::deque<std::pair<std::string, Done>> loads;
  std::vector<std::string> used;
  vardle::editor::EditorStyle style = vardle::editor::EditorStyle::standard(
      vardle::editor::TextStyle{}, vardle::editor::Brightness::light, false);

  // Opens the reader on "c", handing over its reading directly, so loads stays empty until a test
  // chooses a version.
  WebCardReader* open() {
    WebCardReaderSetup setup;
    setup.url = "https://example.org/";
    setup.versions = {version("a", "2026-01-01T10:00:00Z"), version("b", "2026-02-01T10:00:00Z"),
                      version("c", "2026-03-01T10:00:00Z")};
    setup.currentId = "c";
    setup.style = std::make_shared<const vardle::editor::EditorStyle>(style);
    setup.loadVersion = [this](const Json& reference, Done done) {
      loads.emplace_back(reference["id"].asString(), std::move(done));
    };
    setup.useVersion = [this](const std::string& id) { used.push_back(id); };
    auto* reader = new WebCardReader(std::move(setup), readingTitled("C"), &window());
    reader->show();
    return reader;
  }
  static std::string title(WebCardReader* reader) {
    return reader->findChild<QLabel*>("web-card-reader-title")->text().toStdString();
  }
  // Places count from 1 in the order of setup.versions, not in menu order: 1 is "a", 2 is "b", 3
  // is "c". Triggering the action needs no open menu.
  static void choose(WebCardReader* reader, int place) {
    reader->findChild<QAction*>(QString("web-card-version-%1").arg(place))->trigger();
  }
};

TEST_F(WebCardReaderTest, ALateLoadIsDroppedAndTheLastChoiceShows) {
  WebCardReader* reader = open();
  EXPECT_EQ(title(reader), "C");
  // The version on show is already the current one, "c", so there is nothing to switch to.
  // isVisibleTo asks about visibility relative to the reader, whatever the state of the window
  // around it.
  EXPECT_FALSE(reader->findChild<QPushButton*>("web-card-reader-use")->isVisibleTo(reader));
  choose(reader, 1);
  choose(reader, 2);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].first, "a");
  // The answers come in reverse: "b", chosen last, is answered first, and the answer for "a"
  // follows when it no longer matches the choice.
  loads[1].second(vardle::bridge::Outcome<web_cards::PageCaptureReading>::success(readingTitled("B")));
  EXPECT_EQ(title(reader), "B");
  loads[0].second(vardle::bridge::Outcome<web_cards::PageCaptureReading>::success(readingTitled("A")));
  EXPECT_EQ(title(reader), "B") << "the earlier choice answered late and is dropped";
  EXPECT_TRUE(reader->findChild<QPushButton*>("web-card-reader-use")->isVisibleTo(reader));
  reader->findChild<QPushButton*>("web-card-reader-use")->click();
  // One entry, "b": the click passes on the version on show, not the dropped "a" or the current
  // "c".
  EXPECT_EQ(used, std::vector<std::string>{"b"});
}

TEST_F(WebCardReaderTest, AFailedLoadKeepsTheShownVersionAndALoadAfterClosingIsDropped) {
  WebCardReader* reader = open();
  choose(reader, 1);
  ASSERT_EQ(loads.size(), 1u);
  loads[0].second(vardle::bridge::Outcome<web_cards::PageCaptureReading>::failure(
      std::make_exception_ptr(std::runtime_error("damaged"))));
  EXPECT_EQ(title(reader), "C");
  auto* error = reader->findChild<QLabel*>("web-card-reader-error");
  EXPECT_TRUE(error->isVisibleTo(reader));
  EXPECT_EQ(error->text().toStdString(), l10n::tr("Diese Version ist nicht verfügbar oder beschädigt."));
  choose(reader, 2);
  // The second load is still pending here. Its callback outlives the reader, so it must notice
  // that the reader is gone before touching any label.
  delete reader;
  loads[1].second(vardle::bridge::Outcome<web_cards::PageCaptureReading>::success(readingTitled("B")));
  SUCCEED() << "no use of the closed reader";
}

// The setup lists the versions oldest first, so the menu has to reverse them: place 3, the current
// "c" of March, comes first and is checked, and place 1, "a" of January, comes last.
TEST_F(WebCardReaderTest, VersionsAreListedNewestFirst) {
  WebCardReader* reader = open();
  auto* button = reader->findChild<QToolButton*>("web-card-reader-versions");
  ASSERT_NE(button, nullptr);
  const auto actions = button->menu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->objectName(), "web-card-version-3");
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_EQ(actions[2]->objectName(), "web-card-version-1");
  delete reader;
}

}  // namespace
}  // namespace qavro::host
