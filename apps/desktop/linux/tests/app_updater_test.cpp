// The updater against feeds signed in the test: what it trusts (signature,
// version, serial), the menu items, the channel and the automatic checks,
// with the fetch replaced by a table of addresses; and the fetch itself
// against a local HTTP server on 127.0.0.1.

#include <openssl/evp.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <map>

#include "desktop_app/ui_loop.h"
#include "desktop_host/app_updater.h"
#include "desktop_host/main_window.h"
#include "desktop_host/update_feed.h"
#include "desktop_host/update_fetch.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui_testing/harness.h"
#include "log_capture.h"
#include "update_test_support.h"
#include "vardle_domain/base64.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
namespace channels = vardle::bridge::channels;
using namespace updates;
using namespace update_tests;

// Tells an answer whose value is null from an error and from a missing handler, which a plain look
// at the value would not separate.
bool isNullReply(const ChannelReply& reply) {
  return reply.kind() == ChannelReply::Kind::value && reply.value().isNull();
}

Fetched served(std::string body) { return Fetched{Fetched::Outcome::ok, 200, std::move(body)}; }

TEST(UpdateFeed, ConfiguredOnlyForHttpsOrTheLoopbackFormWithAKey) {
  const struct {
    const char* address;
    const char* key;
    bool configured;
  } cases[] = {
      {"https://qavro.example/feed.json", "k", true},  {"http://127.0.0.1:8080/feed.json", "k", true},
      {"http://127.0.0.2:8080/feed.json", "k", false}, {"http://qavro.example/feed.json", "k", false},
      {"https://qavro.example/feed.json", "", false},  {"", "k", false},
      {"HTTPS://qavro.example/feed.json", "k", false}, {"http://127.0.0.1/feed.json", "k", false},
  };
  for (const auto& given : cases)
    EXPECT_EQ(isConfigured(given.address, given.key), given.configured) << given.address;
}

TEST(UpdateFeed, OnlyWellFormedFeedsAndVersionsAreRead) {
  EXPECT_TRUE(readUpdateFeed(feedText("1.4.0", 3)));
  // Artifact and checksum are optional: the first feed is read without relying on them, and this
  // one carries both, with a checksum of 64 hexadecimal digits.
  const std::string withArtifact =
      "{\"version\": \"2.0\", \"releaseDate\": \"2026-12-01\", \"serial\": 9, \"page\": "
      "\"https://q.example/d\","
      " \"notes\": \"\", \"artifact\": \"https://q.example/q.deb\", \"sha256\": \"" +
      std::string(64, 'a') + "\"}";
  ASSERT_TRUE(readUpdateFeed(withArtifact));
  EXPECT_EQ(readUpdateFeed(withArtifact)->artifact, "https://q.example/q.deb");
  // Among the refusals are a version given as a number, a version part too large for 64 bits, an
  // empty part, a fifth part, serial 0, month 13, a page over plain HTTP, missing notes and a
  // checksum of three characters.
  const std::string refused[] = {
      "",
      "not json",
      "[]",
      "{\"version\": 2, \"releaseDate\": \"2026-12-01\", \"serial\": 1, \"page\": \"https://a\", \"notes\": "
      "\"\"}",
      feedText("99999999999999999999", 1),
      feedText("1.0.0-evil", 1),
      feedText("1..0", 1),
      feedText("1.2.3.4.5", 1),
      feedText("1.0", 0),
      "{\"version\": \"1.0\", \"releaseDate\": \"2026-13-01\", \"serial\": 1, \"page\": \"https://a\", "
      "\"notes\": \"\"}",
      "{\"version\": \"1.0\", \"releaseDate\": \"2026-12-01\", \"serial\": 1, \"page\": \"http://a\", "
      "\"notes\": \"\"}",
      "{\"version\": \"1.0\", \"releaseDate\": \"2026-12-01\", \"serial\": 1, \"page\": \"https://a\"}",
      "{\"version\": \"1.0\", \"releaseDate\": \"2026-12-01\", \"serial\": 1, \"page\": \"https://a\", "
      "\"notes\": \"\","
      " \"sha256\": \"ABC\"}",
      std::string(kMaxFeedBytes + 1, ' '),
  };
  for (const std::string& text : refused)
    EXPECT_FALSE(readUpdateFeed(text)) << text.substr(0, 80);

  // Parts compare as numbers and missing ones count as zero: 1.10 is above 1.9 because 10 > 9, and
  // 1.0 equals 1.0.0.
  const struct {
    const char* a;
    const char* b;
    int order;
  } versions[] = {{"1.0", "1.0.0", 0}, {"1.10", "1.9", 1}, {"0.9.0", "1.0", -1}, {"2", "1.99.99", 1}};
  for (const auto& given : versions)
    EXPECT_EQ(compareVersions(given.a, given.b), given.order) << given.a;
}

