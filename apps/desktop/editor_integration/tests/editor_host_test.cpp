/*
 * Checks how an EditorHost turns a window's sources and services into the delegates that editors
 * call. HostRig plays the window: its lambdas write each request to `log`, `reads` or `errors`,
 * together with the session or editor it was meant for. A test builds a host from the rig, fetches
 * the main or the second delegate, fires its callbacks and compares what was recorded. The lambdas
 * point back into the rig, so the rig has to be declared before the host and outlive it.
 */
#include "desktop_editor_integration/editor_host.h"

#include <gtest/gtest.h>

#include "desktop_documents/document_editor.h"
#include "vardle_editor_core/errors.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::editor_integration {
namespace {

namespace ed = vardle::editor;
using vardle::Json;

// 64 lower-case characters, the form of hash the image loader accepts; the asset cases below vary
// its length and case.
const std::string kHash(64, 'a');

// Makes a session with one paragraph named after it, so "own" holds the block "own-p". The session
// and its editor are built from the same state, which is why a name read from the editor's source
// and one read from the session agree in the log.
state::DocumentSessionPtr sessionOf(const std::string& id) {
  const Json state =
      vardle::testkit::smallDocument(id, {id + "-p"}, {vardle::testkit::paragraphBlock(id + "-p", "x")});
  return std::make_shared<state::DocumentSession>(state, std::nullopt, "Notiz",
                                                  std::make_shared<documents::DocumentEditor>(state), "h",
                                                  vardle::worker::systemClock()->wallNow());
}

ed::Block paragraph(const std::string& id) { return ed::Block(id, "paragraph"); }

// A window as the host sees it: a main session, every service recording what
// it was asked with.
struct HostRig {
  state::DocumentSessionPtr main = sessionOf("main");
  // Resetting this models a window without an open vault; the host asks for it through a callback,
  // so a change takes effect on delegates already handed out.
  std::optional<std::string> root = std::string("/vault");
  std::vector<std::string> log;
  // Vault root, hash and length of each image read that got past the host's checks.
  std::vector<std::tuple<std::string, std::string, std::int64_t>> reads;
  std::vector<std::string> errors;

  // Names the session an action would land on; "none" shows that the acting session no longer
  // resolves, which keeps that case apart from a fallback to "main".
  std::string whoIs(const home::ActingSession& acting) {
    const state::DocumentSessionPtr session = resolve(acting);
    return session ? session->id() : "none";
  }
  // The session set is rebuilt for each call and holds only `main`. A second view's session is not
  // in it, so an "own" in the log comes from the acting session itself and not from a lookup here.
  state::DocumentSessionPtr resolve(const home::ActingSession& acting) {
    return acting.resolve(state::DocumentSessions({{"main", main}}, std::string("main"), std::nullopt));
  }
  std::string editorName(documents::DocumentEditor& editor) { return editor.source()["id"].asString(); }

  // The lambdas capture `this`, so they must not be called after the rig is gone. Fields not set
  // here, such as `describe`, stay at their defaults, and a test may fill them before it builds
  // the host.
  EditorHostSources sources() {
    EditorHostSources s;
    s.resolve = [this](const home::ActingSession& acting) { return resolve(acting); };
    s.vaultRoot = [this] { return root; };
    s.error = [this](const std::string& text) { errors.push_back(text); };
    s.openReference = [this](const std::string& id) { log.push_back("open " + id + " in main"); };
    s.openWebLink = [this](const std::string& address) { log.push_back("web " + address); };
    s.taskField = [this](const home::ActingSession& acting, const std::string& blockId, ed::TaskField field) {
      log.push_back(std::string("task ") + ed::taskFieldName(field) + " " + blockId + " on " + whoIs(acting));
    };
    s.readImage = [this](const std::string& r, const std::string& hash, std::int64_t length, ImageDone done) {
      reads.emplace_back(r, hash, length);
      // Answers before returning, so the tests can check the result straight after loadImage()
      // without running an event loop.
      done(QByteArray("png"));
    };
    return s;
  }
  EditorServices services() {
    EditorServices s;
    s.chooseCodeLanguage = [this](const home::ActingSession& acting, const std::string& blockId,
                                  const std::optional<std::string>& detected) {
      log.push_back("language " + blockId + " " + detected.value_or("-") + " on " + whoIs(acting));
    };
    s.richCopy = [this](documents::DocumentEditor& editor, bool cut) {
      log.push_back(std::string(cut ? "cut " : "copy ") + editorName(editor));
    };
    s.richPaste = [this](documents::DocumentEditor& editor) { log.push_back("paste " + editorName(editor)); };
    s.blockAccessory = [this](const home::ActingSession& acting, QWidget*,
                              const ed::Block& block) -> QWidget* {
      log.push_back("accessory " + block.id() + " on " + whoIs(acting));
      // No widget is built; the test only needs to know which block and session were asked for.
      return nullptr;
    };
    s.taskAccessory = [this](const home::ActingSession& acting, QWidget*,
                             const ed::Block& block) -> QWidget* {
      log.push_back("task accessory " + block.id() + " on " + whoIs(acting));
      return nullptr;
    };
    s.showTermHover = [this](QPointF, const Json&) { log.push_back("term card"); };
    s.showPersonHover = [this](QPointF, const Json&) { log.push_back("person card"); };
    s.hideHover = [this] { log.push_back("hide card"); };
    return s;
  }
  // Hands over the entries and leaves the log empty, so a later check in the same test sees only
  // what happened since.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

TEST(EditorHost, TheMainDelegateIsBuiltOnceAndTheSecondIsKeyedByItsSession) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  const ed::EditorDelegate* first = &host.editorDelegate();
  // Comparing addresses shows that the same object is returned, not an equal copy.
  EXPECT_EQ(&host.editorDelegate(), first);
  EXPECT_EQ(host.delegateBuilds(), 1);

