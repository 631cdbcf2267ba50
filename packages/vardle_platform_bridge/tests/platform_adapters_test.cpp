/*
 * Tests the desktop side of the bridge: file and folder choosing, bookmarks, opening, revealing
 * and sharing files, the rich clipboard, and the runner that starts programs. The platform and
 * clipboard tests put fakes behind the adapters and let an InProcessHost handler play the native
 * host, so a test that sets no handler shows the behaviour without a host. Their results are read
 * straight after each call, which needs completions to run before the call returns. The
 * PosixProcessRunner tests at the end start real programs by absolute path and therefore depend on
 * those being installed.
 */
#include "vardle_platform_bridge/platform_adapters.h"

#include <gtest/gtest.h>

#include <csignal>

#include "captured.h"

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "vardle_platform_bridge/rich_clipboard.h"

namespace vardle::bridge {
namespace {

using platform_adapters::relativePlaceholderPaths;

using testing::Captured;

// Answers at once with whatever pick holds, where an empty pick stands for a cancelled dialog, and
// keeps the filters in the order they were asked for.
class FakeDialog : public FileDialog {
 public:
  std::vector<FileChoiceFilter> shown;
  std::optional<DialogFile> pick;
  void chooseOne(const FileChoiceFilter& filter, Done<std::optional<DialogFile>> done) override {
    shown.push_back(filter);
    done(Outcome<std::optional<DialogFile>>::success(pick));
  }
};

// Records the programs it is asked to start and gives each the next exit
// status (0 once the list is used up); a status of -1 means "cannot start".
class FakePrograms : public ProcessRunner {
 public:
  std::vector<ProcessCommand> started;
  std::deque<int> statuses;
  void run(const ProcessCommand& command, Done<ProcessResult> done) override {
    requireAbsoluteProgram(command);
    // The command is recorded before its status is looked at, so a program that "cannot start"
    // still counts as started here.
    started.push_back(command);
    int status = statuses.empty() ? 0 : statuses.front();
    if (!statuses.empty()) statuses.pop_front();
    if (status < 0)
      return done(Outcome<ProcessResult>::failure(std::make_exception_ptr(ProcessStartError("gone"))));
    done(Outcome<ProcessResult>::success({status, ""}));
  }
};

class PlatformTest : public ::testing::Test {
 protected:
  std::shared_ptr<InProcessHost> host = std::make_shared<InProcessHost>();
  std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>();
  std::shared_ptr<FakePrograms> programs = std::make_shared<FakePrograms>();
  // Members are built in the order they are declared, so the platform must come after the three
  // fakes it is given.
  NativeDesktopPlatform platform{dialog, programs, host};
  std::vector<MethodCall> calls;