// One valid triple of feed, signature and key is varied one element at a time, so each refusal has
// a single cause.
TEST(UpdateFeed, TheSignatureMustBeOfTheseBytesUnderTheConfiguredKey) {
  const ReleaseKey key, other;
  const std::string feed = feedText("1.4.0", 3);
  const std::string signature = key.sign(feed);
  EXPECT_TRUE(verifyFeedSignature(feed, signature, key.publicKey));
  EXPECT_FALSE(verifyFeedSignature(feed + " ", signature, key.publicKey)) << "other bytes";
  EXPECT_FALSE(verifyFeedSignature(feed, signature, other.publicKey)) << "another key";
  // The bytes are right and the signature is genuine, but it was made with the other key.
  EXPECT_FALSE(verifyFeedSignature(feed, other.sign(feed), key.publicKey));
  EXPECT_FALSE(verifyFeedSignature(feed, signature, key.publicKey.substr(0, 31)));
  // A comment line followed by proper base64, whose decoded content has the wrong size.
  const std::string shortened =
      "untrusted comment: x\n" + QByteArray(73, 'E').toBase64().toStdString() + "\n";
  EXPECT_FALSE(verifyFeedSignature(feed, shortened, key.publicKey)) << "wrong length";
  // Cutting after the first line break leaves only the base64 line, so the comment line is shown
  // to be required.
  EXPECT_FALSE(verifyFeedSignature(feed, signature.substr(signature.find('\n') + 1), key.publicKey))
      << "no comment line";
  EXPECT_FALSE(verifyFeedSignature(feed, "", key.publicKey));
}