  const state::DocumentSessionPtr a = sessionOf("a");
  const state::DocumentSessionPtr b = sessionOf("b");
  host.secondDelegate(a);
  host.secondDelegate(a);
  // One build for the main delegate and one for `a`; the repeated call for `a` adds none.
  EXPECT_EQ(host.delegateBuilds(), 2);
  // Only the latest second session is remembered: `b` replaces `a` (3 builds), and returning to
  // `a` builds again (4).
  host.secondDelegate(b);
  host.secondDelegate(a);  // another session in between: built anew
  EXPECT_EQ(host.delegateBuilds(), 4);
  // Without a session the call yields the main delegate.
  EXPECT_EQ(&host.secondDelegate(nullptr), first);
}

TEST(EditorHost, ASessionAtAFreedSessionsAddressIsANewSession) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  // Both sessions live in one piece of storage, one after the other.
  void* storage = ::operator new(sizeof(state::DocumentSession));
  // Constructs a session in the shared storage. The deleter runs only the destructor, because the
  // memory is released once at the end of the test and not by each pointer.
  const auto placed = [storage](const std::string& id) {
    const Json state =
        vardle::testkit::smallDocument(id, {id + "-p"}, {vardle::testkit::paragraphBlock(id + "-p", "x")});
    auto* session = new (storage) state::DocumentSession(state, std::nullopt, "Notiz",
                                                         std::make_shared<documents::DocumentEditor>(state),
                                                         "h", vardle::worker::systemClock()->wallNow());
    return state::DocumentSessionPtr(session, [](state::DocumentSession* s) { s->~DocumentSession(); });
  };
  state::DocumentSessionPtr first = placed("first");
  host.secondDelegate(first);
  // This has to drop the last owner, since the next session is constructed in the same bytes. A
  // host that kept a strong reference would leave the old object alive there.
  first.reset();
  state::DocumentSessionPtr second = placed("second");
  host.secondDelegate(second);
  // Both sessions had the same address, so a key made of the bare pointer would have found the
  // first delegate again and stopped at 2. The main delegate counts although editorDelegate() is
  // not called here: secondDelegate() brings it about.
  EXPECT_EQ(host.delegateBuilds(), 3);  // main, first, second
  // The destructor needs the storage, so the session must end before the memory is released.
  second.reset();
  ::operator delete(storage);
}