  // Setting a new reply replaces the handler but leaves the recorded calls in place, so indexes
  // into calls keep counting across several replies within one test. The call is recorded before
  // the reply is worked out.
  void answerFolders(std::function<ChannelReply(const MethodCall&)> reply) {
    host->setHostHandler(channels::kFolders, [this, reply](const MethodCall& call, Answer answer) {
      calls.push_back(call);
      answer(reply(call));
    });
  }
};

TEST(RelativePlaceholderPaths, KeepsOnlyPathsInsideTheFolder) {
  // The explicit length is needed because the text contains zero bytes, at which a plain C string
  // would end. The entry under /vx begins with the characters of "/v" yet lies outside that
  // folder, so comparing prefixes without regard to the slash would wrongly keep it.
  std::string output("/v/a.md\0/v/sub/b.md\0/other/c.md\0/vx/d.md\0/v/\0", 43);
  std::set<std::string> expected{"a.md", "sub/b.md"};
  EXPECT_EQ(relativePlaceholderPaths("/v", output), expected);
  EXPECT_EQ(relativePlaceholderPaths("/v/", output), expected);
  EXPECT_TRUE(relativePlaceholderPaths("/v", "").empty());
}

TEST(FileUrl, EncodesEverythingButPlainPathCharacters) {
  // Encoding works on UTF-8 bytes, so the one letter Ü becomes the two escapes %C3%9C, while
  // slashes, the dot and plain letters stay as they are.
  EXPECT_EQ(platform_adapters::fileUrl("/home/a b/Ü;$(x).md"), "file:///home/a%20b/%C3%9C%3B%24%28x%29.md");
  // A quote cannot end the D-Bus argument the URL is put in.
  EXPECT_EQ(platform_adapters::fileUrl("/a']/b"), "file:///a%27%5D/b");
  for (const char* bad : {"", "relative/file", "-rf", "~/x"}) {
    EXPECT_THROW(platform_adapters::fileUrl(bad), ArgumentError) << bad;
  }
  // With the length given, the zero byte is part of the path, and the whole path must be refused
  // rather than cut to "/a".
  EXPECT_THROW(platform_adapters::fileUrl(std::string("/a\0b", 4)), ArgumentError);
}

TEST_F(PlatformTest, ChooseFileOffersWhatWasAskedFor) {
  dialog->pick = DialogFile{"a.png", std::string("/home/u/a.png")};
  Captured<std::optional<ChosenFile>> images, listed, any;
  // Asking for images drops the list of extensions: "md" goes in here, but the filter that reaches
  // the dialog is {true, {}}.
  platform.chooseFile(std::vector<std::string>{"md"}, true, images.done());
  platform.chooseFile(std::vector<std::string>{"md", "txt"}, false, listed.done());
  platform.chooseFile(std::nullopt, false, any.done());
  EXPECT_EQ(dialog->shown, (std::vector<FileChoiceFilter>{{true, {}}, {false, {"md", "txt"}}, {false, {}}}));
  EXPECT_EQ(images.value()->path, "/home/u/a.png");
  EXPECT_EQ(images.value()->name, "a.png");

  dialog->pick = std::nullopt;
  Captured<std::optional<ChosenFile>> cancelled;
  platform.chooseFile(std::nullopt, false, cancelled.done());
  EXPECT_EQ(cancelled.value(), std::nullopt);

  // A file that the dialog returns without a local path is a failure, unlike a cancelled dialog,
  // which is an ordinary empty result.
  dialog->pick = DialogFile{"remote.pdf", std::nullopt};
  Captured<std::optional<ChosenFile>> remote;
  platform.chooseFile(std::nullopt, false, remote.done());
  try {
    remote.value();
    // Reached only if value() returns instead of throwing, so a missing failure cannot pass
    // unnoticed.
    FAIL();
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Datei ist nicht lokal verfügbar");
  }
}

TEST_F(PlatformTest, ChooseDirectorySendsTitleOrMapAndNeedsTheHost) {
  Captured<std::optional<std::string>> missing;
  platform.chooseDirectory("Ordner wählen", std::nullopt, missing.done());
  try {
    missing.value();
    FAIL();
  } catch (const UnsupportedOperationError& error) {
    EXPECT_STREQ(error.what(), "Native folder channel unavailable");
  }
  // The reply depends on the shape of the argument: a title alone arrives as text and gets a path,
  // while a title with a prompt arrives as a map and gets an empty answer, which reads as no
  // folder chosen.
  answerFolders([](const MethodCall& call) {
    return call.argument.isString() ? ChannelReply::answer("/chosen") : ChannelReply::answer();
  });
  Captured<std::optional<std::string>> plain, prompted;
  platform.chooseDirectory("Titel", std::nullopt, plain.done());
  platform.chooseDirectory("Titel", std::string("Wählen"), prompted.done());
  EXPECT_EQ(plain.value(), std::optional<std::string>("/chosen"));
  EXPECT_EQ(prompted.value(), std::nullopt);
  // The call made before the handler was set is not in the list, so entry 0 is the one with the
  // title alone.
  EXPECT_EQ(calls[0].argument, Json("Titel"));
  EXPECT_EQ(calls[1].argument, Json::object({{"title", "Titel"}, {"prompt", "Wählen"}}));
  // An error the host itself reports surfaces as HostCallError, distinct from the
  // UnsupportedOperationError given when nobody listens on the channel.
  answerFolders([](const MethodCall&) { return ChannelReply::error("denied", "No"); });
  Captured<std::optional<std::string>> refused;
  platform.chooseDirectory("Titel", std::nullopt, refused.done());
  EXPECT_THROW(refused.value(), HostCallError);
}

TEST_F(PlatformTest, BookmarksGiveNothingOnAnyFailure) {
  Captured<std::optional<std::string>> noHost;
  platform.bookmark("/v", noHost.done());
  EXPECT_EQ(noHost.value(), std::nullopt);
  Captured<std::optional<ResolvedBookmark>> noHostResolve;
  platform.resolveBookmarkDetails("Ym9va21hcms=", noHostResolve.done());
  EXPECT_EQ(noHostResolve.value(), std::nullopt);

  struct Row {
    ChannelReply reply;
    std::optional<ResolvedBookmark> expected;
  };
  // Only a real boolean true marks a bookmark stale; "yes" or a missing member counts as false. An
  // empty path, a path that is not text, an answer that is not a map and a host error all give no
  // result instead of a failure.
  std::vector<Row> rows = {
      {ChannelReply::answer(Json::object({{"path", "/v"}, {"stale", true}})), ResolvedBookmark{"/v", true}},
      {ChannelReply::answer(Json::object({{"path", "/v"}, {"stale", "yes"}})), ResolvedBookmark{"/v", false}},
      {ChannelReply::answer(Json::object({{"path", "/v"}})), ResolvedBookmark{"/v", false}},
      {ChannelReply::answer(Json::object({{"path", ""}, {"stale", true}})), std::nullopt},
      {ChannelReply::answer(Json::object({{"path", 5}})), std::nullopt},
      {ChannelReply::answer("/v"), std::nullopt},
      {ChannelReply::error("stale", "Bookmark broken"), std::nullopt},
  };
  for (const auto& row : rows) {
    // The handler refers to the row without copying it, which holds because it is called within
    // this pass and replaced in the next.
    answerFolders([&](const MethodCall&) { return row.reply; });
    Captured<std::optional<ResolvedBookmark>> resolved;
    platform.resolveBookmarkDetails("Ym9va21hcms=", resolved.done());
    EXPECT_EQ(resolved.value(), row.expected);
  }
  // One handler serves both directions: making a bookmark gets text back, and resolving one gets a
  // map, from which resolveBookmark passes on just the path.
  answerFolders([](const MethodCall& call) {
    return call.method == "bookmark" ? ChannelReply::answer("Ym9va21hcms=")
                                     : ChannelReply::answer(Json::object({{"path", "/v"}}));
  });
  Captured<std::optional<std::string>> made, path;
  platform.bookmark("/v", made.done());
  platform.resolveBookmark("Ym9va21hcms=", path.done());
  EXPECT_EQ(made.value(), std::optional<std::string>("Ym9va21hcms="));
  EXPECT_EQ(path.value(), std::optional<std::string>("/v"));
}

TEST_F(PlatformTest, OpenWithSystemPassesOnlyAnAbsoluteFileUrl) {
  Captured<bool> opened;
  platform.openWithSystem("/home/u/Notes -x.pdf", opened.done());
  EXPECT_TRUE(opened.value());
  ASSERT_EQ(programs->started.size(), 1u);
  EXPECT_EQ(programs->started[0].program, "/usr/bin/xdg-open");
  EXPECT_EQ(programs->started[0].arguments, std::vector<std::string>{"file:///home/u/Notes%20-x.pdf"});

  // None of these starts with a slash, so each is refused before a program is started, and the
  // count of started programs stays at 1. Otherwise "--help" could be taken for an option.
  for (const char* unsafe : {"--help", "-e", "notes.pdf", ""}) {
    Captured<bool> refused;
    platform.openWithSystem(unsafe, refused.done());
    EXPECT_FALSE(refused.value()) << unsafe;
  }
  EXPECT_EQ(programs->started.size(), 1u);

  // The first program runs but ends with status 4, and the second cannot be started at all. Both
  // come back as false, not as an exception.
  programs->statuses = {4, -1};
  Captured<bool> failed, unstartable;
  platform.openWithSystem("/a", failed.done());
  platform.openWithSystem("/a", unstartable.done());
  EXPECT_FALSE(failed.value());
  EXPECT_FALSE(unstartable.value());
}

TEST_F(PlatformTest, RevealUsesTheHostElseTheFileManagerElseTheFolder) {
  Captured<Nothing> shown;
  platform.reveal("/home/u/a b.md", shown.done());
  EXPECT_TRUE(shown.outcome->ok());
  ASSERT_EQ(programs->started.size(), 1u);
  EXPECT_EQ(programs->started[0].program, "/usr/bin/gdbus");
  // The file manager call takes a list written as text, so the URL stands between single quotes
  // inside brackets. That is why fileUrl has to encode a quote in a path.
  EXPECT_EQ(programs->started[0].arguments[8], "['file:///home/u/a%20b.md']");

  programs->started.clear();
  // Only the file manager call gets status 1. The list is then empty, so the fallback that opens
  // the parent folder gets 0.
  programs->statuses = {1};
  platform.reveal("/home/u/a b.md");
  ASSERT_EQ(programs->started.size(), 2u);
  EXPECT_EQ(programs->started[1].program, "/usr/bin/xdg-open");
  EXPECT_EQ(programs->started[1].arguments, std::vector<std::string>{"file:///home/u"});

  Captured<Nothing> relative;
  platform.reveal("a.md", relative.done());
  EXPECT_THROW(relative.value(), ArgumentError);

  programs->started.clear();
  // Once a host answers, no program is started, and the host receives the bare path, not a file
  // URL.
  answerFolders([](const MethodCall&) { return ChannelReply::answer(); });
  platform.reveal("/home/u/a.md");
  EXPECT_TRUE(programs->started.empty());
  EXPECT_EQ(calls.back().argument, Json("/home/u/a.md"));
  answerFolders([](const MethodCall&) { return ChannelReply::error("gone", "No such file"); });
  Captured<Nothing> refused;
  platform.reveal("/home/u/a.md", refused.done());
  EXPECT_THROW(refused.value(), HostCallError);
}

TEST_F(PlatformTest, ShareFiles) {
  Captured<bool> none;
  // The host would say yes here, so the false result and the empty call list show that an empty
  // list of files is settled without asking it.
  answerFolders([](const MethodCall&) { return ChannelReply::answer(true); });
  platform.shareFiles({}, {}, std::nullopt, none.done());
  EXPECT_FALSE(none.value());
  EXPECT_TRUE(calls.empty());

  Captured<bool> shared;
  platform.shareFiles({"/a", "/b"}, {1, 2, 30, 40}, std::string("Notiz"), shared.done());
  EXPECT_TRUE(shared.value());
  // Comparing the dumped text fixes the order of the members as well as their values: the four
  // numbers 1, 2, 30 and 40 become x, y, width and height.
  EXPECT_EQ(calls[0].argument.dump(),
            R"({"paths":["/a","/b"],"title":"Notiz","x":1,"y":2,"width":30,"height":40})");
  // The dump prints 30 with no fraction, so the text above cannot tell a real number from an
  // integer.
  EXPECT_TRUE(calls[0].argument["width"].isDouble());  // reals, as the host reads them
  Captured<bool> untitled;
  platform.shareFiles({"/a"}, {}, std::nullopt, untitled.done());
  // A missing title is left out of the map, not sent as null.
  EXPECT_FALSE(calls[1].argument.find("title"));

  // Anything but a plain true counts as not shared: an empty answer, the text "yes" and an error
  // alike.
  for (auto reply : {ChannelReply::answer(), ChannelReply::answer("yes"), ChannelReply::error("x", "y")}) {
    answerFolders([&](const MethodCall&) { return reply; });
    Captured<bool> result;
    platform.shareFiles({"/a"}, {}, std::nullopt, result.done());
    EXPECT_FALSE(result.value());
  }
  // An empty handler takes the host off the channel again, so the next call finds nobody
  // listening.
  host->setHostHandler(channels::kFolders, {});
  Captured<bool> noHost;
  platform.shareFiles({"/a"}, {}, std::nullopt, noHost.done());
  EXPECT_FALSE(noHost.value());
}

TEST_F(PlatformTest, NoPlaceholdersOnThisPlatform) {
  Captured<std::optional<std::set<std::string>>> found;
  platform.placeholdersIn("/v", found.done());
  // The result must be present and empty, which is different from having no result.
  ASSERT_TRUE(found.value());
  EXPECT_TRUE(found.value()->empty());
  EXPECT_TRUE(programs->started.empty());
}

// --- Rich clipboard ------------------------------------------------------------

class FakePlainClipboard : public PlainTextClipboard {
 public:
  // Stays empty until something is written, so a test can tell an untouched clipboard from one
  // holding empty text.
  std::optional<std::string> text;
  std::optional<std::string> readText() override { return text; }
  void writeText(const std::string& value) override { text = value; }
};

class RichClipboardTest : public ::testing::Test {
 protected:
  std::shared_ptr<InProcessHost> host = std::make_shared<InProcessHost>();
  std::shared_ptr<FakePlainClipboard> plain = std::make_shared<FakePlainClipboard>();
  PlatformRichClipboard clipboard{plain, host};