TEST(UpdateFeed, SettingsWithABadKeyLeaveUpdatingOff) {
  QTemporaryDir folder;
  const ReleaseKey key;
  // Opening for writing empties the file, so each call replaces the previous settings. The file
  // object closes at the end of the lambda, which puts the text on disk before it is read.
  const auto write = [&](const std::string& text) {
    QFile file(folder.filePath("updates.conf"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
  };
  const std::string encoded = QByteArray::fromStdString(key.publicKey).toBase64().toStdString();
  // The sample also covers a comment line and both spellings of the equals sign, with and without
  // spaces. The key is base64 in the file and raw bytes once read.
  write("# deployment\nfeed = https://qavro.example/feed.json\npublicKey=" + encoded + "\n");
  std::optional<UpdateSettings> read = findUpdateSettings("", folder.path().toStdString());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->feedAddress, "https://qavro.example/feed.json");
  EXPECT_EQ(read->publicKey, key.publicKey);
  // One text is not base64 at all; the other decodes properly but to 31 bytes instead of 32.
  for (const std::string& bad : {std::string("not base64!"), QByteArray(31, 'k').toBase64().toStdString()}) {
    LogCapture log;
    write("feed=https://qavro.example/feed.json\npublicKey=" + bad + "\n");
    read = readUpdateSettings(folder.filePath("updates.conf").toStdString());
    // A bad key still yields settings, only ones that do not count as configured. A missing file,
    // by contrast, yields nothing.
    ASSERT_TRUE(read);
    EXPECT_FALSE(isConfigured(read->feedAddress, read->publicKey));
    EXPECT_TRUE(log.contains("the public key is not 32 bytes of base64"));
  }
  EXPECT_FALSE(readUpdateSettings(folder.filePath("missing.conf").toStdString()));
}

// --- The updater -----------------------------------------------------------------

class AppUpdaterTest : public ui::testing::UiTest {
 protected:
  // The two menu entries stand in for the application's own, so that tests can see where the
  // updater inserts its items. The handler plays the receiving side of the channel and records
  // each announced version, with "null" for the end of an announcement.
  AppUpdaterTest() {
    menu_.addAction("Settings…");
    menu_.addAction("Qavro beenden");
    host_->setLibraryHandler(
        channels::kUpdates, [this](const MethodCall& call, vardle::bridge::Answer answer) {
          announced.push_back(call.argument.isNull() ? "null" : call.argument.asString());
          answer(ChannelReply::answer());
        });
  }

  // Without a second argument the signature fits the feed. Passing one lets a test serve a
  // signature by another key or of other bytes. The signature is served at the feed's address plus
  // ".sig".
  void serve(const std::string& feed, std::optional<std::string> signature = std::nullopt) {
    responses[kFeed] = served(feed);
    responses[std::string(kFeed) + ".sig"] = served(signature.value_or(key.sign(feed)));
  }

  // Everything the updater would reach outside is replaced: addresses are looked up in a table,
  // opened pages are recorded and time comes from the manual source. The running version is 1.2.0,
  // so feeds must be above that to count as newer. The settings file belongs to the fixture, so a
  // second updater in the same test sees what the first one stored.
  std::unique_ptr<AppUpdater> start(bool configured = true, QStringList languages = {"de-DE"}) {
    UpdaterSetup setup{
        .settings = UpdateSettings{kFeed, configured ? key.publicKey : ""},
        .runningVersion = "1.2.0",
        .settingsFile = folder_.filePath("host.conf"),
        .fetch =
            [this](const std::string& address) {
              ++fetches;
              const auto found = responses.find(address);
              // An address nobody has served answers like a missing page, which is how tests leave
              // out the feed or its signature.
              return found == responses.end() ? Fetched{Fetched::Outcome::status, 404, ""} : found->second;
            },
        .openPage = [this](const std::string& address) { pages.push_back(address); },
        .systemLanguages = [languages] { return languages; },
        .timers = &ticks,
    };
    return std::make_unique<AppUpdater>(host_, &menu_, &window(), loop_.executor(), std::move(setup));
  }

  // Runs the event loop until the updater's check has answered.
  void waitForCheck(const AppUpdater& updater) {
    QElapsedTimer waited;
    waited.start();
    // The ten-second limit turns a check that never answers into a failed expectation instead of a
    // hanging test.
    while (updater.checking() && waited.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    EXPECT_FALSE(updater.checking());
    settle();
  }

  // The reply is written into a local variable, so the answer has to arrive before invoke()
  // returns. If none has come by then, the result reads as a missing handler.
  ChannelReply call(const std::string& method, Json argument = Json()) {
    std::optional<ChannelReply> reply;
    host_->invoke(channels::kUpdates, MethodCall{method, std::move(argument)},
                  [&](ChannelReply r) { reply = std::move(r); });
    return reply.value_or(ChannelReply::noHandler());
  }

  QStringList menuTitles() const {
    QStringList titles;
    for (const QAction* action : menu_.actions())
      titles << action->text();
    return titles;
  }

  // Looks for the object name among the window's children, hidden ones included, so a closed
  // dialog must be deleted before this turns false.
  bool dialogShown(const char* key) { return !window().findChildren<QWidget*>(key).isEmpty(); }

  static constexpr const char* kFeed = "https://qavro.example/feed.json";
  ReleaseKey key;
  QTemporaryDir folder_;
  app::UiLoop loop_;
  ui::ManualTimeSource ticks;
  QMenu menu_;
  std::shared_ptr<vardle::bridge::InProcessHost> host_ = std::make_shared<vardle::bridge::InProcessHost>();
  std::map<std::string, Fetched> responses;
  std::vector<std::string> announced, pages;
  // Counts single requests: a check that gets as far as the signature adds two, one for the feed
  // and one for the signature.
  int fetches = 0;
};

TEST_F(AppUpdaterTest, AnAutomaticCheckAnnouncesAVerifiedNewerFeedAndTheItemShowsIt) {
  auto updater = start(true, {"en-US"});
  EXPECT_EQ(menuTitles(), (QStringList{"Settings…", "Check for Updates…", "Check for Updates Automatically",
                                       "Qavro beenden"}));
  serve(feedText("2.1", 4, "Neue Suche"));
  // Switched on before windowShown(), because the first automatic check starts from there and does
  // nothing while the setting is off.
  EXPECT_TRUE(isNullReply(call("setAutomaticChecks", true)));
  EXPECT_TRUE(updater->automaticItem()->isChecked());
  updater->windowShown();
  waitForCheck(*updater);
  EXPECT_EQ(updater->pendingVersion(), "2.1");
  EXPECT_EQ(updater->checkItem()->text(), "Update to Version 2.1 Available…");
  EXPECT_EQ(announced, std::vector<std::string>{"2.1"});
  EXPECT_FALSE(dialogShown("update-dialog")) << "an automatic check only announces";
  const ChannelReply state = call("state");
  EXPECT_EQ(state.value()["availableVersion"], Json("2.1"));
  EXPECT_EQ(state.value()["automaticChecks"], Json(true));
  EXPECT_EQ(state.value()["canCheck"], Json(true));

  // The item shows the update; the user's attention ends the announcement.
  updater->checkItem()->trigger();
  settle();
  ASSERT_TRUE(dialogShown("update-dialog"));
  EXPECT_EQ(byKey<QLabel>("update-notes")->text(), "Neue Suche");
  EXPECT_EQ(updater->checkItem()->text(), "Check for Updates…");
  // The second entry withdraws the announcement, so the receiving side can drop its hint once the
  // user has opened the dialog.
  EXPECT_EQ(announced, (std::vector<std::string>{"2.1", "null"}));
  QTest::mouseClick(byKey<ui::MButton>("update-open-page"), Qt::LeftButton);
  settle();
  EXPECT_EQ(pages, std::vector<std::string>{"https://qavro.example/download"});
  EXPECT_FALSE(dialogShown("update-dialog"));

  // 24 hours later the next automatic check; the same feed is announced again.
  const int before = fetches;
  ticks.advance(std::chrono::hours(24));
  waitForCheck(*updater);
  // Two requests make exactly one check, so a full day has triggered it once.
  EXPECT_EQ(fetches, before + 2);
  // The same serial with the same version is accepted again; only an accepted serial that
  // reappears with a different version is refused, as the table in the next test shows.
  EXPECT_EQ(updater->pendingVersion(), "2.1");
}

// Each feed has one defect and is otherwise acceptable, so the logged code shows which check
// stopped it. The codes separate failed fetches (1), size (2), signature (3), format (4), version
// (5) and serial (6).
TEST_F(AppUpdaterTest, UntrustedOrUselessFeedsChangeNothing) {
  const ReleaseKey stranger;
  const struct {
    const char* name;
    std::function<void()> prepare;
    int code;
  } cases[] = {
      {"no feed (404)", [] {}, 1},
      {"signature missing", [this] { responses[kFeed] = served(feedText("2.0", 5)); }, 1},
      {"too large",
       [this] {
         responses[kFeed] = Fetched{Fetched::Outcome::tooLarge, 200, ""};
       },
       2},
      {"bad signature", [&] { serve(feedText("2.0", 5), stranger.sign(feedText("2.0", 5))); }, 3},
      {"signature of other bytes", [this] { serve(feedText("2.0", 5), key.sign(feedText("2.0", 6))); }, 3},
      {"malformed", [this] { serve("{\"version\": 2}"); }, 4},
      {"downgrade", [this] { serve(feedText("1.1", 7)); }, 5},
      {"same version", [this] { serve(feedText("1.2.0", 7)); }, 5},
      {"replay of an older serial", [this] { serve(feedText("2.0", 2)); }, 6},
      {"the accepted serial for another version", [this] { serve(feedText("2.5", 3)); }, 6},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    // Entries served by the previous case would otherwise still answer in this one, for example
    // where the feed is meant to be missing.
    responses.clear();
    announced.clear();
    // Both values must be on disk before start(). The temporary QSettings object writes them out
    // when it is destroyed at the end of the statement.
    QSettings(folder_.filePath("host.conf"), QSettings::IniFormat).setValue("Updates/acceptedSerial", 3);
    QSettings(folder_.filePath("host.conf"), QSettings::IniFormat).setValue("Updates/acceptedVersion", "2.0");
    given.prepare();
    auto updater = start();
    LogCapture log;
    updater->check(false);
    waitForCheck(*updater);
    EXPECT_TRUE(log.contains(QString("Qavro update check aborted (code %1)").arg(given.code)))
        << log.lines().join("|").toStdString();
    EXPECT_FALSE(updater->pendingVersion());
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(updater->checkItem()->text(), "Nach Updates suchen …");
    EXPECT_FALSE(dialogShown("update-dialog"));
  }
}

// Checks started by the user always end in something visible: a message when the feed is not
// newer, the update dialog when it is. The first goes through the menu item, the second through
// the channel.
TEST_F(AppUpdaterTest, AUserCheckShowsTheUpdateOrSaysThereIsNone) {
  auto updater = start();
  serve(feedText("1.2.0", 1));
  updater->checkItem()->trigger();
  // Asked before any further events are handled, so the check just started is still under way and
  // a second one is not offered.
  EXPECT_FALSE(call("state").value()["canCheck"].asBool()) << "a check is running";
  waitForCheck(*updater);
  ASSERT_TRUE(dialogShown("update-message"));
  QTest::keyClick(byKey("update-message"), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(dialogShown("update-message"));

  serve(feedText("1.3", 2, "Mehr <b>Tempo</b>"));
  EXPECT_TRUE(isNullReply(call("checkForUpdates")));
  waitForCheck(*updater);
  ASSERT_TRUE(dialogShown("update-dialog"));
  // The notes contain markup, and plain text format makes the label show the tags as characters
  // instead of interpreting them.
  EXPECT_EQ(byKey<QLabel>("update-notes")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(announced.empty()) << "shown at once, never pending";
  QTest::keyClick(byKey("update-dialog"), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(dialogShown("update-dialog"));
  // Leaving the dialog with Escape must not open the download page.
  EXPECT_TRUE(pages.empty());
}

TEST_F(AppUpdaterTest, TheChannelAnswersEachMethod) {
  {
    // This updater lives only inside the block, so it is gone before the configured one is created
    // on the same host and menu.
    auto off = start(false);
    EXPECT_EQ(call("state").value(), Json::object({{"configured", false}}));
    EXPECT_TRUE(isNullReply(call("checkForUpdates")));
    // Without a configuration even a wrong argument and an unknown method get a null answer. The
    // configured updater below answers the same calls with BAD_ARGS and with no handler.
    EXPECT_TRUE(isNullReply(call("setAutomaticChecks", "yes")));
    EXPECT_TRUE(isNullReply(call("other")));
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(menuTitles().size(), 2) << "no items without a configured updater";
  }
  auto updater = start();
  for (const Json& bad : {Json("yes"), Json()}) {
    const ChannelReply reply = call("setAutomaticChecks", bad);
    EXPECT_EQ(reply.kind(), ChannelReply::Kind::error);
    EXPECT_EQ(reply.code(), "BAD_ARGS");
  }
  // The refused arguments have left the setting at its initial value.
  EXPECT_FALSE(updater->automaticChecks());
  EXPECT_EQ(call("other").kind(), ChannelReply::Kind::noHandler);
  EXPECT_EQ(call("state").value(), Json::object({{"configured", true},
                                                 {"automaticChecks", false},
                                                 {"canCheck", true},
                                                 {"availableVersion", Json()}}));
  // Languages: the check item follows, the automatic item keeps its own.
  EXPECT_TRUE(isNullReply(call("language", "en")));
  EXPECT_EQ(updater->checkItem()->text(), "Check for Updates…");
  EXPECT_EQ(updater->automaticItem()->text(), "Automatisch nach Updates suchen");
  EXPECT_EQ(QSettings(folder_.filePath("host.conf"), QSettings::IniFormat).value("Updates/language"), "en");
  // A language the updater does not offer removes the stored choice instead of saving it, so the
  // system's de-DE applies again.
  EXPECT_TRUE(isNullReply(call("language", "fr")));
  EXPECT_TRUE(updater->german()) << "the system's first language decides again";
  EXPECT_FALSE(QSettings(folder_.filePath("host.conf"), QSettings::IniFormat).contains("Updates/language"));
  // The automatic item switches checks on and off.
  updater->automaticItem()->trigger();
  EXPECT_TRUE(updater->automaticChecks());
  EXPECT_TRUE(updater->automaticItem()->isChecked());
  updater->automaticItem()->trigger();
  EXPECT_FALSE(updater->automaticChecks());
  // Off: the window's first frame and a day later fetch nothing.
  updater->windowShown();
  // Twice the daily interval, so a timer left running would have come due.
  ticks.advance(std::chrono::hours(48));
  // The counter has been running since the start of the test, so this also shows that none of the
  // channel calls or menu clicks above fetched anything.
  EXPECT_EQ(fetches, 0);
}

// --- The fetch ----------------------------------------------------------------------

TEST(UpdateFetch, TakesAtMostTheLimitFollowsFewRedirectsAndGivesUp) {
  QTemporaryDir folder;
  QFile feed(folder.filePath("feed.json"));
  ASSERT_TRUE(feed.open(QIODevice::WriteOnly));
  feed.write(QByteArray::fromStdString(feedText("2.0", 1)));
  // Closing writes the buffered text to disk, so the server finds the whole feed.
  feed.close();
  UpdateServer server(folder.path());
  ASSERT_TRUE(server.ready());
  const Fetched ok = fetchUpdateBytes(server.address("/feed.json"));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.body, feedText("2.0", 1));
  EXPECT_EQ(fetchUpdateBytes(server.address("/missing.json")).outcome, Fetched::Outcome::status);
  // The number in the address sets how many redirects are served, so 5 and 6 sit on either side of
  // the limit.
  EXPECT_TRUE(fetchUpdateBytes(server.address("/redirect/5")).ok()) << "five redirects are followed";
  EXPECT_EQ(fetchUpdateBytes(server.address("/redirect/6")).outcome, Fetched::Outcome::failed);
  EXPECT_EQ(fetchUpdateBytes(server.address("/big")).outcome, Fetched::Outcome::tooLarge);
  // The address never finishes its answer in time; the shortened limit of 1.5 seconds keeps the
  // test quick.
  EXPECT_EQ(fetchUpdateBytes(server.address("/stall"), {.timeout = std::chrono::milliseconds(1500)}).outcome,
            Fetched::Outcome::failed);
  EXPECT_EQ(fetchUpdateBytes("http://127.0.0.2:1/feed.json").outcome, Fetched::Outcome::failed)
      << "only the loopback form of plain http";
  // Other schemes are refused too, so a feed address cannot be used to read local files.
  EXPECT_EQ(fetchUpdateBytes("file:///etc/passwd").outcome, Fetched::Outcome::failed);
}

}  // namespace
}  // namespace qavro::host