TEST(EditorHost, TheSecondViewActsOnItsOwnSessionAndOpensReferencesInTheMainView) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  const state::DocumentSessionPtr own = sessionOf("own");
  // Taken as a copy, because secondDelegate() returns a reference to an object the host manages.
  const ed::EditorDelegate second = host.secondDelegate(own);
  second.openReference("target", "document");
  second.chooseCodeLanguage(ed::Block("c", "code"), std::string("cpp"), {});
  second.onTaskField("t", ed::TaskField::due, {});
  second.onCopy(false);
  second.onCopy(true);
  second.onPaste();
  second.blockAccessory(nullptr, paragraph("img"));
  // The second view reaches the task accessory service through `taskControls` and leaves
  // `taskAccessory` empty; the main view does the reverse. Both end in the same kind of log entry.
  second.taskControls(nullptr, paragraph("t"));
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"open target in main", "language c cpp on own",
                                                  "task due t on own", "copy own", "cut own", "paste own",
                                                  "accessory img on own", "task accessory t on own"}));
  // What the second view leaves out.
  EXPECT_FALSE(second.openWebCard);
  EXPECT_FALSE(second.inlineDecorations);
  EXPECT_FALSE(second.onDecorationTap);
  EXPECT_FALSE(second.taskAccessory);
  EXPECT_FALSE(second.onDecorationHover);

  const ed::EditorDelegate& main = host.editorDelegate();
  main.onCopy(false);
  main.onTaskField("t", ed::TaskField::status, {});
  main.taskAccessory(nullptr, paragraph("t"));
  EXPECT_FALSE(main.taskControls);
  EXPECT_EQ(rig.take(),
            (std::vector<std::string>{"copy main", "task status t on main", "task accessory t on main"}));
}

TEST(EditorHost, ADisposedSecondSessionNeverFallsBackToTheMainSession) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  const state::DocumentSessionPtr own = sessionOf("own");
  const ed::EditorDelegate second = host.secondDelegate(own);
  // After this the acting session resolves to null. Copy and paste need an editor and so record
  // nothing, while the task field request is still passed on with its acting session, and the
  // window finds "none" for it.
  own->dispose();
  second.onCopy(false);
  second.onPaste();
  second.onTaskField("t", ed::TaskField::due, {});
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"task due t on none"}));
}

TEST(EditorHost, WithoutServicesTheEditorKeepsItsPlainBehaviour) {
  HostRig rig;
  EditorHost host(rig.sources(), EditorServices{});
  const ed::EditorDelegate& main = host.editorDelegate();
  // An unset service leaves its callback empty, so the editor can test for it. The three callbacks
  // checked last rest on the sources, which are still supplied here.
  EXPECT_FALSE(main.onCopy);
  EXPECT_FALSE(main.onPaste);
  EXPECT_FALSE(main.embedDisplay);
  EXPECT_FALSE(main.taskAccessory);
  EXPECT_FALSE(main.blockAccessory);
  EXPECT_FALSE(main.chooseCodeLanguage);
  EXPECT_FALSE(main.onDecorationHover);
  EXPECT_TRUE(main.loadImage);
  EXPECT_TRUE(main.openReference);
  EXPECT_TRUE(main.onTaskError);
}

TEST(EditorHost, WebLinksReachTheSystemOnlyOnceNormalised) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  const ed::EditorDelegate& main = host.editorDelegate();
  // None of these may leave a log entry: a script address, a file address, an empty text and an
  // address with a raw space.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "", "https://example.org/a b"})
    main.openWebLink(url);
  for (const char* url : {"example.org/x", "https://a.example/c", "mailto:ada@example.org",
                          "ftp://example.org", "http://no spaces.org"})
    main.openWebLink(url);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"web https://example.org/x", "web https://a.example/c",
                                                  "web mailto:ada@example.org"}));
}

TEST(EditorHost, TaskErrorsGoToTheStatusLineDescribedByTheWindow) {
  HostRig rig;
  EditorHostSources sources = rig.sources();
  // Stands in for the window's wording of errors. It rethrows to learn the concrete type, so it
  // needs the exception_ptr and could not work from a message alone.
  sources.describe = [](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ed::StaleUndoError&) {
      return std::string("Das Dokument wurde inzwischen anders geändert.");
    } catch (...) {
      return std::string("anders");
    }
  };
  EditorHost host(std::move(sources), rig.services());
  // The editor reports while it handles the failure.
  try {
    throw ed::StaleUndoError(std::make_exception_ptr(std::runtime_error("moved")));
  } catch (const std::exception& error) {
    // Called inside the handler, where the exception in flight is still available with its full
    // type; the parameter is only a std::exception reference.
    host.editorDelegate().onTaskError(error);
  }
  // With no exception being handled there is nothing to describe, so the text comes from what()
  // and not from `describe`, which would have given "anders".
  host.editorDelegate().onTaskError(std::runtime_error("outside a handler"));
  EXPECT_EQ(rig.errors,
            (std::vector<std::string>{
                "Aufgabe konnte nicht geändert werden: Das Dokument wurde inzwischen anders geändert.",
                "Aufgabe konnte nicht geändert werden: outside a handler"}));
}