  // A failed read is thrown again by value(), which lets callers wrap this helper in EXPECT_THROW.
  RichClipboardData readWith(ChannelReply reply) {
    host->setHostHandler(channels::kClipboard, [reply](const MethodCall&, Answer answer) { answer(reply); });
    Captured<RichClipboardData> read;
    clipboard.read(read.done());
    return read.value();
  }
};

TEST_F(RichClipboardTest, ReadsEveryRepresentation) {
  // The number 3 among the files is skipped and its neighbours are kept. The later cases show that
  // a files member that is not a list reads as empty, while an html member of the wrong type is a
  // TypeError.
  Json answer = Json::object({{"structured", "{\"formatId\":\"vardle/clipboard\"}"},
                              {"html", "<b>x</b>"},
                              {"text", "x"},
                              {"files", Json::array({"/a", 3, "/b"})},
                              {"temporaryFiles", Json::array({"/tmp/p.png"})}});
  RichClipboardData expected{std::string("{\"formatId\":\"vardle/clipboard\"}"),
                             std::string("<b>x</b>"),
                             std::string("x"),
                             {"/a", "/b"},
                             {"/tmp/p.png"}};
  EXPECT_EQ(readWith(ChannelReply::answer(answer)), expected);
  EXPECT_EQ(readWith(ChannelReply::answer()), RichClipboardData{});
  EXPECT_EQ(readWith(ChannelReply::answer(Json::object({{"files", "/a"}}))), RichClipboardData{});
  EXPECT_THROW(readWith(ChannelReply::answer(Json::object({{"html", 3}}))), TypeError);
  EXPECT_THROW(readWith(ChannelReply::error("busy", "Pasteboard busy")), HostCallError);
}

TEST_F(RichClipboardTest, WithoutTheHostOnlyPlainTextTravels) {
  plain->text = "plain";
  Captured<RichClipboardData> read;
  clipboard.read(read.done());
  EXPECT_EQ(read.value(), (RichClipboardData{std::nullopt, std::nullopt, std::string("plain"), {}, {}}));

  clipboard.write({std::string("{}"), std::string("<i>new</i>"), std::string("new"), {}, {}});
  EXPECT_EQ(plain->text, std::optional<std::string>("new"));
  // With no plain text to offer, the write leaves the clipboard alone, so "new" from the write
  // before is still there.
  clipboard.write({std::string("{}"), std::nullopt, std::nullopt, {}, {}});
  EXPECT_EQ(plain->text, std::optional<std::string>("new"));
}

TEST_F(RichClipboardTest, WritesTheThreeTextsToTheHost) {
  std::vector<Json> written;
  host->setHostHandler(channels::kClipboard, [&](const MethodCall& call, Answer answer) {
    written.push_back(call.argument);
    answer(ChannelReply::answer());
  });
  // Files are not sent, a missing text travels as null, and the plain clipboard stays untouched
  // because the host took the write.
  clipboard.write({std::nullopt, std::string("<p>a</p>"), std::string("a"), {"/ignored"}, {}});
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].dump(), R"({"structured":null,"html":"<p>a</p>","text":"a"})");
  EXPECT_EQ(plain->text, std::nullopt);
}

