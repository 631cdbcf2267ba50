/*
 * Follows a quick capture from the channel call to the task in the inbox. A preview answers with a
 * token, the JSON text of vault, kind, title and date, and a submit stores only while the same
 * text still gives that token. The first fixture puts recording hooks behind the channel. The
 * second runs the inbox store over a real vault, with flags that make single hooks fail and a list
 * of events that shows their order. The last test joins channel and store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"
#include "desktop_state/commit_landing.h"
#include "desktop_tasks/captured_task.h"
#include "desktop_tasks/quick_capture.h"
#include "vardle_domain/iso8601.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::tasks {
namespace {

using namespace std::chrono;
using vardle::Json;

// The parse result is used unchecked, so `utc` has to be a readable instant, as the literals here
// are.
vardle::worker::Instant captureInstant(const char* utc) { return *vardle::iso8601::readLenientInstant(utc); }

// The channel's side of quick capture with stores that record what they
// were asked to keep.
struct CaptureChannelFixture {
  // Wednesday, 11:00 in Berlin, so "morgen" is 6 March. It has to be declared above `capture`,
  // which takes the clock while it is being built.
  std::shared_ptr<vardle::worker::ManualClock> clock =
      std::make_shared<vardle::worker::ManualClock>(captureInstant("2025-03-05T10:00:00Z"));
  // The hooks read this and the fields below through `this` at each call, so a test can change
  // them between two calls. For the same reason the fixture must not be copied or moved.
  bool writable = true;
  std::optional<std::string> vaultId = "vault-1";
  std::string zone = "Europe/Berlin";
  bool english = false;
  // One line for each store call, written before the answer is given, so failed attempts are
  // listed too.
  std::vector<std::string> stored;
  // Left empty, each store call succeeds.
  std::optional<device::AsyncResult<bool>> storeAnswer;
  QuickCapture capture{QuickCaptureHooks{
      .writable = [this] { return writable; },
      .vaultId = [this] { return vaultId; },
      .workspaceZone = [this] { return zone; },
      .english = [this] { return english; },
      .clock = clock,
      .persistTask =
          [this](std::string title, Json when, bool showInTaskView) {
            stored.push_back("task " + title + " " + when.dump() + (showInTaskView ? " shown" : ""));
            return storeAnswer.value_or(device::AsyncResult<bool>::completed(true));
          },
      .createDocument =
          [this](bool meeting, std::string title, Json when) {
            stored.push_back(std::string(meeting ? "meeting " : "note ") + title + " " + when.dump());
            return storeAnswer.value_or(device::AsyncResult<bool>::completed(true));
          },
  }};

  // The reply as JSON text (keys in their order), or "not implemented".
  std::string call(const std::string& method, const Json& argument) {
    // No reply at all means the call is outside the protocol. That is different from a reply with
    // "ok" false.
    const auto reply = capture.handleCall(method, argument);
    if (!reply) return "not implemented";
    // The hooks answer at once, so a reply still pending here would be an error of its own.
    EXPECT_TRUE(reply->ready());
    return reply->get().dump();
  }
  // For known kinds with text only, since the reply is used unchecked. Tests of other calls go
  // through call() or handleCall.
  Json preview(const std::string& kind, const std::string& text) {
    return capture.handleCall("preview", Json::object({{"kind", Json(kind)}, {"text", Json(text)}}))->get();
  }
  // A null `token` stands for a submit without a preview.
  Json submit(const std::string& kind, const std::string& text, const Json& token) {
    return capture
        .handleCall("submit",
                    Json::object({{"kind", Json(kind)}, {"text", Json(text)}, {"confirmation", token}}))
        ->get();
  }
};

TEST(QuickCaptureChannel, RepliesHaveTheirKeysInOrder) {
  CaptureChannelFixture f;
  // 14:00 in Berlin is 13:00 UTC in March before the clock change. The order of keys matters
  // because the token is compared as text.
  const std::string when = R"({"timeZone":"Europe/Berlin","kind":"instant","at":"2025-03-06T13:00:00.000Z"})";
  const std::string token = R"(["vault-1","task","Angebot prüfen",)" + when + "]";
  EXPECT_EQ(f.call("preview",
                   Json::object({{"kind", Json("task")}, {"text", Json("Angebot prüfen morgen um 14 Uhr")}})),
            Json::object({{"ok", Json(true)},
                          {"confirmation", Json(token)},
                          {"message", Json("Angebot prüfen · 2025-03-06 14:00 · Europe/Berlin")}})
                .dump());
  // An appointment is "timed" with a start and an open end, where a task has a single instant.
  // 15:00 on Friday in Berlin is 14:00 UTC.
  const std::string meeting =
      R"({"timeZone":"Europe/Berlin","kind":"timed","startsAt":"2025-03-07T14:00:00.000Z","endsAt":null})";
  EXPECT_EQ(f.preview("appointment", "Projekt besprechen Freitag 15 Uhr")["confirmation"].asString(),
            R"(["vault-1","appointment","Projekt besprechen",)" + meeting + "]");
  // A day without a time is kept as a plain date beside its zone and is not turned into an
  // instant.
  EXPECT_EQ(
      f.preview("task", "Zahnarzt am 3.5.")["confirmation"].asString(),
      R"(["vault-1","task","Zahnarzt",{"timeZone":"Europe/Berlin","kind":"date","date":"2025-05-03"}])");
  EXPECT_EQ(f.preview("task", "Zahnarzt am 3.5.")["message"].asString(),
            "Zahnarzt · 2025-05-03 · Europe/Berlin");
  // Blank text is refused, and the reply has no confirmation that could be submitted.
  EXPECT_EQ(f.call("preview", Json::object({{"kind", Json("task")}, {"text", Json("  ")}})),
            R"({"ok":false,"message":"Bitte einen Titel eingeben."})");
  // Without a vault id the token starts with null, and without a date it ends with null.
  f.vaultId.reset();
  EXPECT_EQ(f.preview("task", "Einkaufen")["confirmation"].asString(), R"([null,"task","Einkaufen",null])");
}

TEST(QuickCaptureChannel, CallsOutsideTheProtocolAreNotImplemented) {
  CaptureChannelFixture f;
  // Each call below breaks one thing about this argument or its method. The same argument is
  // answered further down, so "store" fails by its name alone.
  const Json good = Json::object({{"kind", Json("task")}, {"text", Json("x")}});
  EXPECT_EQ(f.call("store", good), "not implemented");
  EXPECT_EQ(f.call("preview", Json("task x")), "not implemented");
  EXPECT_EQ(f.call("preview", Json::array({Json("task")})), "not implemented");
  EXPECT_EQ(f.call("preview", Json::object({{"kind", Json("reminder")}, {"text", Json("x")}})),
            "not implemented");
  EXPECT_EQ(f.call("preview", Json::object({{"kind", Json("task")}, {"text", Json(3)}})), "not implemented");
  EXPECT_EQ(f.call("preview", Json::object({{"text", Json("x")}})), "not implemented");
  EXPECT_NE(f.call("preview", good), "not implemented");
  // A confirmation that is no text counts as none.
  EXPECT_EQ(
      f.call("submit",
             Json::object({{"kind", Json("task")}, {"text", Json("x")}, {"confirmation", Json(7)}})),
      R"({"ok":false,"confirmation":"[\"vault-1\",\"task\",\"x\",null]","message":"Erfassung hat sich geändert. Bitte erneut prüfen. Aufgabe ohne Fälligkeit"})");
  EXPECT_TRUE(f.stored.empty());
}

TEST(QuickCaptureChannel, SubmitStoresOnlyWhatWasPreviewed) {
  CaptureChannelFixture f;
  const std::string text = "Angebot prüfen morgen um 14 Uhr";
  // The null token matches no capture, so this submit only gives the reply of a changed one.
  const Json first = f.submit("task", text, Json());
  EXPECT_EQ(first["ok"], Json(false));
  EXPECT_TRUE(f.stored.empty()) << "a submit without a token stores nothing";
  const Json preview = f.preview("task", text);
  EXPECT_EQ(first["confirmation"], preview["confirmation"])
      << "the changed reply carries the token to submit";
  const Json stored = f.submit("task", text, preview["confirmation"]);
  EXPECT_EQ(stored.dump(), R"({"ok":true,"message":"Angebot prüfen · 2025-03-06 14:00 · Europe/Berlin"})");
  ASSERT_EQ(f.stored.size(), 1u);
  // The line does not end in " shown": the channel asks for the task to be stored without
  // switching to the task view.
  EXPECT_EQ(
      f.stored.front(),
      R"(task Angebot prüfen {"timeZone":"Europe/Berlin","kind":"instant","at":"2025-03-06T13:00:00.000Z"})");
  // The token of a task does not store a note, nor one of another vault.
  EXPECT_EQ(f.submit("document", text, preview["confirmation"])["ok"], Json(false));
  // Kind and vault id are both part of the token, so the old one no longer matches in either case.
  f.vaultId = "vault-2";
  EXPECT_EQ(f.submit("task", text, preview["confirmation"])["ok"], Json(false));
  EXPECT_EQ(f.stored.size(), 1u);
}

TEST(QuickCaptureChannel, ATokenFromBeforeMidnightIsAnsweredAnew) {
  CaptureChannelFixture f;
  f.clock->setWall(captureInstant("2025-03-05T22:59:00Z"));  // 23:59 in Berlin
  const Json before = f.preview("task", "Anrufen morgen");
  // Still 5 March in Berlin, so "morgen" is the 6th.
  EXPECT_EQ(before["message"].asString(), "Anrufen · 2025-03-06 · Europe/Berlin");
  // 00:01 on 6 March in Berlin but still 5 March in UTC. The new date in the reply shows that
  // "today" is taken in the workspace zone.
  f.clock->setWall(captureInstant("2025-03-05T23:01:00Z"));
  const Json after = f.submit("task", "Anrufen morgen", before["confirmation"]);
  EXPECT_EQ(after["ok"], Json(false));
  EXPECT_EQ(after["message"].asString(),
            "Erfassung hat sich geändert. Bitte erneut prüfen. Anrufen · 2025-03-07 · Europe/Berlin");
  EXPECT_TRUE(f.stored.empty());
  // The refusal brought the new token, so the user can confirm without another preview.
  EXPECT_EQ(f.submit("task", "Anrufen morgen", after["confirmation"])["ok"], Json(true));
}

TEST(QuickCaptureChannel, InterpretationRefusals) {
  CaptureChannelFixture f;
  struct Row {
    std::string kind;
    std::string text;
    std::string message;
  };
  // Too long for a task, but fine as a document, as a row near the end shows.
  const std::string tooLongTask(301, 'x');
  // Not each row is a refusal: kCaptureNoDue is also the message of a task accepted without a
  // date. The 70,000 spaces before one "x" show that length counts before trimming. A zero-width
  // space counts as a title, unlike plain blanks. In Berlin 2:30 does not exist on 30 March 2025,
  // and on 26 October it comes twice, so both are refused, while 3:30 or the bare day is accepted.
  const std::vector<Row> rows = {
      {"task", tooLongTask, kCaptureTooLong},
      {"appointment", std::string(1001, 'x'), kCaptureTooLong},
      {"document", std::string(1001, 'x'), kCaptureTooLong},
      {"task", std::string(70000, ' ') + "x", kCaptureTooLong},
      {"document", std::string(1 << 20, 'x'), kCaptureTooLong},
      {"task", "\u200B\t ", kCaptureNoDue},
      {"task", "morgen", kCaptureNoTitle},
      {"task", "Termin 31.02.", kCaptureBadDate},
      {"task", "Termin 14:00 und 16:00", kCaptureBadDate},
      {"appointment", "Projekt besprechen", kCaptureNeedsWhen},
      {"task", "Einkaufen", kCaptureNoDue},
      {"task", std::string("Ab\0c", 4), kCaptureNoDue},
      {"task", "Release 1.2.3", "Release 1. · 2026-03-02 · Europe/Berlin"},
      {"task", "Sommerzeit 30.3.2025 um 2:30", kCaptureClockChange},
      {"task", "Winterzeit 26.10.2025 um 2:30", kCaptureClockChange},
      {"task", "Sommerzeit 30.3.2025", "Sommerzeit · 2025-03-30 · Europe/Berlin"},
      {"task", "Sommerzeit 30.3.2025 um 3:30", "Sommerzeit · 2025-03-30 03:30 · Europe/Berlin"},
      {"document", tooLongTask, tooLongTask},
      {"document", "  Notiz morgen um 9  ", "Notiz morgen um 9"},
  };
  for (const Row& row : rows) {
    const Json reply = f.preview(row.kind, row.text);
    // Prints only the first 40 bytes, since a row can be a megabyte long.
    EXPECT_EQ(reply["message"].asString(), row.message) << row.kind << " " << row.text.substr(0, 40);
  }
  const Json note = f.preview("document", "  Notiz morgen um 9  ");
  // A document is trimmed but not searched for a date: "morgen um 9" stays in the title and the
  // date is null.
  EXPECT_EQ(note["confirmation"].asString(), R"(["vault-1","document","Notiz morgen um 9",null])");
}

TEST(QuickCaptureChannel, WithoutAWritableVaultBothMethodsRefuse) {
  CaptureChannelFixture f;
  // Taken while the vault was writable, so the token is valid and only the flag can cause the
  // refusal.
  const Json token = f.preview("task", "Einkaufen")["confirmation"];
  f.writable = false;
  EXPECT_EQ(f.preview("task", "Einkaufen").dump(),
            R"({"ok":false,"message":"Bitte einen beschreibbaren Wissensordner öffnen."})");
  EXPECT_EQ(f.submit("task", "Einkaufen", token).dump(),
            R"({"ok":false,"message":"Bitte einen beschreibbaren Wissensordner öffnen."})");
  EXPECT_TRUE(f.stored.empty());
}

TEST(QuickCaptureChannel, FailedStoresAndUnknownZones) {
  CaptureChannelFixture f;
  const Json token = f.preview("appointment", "Termin morgen um 9")["confirmation"];
  f.storeAnswer = device::AsyncResult<bool>::completed(false);
  EXPECT_EQ(f.submit("appointment", "Termin morgen um 9", token).dump(),
            R"({"ok":false,"message":"Speichern fehlgeschlagen. Bitte erneut versuchen."})");
  // The store fails with an exception instead of answering false. The panel gets an ordinary
  // refusal here too.
  f.storeAnswer = device::AsyncResult<bool>::failed(std::make_exception_ptr(std::runtime_error("disk")));
  EXPECT_EQ(f.submit("appointment", "Termin morgen um 9", token)["ok"], Json(false));
  // Both attempts reached the store, each once: a failed store leaves the token valid and is not
  // repeated by the channel.
  EXPECT_EQ(f.stored.size(), 2u);
  f.zone = "Mars/Olympus";
  // Asks the channel directly because the reply itself holds a failure, which the preview helper
  // could not hand back as JSON.
  const auto reply =
      f.capture.handleCall("preview", Json::object({{"kind", Json("task")}, {"text", Json("Termin um 9")}}));
  ASSERT_TRUE(reply && reply->ready());
  EXPECT_TRUE(reply->failure()) << "no refusal: the channel answers it as an error";
  EXPECT_EQ(f.preview("document", "Notiz")["ok"], Json(true)) << "a note reads no zone";
}

TEST(QuickCaptureChannel, EnglishReadsSlashDatesMonthFirst) {
  CaptureChannelFixture f;
  EXPECT_EQ(f.preview("task", "Call 3/5")["message"].asString(), "Call · 2025-05-03 · Europe/Berlin");
  // Two separate switches: this hook decides how "3/5" is read, the language below decides the
  // wording of the messages.
  f.english = true;
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  EXPECT_EQ(f.preview("task", "Call 3/5")["message"].asString(), "Call · 2025-03-05 · Europe/Berlin");
  EXPECT_EQ(f.preview("task", "Call")["message"].asString(), "Task without due date");
  // The language is shared by the whole process, so German has to be set again for the tests that
  // compare German messages.
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
}

// The inbox store over a real vault.
struct CapturedTaskFixture {
  // Comes first because `writer` and `inbox` are initialised from it.
  vardle::testkit::TemporaryVault vault;
  // What the writer hook hands out. A test resets it to play a window without a writer, while the
  // fixture itself commits through vault.writer.
  std::shared_ptr<const vardle::VaultWriter> writer =
      std::make_shared<const vardle::VaultWriter>(vault.writer);
  // Set by a test to play a running operation, and by markWindowBusy while the window is held.
  bool running = false;
  bool readOnly = false;
  bool saveOk = true;
  bool inboxOpen = false;
  bool reloadFails = false;
  bool commitFails = false;
  // Makes the head lookup come back empty although the vault has one head.
  bool conflicted = false;
  Json committedState;
  std::optional<std::string> inbox = vault.inboxId;
  // When set, a commit stays pending until the test completes this promise, and nothing is written
  // to the vault.
  std::optional<device::AsyncPromise<std::string>> heldCommit;
  // The order of entries is part of what the tests check, so each hook that acts adds its own.
  std::vector<std::string> events;
  std::optional<TaskView> view;
  // Returned again and again until a test changes it. A second capture with the same fixture
  // therefore collides unless it sets a new one.
  std::string nextId = "11111111-2222-4333-8444-555555555555";
  std::shared_ptr<CapturedTaskStore> store = CapturedTaskStore::create(CapturedTaskHooks{
      .operationRunning = [this] { return running; },
      .readOnly = [this] { return readOnly; },
      .writer = [this] { return writer; },
      .shown = [] { return true; },
      .save = [this] { return device::AsyncResult<bool>::completed(saveOk); },
      .inboxId = [this] { return inbox; },
      .singleHead =
          [this](const std::string& id) {
            // An unknown id has no heads and gives the same empty answer as a conflict.
            const auto heads = vault.graph()->heads(id);
            std::optional<CaptureHead> head;
            if (heads.size() == 1 && !conflicted)
              head = CaptureHead{heads.front()->revisionHash(), heads.front()->state()};
            return device::AsyncResult<std::optional<CaptureHead>>::completed(head);
          },
      .openInView = [this](const std::string&) { return inboxOpen; },
      .markWindowBusy = [this]() -> std::shared_ptr<void> {
        running = true;
        events.push_back("window busy");
        // The pointer is null, but a shared_ptr built with a deleter still runs it when the last
        // copy goes. The window is thus free once the store drops its hold.
        return std::shared_ptr<void>(nullptr, [this](void*) {
          running = false;
          events.push_back("window free");
        });
      },
      .commit =
          [this](const vardle::VaultWriter&, Json state, std::string head, std::string operation) {
            // Noted before the outcome is known, so a commit that fails or waits is in the list as
            // well.
            events.push_back(operation);
            // A copy, taken before the state is moved into the commit below.
            committedState = state;
            if (heldCommit) return heldCommit->result();
            if (commitFails)
              return device::AsyncResult<std::string>::failed(
                  std::make_exception_ptr(std::runtime_error("stale")));
            // The commit expects the head the store passed in, so a store that worked from an
            // outdated head would not get through.
            std::vector<Json> states{std::move(state)};
            return device::AsyncResult<std::string>::completed(
                vault.writer.beginWrite().commitSnapshots(states, {{vault.inboxId, {head}}}, operation));
          },
      .reload =
          [this] {
            events.push_back("reload");
            return reloadFails ? device::AsyncResult<void>::failed(
                                     std::make_exception_ptr(std::runtime_error("gone")))
                               : device::AsyncResult<void>::completed();
          },
      .schedulePack = [this] { events.push_back("pack"); },
      .error = [this](const std::string& message) { events.push_back("error " + message); },
      .showTaskView = [this](TaskView shown) { view = shown; },
      .newId = [this] { return nextId; },
      .clock = std::make_shared<vardle::worker::ManualClock>(captureInstant("2025-03-05T10:00:00Z")),
  });

  // Empty while the result is still pending. Comparing with true or false therefore also demands
  // that the store has finished.
  std::optional<bool> persist(const Json& when = Json()) {
    const auto result = store->persist("Angebot prüfen", when, true);
    if (!result.ready()) return std::nullopt;
    return result.get();
  }
  // Reads the graph anew, so it shows what was really committed and not what the store believes.
  Json inboxState() const { return vault.graph()->heads(vault.inboxId).front()->state(); }
};

TEST(CapturedTask, TheTaskBecomesTheLastRootBlockOfTheInbox) {
  CapturedTaskFixture f;
  const Json before = f.inboxState();
  const Json due =
      Json::object({{"timeZone", Json("UTC")}, {"kind", Json("date")}, {"date", Json("2025-03-06")}});
  ASSERT_EQ(f.persist(due), true);
  const Json after = f.inboxState();
  const auto& roots = after["data"]["rootBlockIds"].asArray();
  ASSERT_EQ(roots.size(), before["data"]["rootBlockIds"].size() + 1);
  EXPECT_EQ(roots.back().asString(), f.nextId);
  const Json& block = after["data"]["blocksById"][f.nextId];
  // The whole block as text fixes the default fields and the order of keys, not just the title and
  // the due.
  EXPECT_EQ(
      block.dump(),
      R"({"id":"11111111-2222-4333-8444-555555555555","type":"task","attrs":{"task":{"status":"todo",)"
      R"("priority":"normal","plannedDate":null,"due":{"timeZone":"UTC","kind":"date","date":"2025-03-06"},)"
      R"("assigneeIds":[],"completedAt":null,"reminders":[],"recurrence":null}},"runs":[{"kind":"text",)"
      R"("text":"Angebot prüfen","marks":{}}],"children":[],"extensions":{}})");
  // The older blocks have to come through the rewrite of the inbox unchanged.
  for (const Json& id : before["data"]["rootBlockIds"].asArray())
    EXPECT_EQ(after["data"]["blocksById"][id.asString()], before["data"]["blocksById"][id.asString()]);
  EXPECT_EQ(after["data"]["title"], before["data"]["title"]);
  EXPECT_EQ(f.committedState["updatedAt"].asString(), "2025-03-05T10:00:00.000Z");
  // The commit comes first. Reload and pack follow only once the task is in the vault.
  EXPECT_EQ(f.events, (std::vector<std::string>{"create_inline_task", "reload", "pack"}));
  EXPECT_EQ(f.view, TaskView::open);
  // Without a new id this second task would collide with the first.
  f.nextId = "11111111-2222-4333-8444-666666666666";
  ASSERT_EQ(f.persist(), true);
  EXPECT_EQ(f.view, TaskView::inbox) << "a task without a due shows in the inbox view";
}

TEST(CapturedTask, AReloadThatFailsAfterTheCommitStillCountsAsStored) {
  CapturedTaskFixture f;
  f.reloadFails = true;
  ASSERT_EQ(f.persist(), true);
  // The user hears about the failed reload, and the pack is scheduled all the same.
  EXPECT_EQ(f.events, (std::vector<std::string>{"create_inline_task", "reload",
                                                std::string("error ") + state::kSavedNotRefreshed, "pack"}));
  EXPECT_EQ(f.inboxState()["data"]["rootBlockIds"].asArray().back().asString(), f.nextId);
}

TEST(CapturedTask, AnInboxThatIsNotOneLiveDocumentIsRefused) {
  const std::string refused = std::string("error ") + kInboxUnavailable;
  {
    CapturedTaskFixture f;
    f.inbox.reset();
    EXPECT_EQ(f.persist(), false);
    // The error is the only event, so nothing was sent to commit.
    EXPECT_EQ(f.events, std::vector<std::string>{refused});
  }
  {
    CapturedTaskFixture f;
    // An id without any heads, which is as unusable as no id.
    f.inbox = "no-such-document";
    EXPECT_EQ(f.persist(), false);
    EXPECT_EQ(f.events, std::vector<std::string>{refused});
  }
  {
    CapturedTaskFixture f;
    Json deleted = f.inboxState();
    deleted.mutableObject().set("deletedAt", Json("2025-03-01T00:00:00.000Z"));
    std::vector<Json> states{deleted};
    // Committed on the current heads, so the inbox keeps a single head and only deletedAt can
    // cause the refusal.
    f.vault.writer.beginWrite().commitSnapshots(states, {{f.vault.inboxId, f.vault.inboxHeads()}}, "trash");
    EXPECT_EQ(f.persist(), false);
    EXPECT_EQ(f.events, std::vector<std::string>{refused});
  }
  {
    CapturedTaskFixture f;
    f.conflicted = true;  // the head lookup finds more than one head
    EXPECT_EQ(f.persist(), false);
    EXPECT_EQ(f.events, std::vector<std::string>{refused});
  }
}

TEST(CapturedTask, CollisionsFailedCommitsAndRefusals) {
  {
    CapturedTaskFixture f;
    ASSERT_EQ(f.persist(), true);
    // Drops the events of the first capture, so the list below holds those of the second alone.
    f.events.clear();
    EXPECT_EQ(f.persist(), false) << "the same new id again";
    EXPECT_EQ(f.events, std::vector<std::string>{std::string("error ") + kCapturedIdCollides});
  }
  {
    CapturedTaskFixture f;
    f.commitFails = true;
    EXPECT_EQ(f.persist(), false);
    // No reload and no pack follow a failed commit.
    EXPECT_EQ(f.events,
              (std::vector<std::string>{"create_inline_task", std::string("error ") + kCapturedTaskFailed}));
  }
  // In turn: an operation is running, the vault is read-only, there is no writer, saving fails.
  // Each time the store gives up before its first event, without even an error message.
  for (int refusal = 0; refusal < 4; ++refusal) {
    CapturedTaskFixture f;
    if (refusal == 0) f.running = true;
    if (refusal == 1) f.readOnly = true;
    if (refusal == 2) f.writer.reset();
    if (refusal == 3) f.saveOk = false;
    EXPECT_EQ(f.persist(), false) << refusal;
    EXPECT_TRUE(f.events.empty()) << refusal;
  }
}

TEST(CapturedTask, ASecondCaptureWhileOneIsStoredGivesUp) {
  CapturedTaskFixture f;
  // Keeps the first capture halfway, so the second meets it while its commit is pending.
  f.heldCommit.emplace();
  const auto first = f.store->persist("Eins", Json(), false);
  EXPECT_TRUE(f.store->busy());
  EXPECT_EQ(f.persist(), false) << "the capture is busy";
  f.heldCommit->complete("tx");
  // Completing the promise runs the rest of the capture at once, so there is nothing to wait for.
  ASSERT_TRUE(first.ready());
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(f.store->busy());

  // The other way to hold off work: with the inbox open the store marks the window busy instead of
  // itself.
  CapturedTaskFixture open;
  open.inboxOpen = true;
  open.heldCommit.emplace();
  const auto held = open.store->persist("Eins", Json(), false);
  EXPECT_TRUE(open.running) << "with the inbox open the whole window waits";
  EXPECT_FALSE(open.store->busy());
  open.heldCommit->complete("tx");
  EXPECT_TRUE(held.get());
  EXPECT_FALSE(open.running);
  // The window is released last, after reload and pack, so no other edit can start on the old view
  // in between.
  EXPECT_EQ(open.events,
            (std::vector<std::string>{"window busy", "create_inline_task", "reload", "pack", "window free"}));
}

// The fault the landing rule mends, seen from the capture panel: the task
// is in the vault although the reload failed, so the panel hears "stored"
// and a second submit of the same text does not store it twice.
TEST(CapturedTask, ASubmitWhoseReloadFailedAnswersStored) {
  CapturedTaskFixture store;
  store.reloadFails = true;
  QuickCapture capture(QuickCaptureHooks{
      .writable = [] { return true; },
      .vaultId = [] { return std::optional<std::string>("vault-1"); },
      .workspaceZone = [] { return std::string("UTC"); },
      .english = [] { return false; },
      .persistTask =
          [&](std::string title, Json when, bool shown) {
            // Passes the call on to the real store, so the channel gets its answer and not a
            // prepared one.
            return store.store->persist(std::move(title), std::move(when), shown);
          },
  });
  const Json argument = Json::object({{"kind", Json("task")}, {"text", Json("Einkaufen")}});
  const Json token = capture.handleCall("preview", argument)->get()["confirmation"];
  // A copy of the previewed argument: the same kind and text have to give the same token.
  Json submit = argument;
  submit.mutableObject().set("confirmation", token);
  EXPECT_EQ(capture.handleCall("submit", submit)->get().dump(),
            R"({"ok":true,"message":"Aufgabe ohne Fälligkeit"})");
  // The inbox started without blocks, so one root block means the task was stored exactly once.
  EXPECT_EQ(store.inboxState()["data"]["rootBlockIds"].asArray().size(), 1u);
  // The failed reload is still reported, but through the store's error hook and not in the panel's
  // reply.
  EXPECT_NE(
      std::find(store.events.begin(), store.events.end(), std::string("error ") + state::kSavedNotRefreshed),
      store.events.end());
}

}  // namespace
}  // namespace qavro::tasks