TEST(EditorHost, HoverShowsTheTermOrPersonCardAndHidesOtherwise) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  const ed::EditorDelegate& main = host.editorDelegate();
  const ed::Block block = paragraph("p");
  // The shape of `data` picks the card: an array means a term, an object with "personId" a person.
  // A decoration without data, or no decoration at all, hides the card.
  ed::InlineDecoration term{
      .range = {}, .style = {}, .semanticsLabel = {}, .data = Json::array({Json("hit")})};
  ed::InlineDecoration person{
      .range = {}, .style = {}, .semanticsLabel = {}, .data = Json::object({{"personId", "x"}})};
  ed::InlineDecoration plain;
  main.onDecorationHover(&block, &term, {});
  main.onDecorationHover(&block, &person, {});
  main.onDecorationHover(&block, &plain, {});
  main.onDecorationHover(nullptr, nullptr, {});
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"term card", "person card", "hide card", "hide card"}));
}

// One asset map and whether the loader hands it to the verified read.
struct AssetCase {
  const char* name;
  Json asset;
  bool read;
};

TEST(EditorHost, TheImageLoaderComposesNoPathFromABadAssetMap) {
  // The size limit is inclusive, so kLargestEditorImage passes and one byte more does not. The
  // climbing hash is 3 + 61 = 64 characters long, so a check of the length alone would let it
  // through; the characters have to be checked too.
  const AssetCase cases[] = {
      {"a sound asset", Json::object({{"hash", kHash}, {"length", 10}}), true},
      {"exactly 8 MiB", Json::object({{"hash", kHash}, {"length", kLargestEditorImage}}), true},
      {"over 8 MiB", Json::object({{"hash", kHash}, {"length", kLargestEditorImage + 1}}), false},
      {"a huge length", Json::object({{"hash", kHash}, {"length", std::int64_t{1} << 62}}), false},
      {"a negative length", Json::object({{"hash", kHash}, {"length", -1}}), false},
      {"a missing length", Json::object({{"hash", kHash}}), false},
      {"a text length", Json::object({{"hash", kHash}, {"length", "10"}}), false},
      {"a real length", Json::object({{"hash", kHash}, {"length", 1.5}}), false},
      {"an upper-case hash", Json::object({{"hash", std::string(64, 'A')}, {"length", 1}}), false},
      {"a short hash", Json::object({{"hash", std::string(63, 'a')}, {"length", 1}}), false},
      {"a climbing hash", Json::object({{"hash", "../" + std::string(61, 'a')}, {"length", 1}}), false},
      {"no hash", Json::object({{"length", 1}}), false},
      {"not a map", Json::array(), false},
  };
  for (const AssetCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    EditorHost host(rig.sources(), rig.services());
    std::vector<std::optional<QByteArray>> answers;
    host.editorDelegate().loadImage(c.asset,
                                    [&](std::optional<QByteArray> bytes) { answers.push_back(bytes); });
    // A refused asset still gets exactly one answer, an empty one, so the caller is not left
    // waiting. ASSERT guards the index below.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(rig.reads.size(), c.read ? 1u : 0u);
    EXPECT_EQ(answers[0].has_value(), c.read);
  }
}

TEST(EditorHost, TheImageLoaderNeedsAVaultAndIsSharedByBothViews) {
  HostRig rig;
  EditorHost host(rig.sources(), rig.services());
  const ed::EditorDelegate second = host.secondDelegate(sessionOf("own"));
  int answered = 0;
  second.loadImage(Json::object({{"hash", kHash}, {"length", 3}}), [&](std::optional<QByteArray> bytes) {
    ++answered;
    EXPECT_EQ(bytes, QByteArray("png"));
  });
  ASSERT_EQ(rig.reads.size(), 1u);
  EXPECT_EQ(std::get<0>(rig.reads[0]), "/vault");
  // The delegate stays the same; only the root behind it goes away. The next load answers empty
  // and does not reach the read, so `reads` keeps its single entry.
  rig.root.reset();
  second.loadImage(Json::object({{"hash", kHash}, {"length", 3}}), [&](std::optional<QByteArray> bytes) {
    ++answered;
    EXPECT_FALSE(bytes);
  });
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(rig.reads.size(), 1u);
}

}  // namespace
}  // namespace qavro::editor_integration