// --- Real programs -------------------------------------------------------------

TEST(PosixProcessRunner, WritesTheInputWhileReadingTheOutput) {
  // One MiB is far more than a pipe usually holds. The program stops reading once its own output
  // pipe is full, so a runner that wrote all the input before reading any output would hang. The
  // "end" added below shows that the last bytes arrive too.
  std::string input(1 << 20, 'i');
  input += "end";
  ProcessCommand command{"/bin/cat", {}};
  command.standardInput = input;
  const ProcessResult result = PosixProcessRunner::runAndWait(command);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, input);
  EXPECT_FALSE(result.stoppedAtLimit);
}

// The program exits without reading, and writing to a pipe with no reader raises SIGPIPE, which by
// default ends the writing process. Four MiB cannot slip unnoticed into the pipe's buffer before
// that happens.
TEST(PosixProcessRunner, ProgramThatLeavesItsInputUnreadDoesNotEndTheCaller) {
  ProcessCommand command{"/bin/true", {}};
  command.standardInput = std::string(4 << 20, 'i');
  EXPECT_EQ(PosixProcessRunner::runAndWait(command).exitStatus, 0);
}

TEST(PosixProcessRunner, KillsAProgramPastItsTimeOrOutputLimit) {
  ProcessCommand slow{"/bin/sleep", {"30"}};
  slow.limits.time = std::chrono::milliseconds(100);
  const ProcessResult stopped = PosixProcessRunner::runAndWait(slow);
  EXPECT_TRUE(stopped.stoppedAtLimit);
  // A program ended by a signal reports 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(stopped.exitStatus, 128 + SIGKILL);

  // One that closes its output first and then goes on.
  ProcessCommand quiet{"/bin/sh", {"-c", "exec >&-; exec sleep 30"}};
  // The end of the output comes long before the end of the program here, so the time limit must
  // also hold while the runner waits for the exit.
  quiet.limits.time = std::chrono::milliseconds(100);
  EXPECT_TRUE(PosixProcessRunner::runAndWait(quiet).stoppedAtLimit);

  ProcessCommand chatty{"/usr/bin/yes", {}};
  chatty.limits.outputBytes = 100'000;
  const ProcessResult cut = PosixProcessRunner::runAndWait(chatty);
  EXPECT_TRUE(cut.stoppedAtLimit);
  // The output may overshoot its limit by at most 65,536 bytes, so up to 165,536 bytes are
  // accepted.
  EXPECT_LE(cut.standardOutput.size(), 100'000u + 65'536u);
}

