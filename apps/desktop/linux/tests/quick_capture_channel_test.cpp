// The host's capture panel as the window answers it: calls on
// "vardle/quick_capture" from the host's side of the channels reach quick
// capture in the window as the program wires it, and a submit with the
// previewed token stores the task in the vault on disk.

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace qavro::host
