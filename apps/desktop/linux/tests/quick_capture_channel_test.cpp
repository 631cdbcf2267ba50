// The host's capture panel as the window answers it: calls on
// "vardle/quick_capture" from the host's side of the channels reach quick
// capture in the window as the program wires it, and a submit with the
// previewed token stores the task in the vault on disk.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <optional>

#include "desktop_host/quick_capture.h"
#include "desktop_ui/tokens.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/temporary_vault.h"
#include "window_in_process.h"

namespace qavro::host {
namespace {

using vardle::Json;

class QuickCaptureChannelFlow : public WindowInProcessTest {
 protected:
  // The reply to one call, once the window answered it.
  vardle::bridge::ChannelReply call(const std::string& method, const Json& argument) {
    std::optional<vardle::bridge::ChannelReply> reply;
    host->sendToLibrary(vardle::bridge::channels::kQuickCapture, {method, argument},
                        [&](vardle::bridge::ChannelReply answer) { reply = std::move(answer); });
    EXPECT_TRUE(waitFor([&] { return reply.has_value(); }));
    return reply.value_or(vardle::bridge::ChannelReply::noHandler());
  }
};

TEST_F(QuickCaptureChannelFlow, APreviewedSubmitStoresTheTaskAndOtherCallsAreNotHandled) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  const Json task = Json::object({{"kind", Json("task")}, {"text", Json("Einkaufen")}});
  const vardle::bridge::ChannelReply preview = call("preview", task);
  ASSERT_EQ(preview.kind(), vardle::bridge::ChannelReply::Kind::value);
  EXPECT_EQ(preview.value()["message"].asString(), "Aufgabe ohne Fälligkeit");
  const std::string token = preview.value()["confirmation"].asString();
  EXPECT_EQ(token, "[\"" + vault.graph()->vaultId() + "\",\"task\",\"Einkaufen\",null]");

  const vardle::bridge::ChannelReply stored = call(
      "submit",
      Json::object({{"kind", Json("task")}, {"text", Json("Einkaufen")}, {"confirmation", Json(token)}}));
  ASSERT_EQ(stored.kind(), vardle::bridge::ChannelReply::Kind::value);
  EXPECT_EQ(stored.value().dump(), R"({"ok":true,"message":"Aufgabe ohne Fälligkeit"})");
  const Json data = vault.graph()->heads(vault.inboxId).front()->state()["data"];
  const Json& block = data["blocksById"][data["rootBlockIds"].asArray().back().asString()];
  EXPECT_EQ(block["runs"][0]["text"].asString(), "Einkaufen");
  EXPECT_TRUE(block["attrs"]["task"]["due"].isNull());

  EXPECT_EQ(call("store", task).kind(), vardle::bridge::ChannelReply::Kind::noHandler);
  EXPECT_EQ(call("preview", Json("Einkaufen")).kind(), vardle::bridge::ChannelReply::Kind::noHandler);
}

// The host's panel in front of the window's quick capture: it takes the
// window's colours; an input of 1,001 characters is refused with the window's
// text, a line of its own is saved.
TEST_F(QuickCaptureChannelFlow, ThePanelShowsTheWindowsRefusalAndSavesATask) {
  vardle::testkit::TemporaryVault vault;
  // The host's part comes first, as in the program.
  QuickCapture capture({.channels = host,
                        .keys = unavailableHotKeys("none"),
                        .files = vardle::FileSystem::posix(),
                        .settingsFile = {},
                        .pointer = {}});
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  // The window sent its colours.
  EXPECT_EQ(capture.look().accent, ui::MTokens::of(home).accent());
  EXPECT_EQ(capture.look().surface, ui::MTokens::of(home).surface());
  capture.show(QuickCapture::Kind::task);
  auto* input = capture.panel()->findChild<QLineEdit*>("quick-capture-input");
  input->setText(QString(1001, u'x'));
  Q_EMIT capture.panel()->edited(input->text());
  ASSERT_TRUE(waitFor([&] { return !capture.panel()->preview().isEmpty(); }));
  EXPECT_EQ(capture.panel()->preview(), "Die Eingabe ist zu lang.");
  EXPECT_FALSE(capture.panel()->saveEnabled());

  input->clear();
  QTest::keyClicks(input, "Einkaufen");
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !capture.panel()->isVisible(); }));
  const Json data = vault.graph()->heads(vault.inboxId).front()->state()["data"];
  const Json& block = data["blocksById"][data["rootBlockIds"].asArray().back().asString()];
  EXPECT_EQ(block["runs"][0]["text"].asString(), "Einkaufen");
}

}  // namespace
}  // namespace qavro::host