TEST(PosixProcessRunner, SetsTheAddressSpaceLimitBeforeTheInputArrives) {
  // The shell waits for a line of input before it prints its limit. If the input arrived before
  // the limit was set, the old value could be printed.
  ProcessCommand command{"/bin/sh", {"-c", "read line; ulimit -v"}};
  command.standardInput = "go\n";
  command.limits.addressSpaceBytes = 512ull << 20;
  // The shell reports the limit in units of 1024 bytes: 512 MiB is 536,870,912 bytes, which makes
  // 524,288.
  EXPECT_EQ(PosixProcessRunner::runAndWait(command).standardOutput, "524288\n");
}

TEST(PosixProcessRunner, PassesArgumentsVerbatimWithoutAShell) {
  // printf repeats its format for each remaining argument, so the bars in the output show where
  // every argument ends. A shell would have replaced $(echo hi) and removed the quotes.
  ProcessResult result = PosixProcessRunner::runAndWait(
      {"/usr/bin/printf", {"%s|", "a b", "$(echo hi);", "--help", "'quoted'"}});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "a b|$(echo hi);|--help|'quoted'|");
  EXPECT_EQ(PosixProcessRunner::runAndWait({"/bin/false", {}}).exitStatus, 1);
  EXPECT_THROW(PosixProcessRunner::runAndWait({"/nonexistent/program", {}}), ProcessStartError);
  // A bare name is refused as an argument error instead of being looked up in the search path,
  // unlike an absolute path that does not exist, which fails when started.
  EXPECT_THROW(PosixProcessRunner::runAndWait({"printf", {"x"}}), ArgumentError);
}

TEST(PosixProcessRunner, CompletesThroughTheDelivery) {
  // The promises and the counter are declared outside the block because completions may still use
  // them while the runner is being destroyed.
  std::promise<ProcessResult> first, second;
  int deliveries = 0;
  {
    // The runner hands each completion to this function instead of calling it directly, so the
    // count shows that none went round it.
    PosixProcessRunner runner([&](std::function<void()> completion) {
      ++deliveries;
      completion();
    });
    runner.run({"/usr/bin/printf", {"one"}},
               [&](Outcome<ProcessResult> outcome) { first.set_value(outcome.get()); });
    EXPECT_EQ(first.get_future().get().standardOutput, "one");
    runner.run({"/nonexistent/program", {}}, [&](Outcome<ProcessResult> outcome) {
      try {
        outcome.get();
      } catch (...) {
        // Carries the failure out of the completion, so that the test body can check its type
        // after the block.
        second.set_exception(std::current_exception());
      }
    });
  }  // the destructor waits for the program
  EXPECT_THROW(second.get_future().get(), ProcessStartError);
  // The program that could not start is delivered the same way as the one that ran, which makes
  // two.
  EXPECT_EQ(deliveries, 2);
}

}  // namespace
}  // namespace vardle::bridge
