// The review of hand-edited readable copies over real vaults on disk: the
// copies are changed by hand (or by a second device and then by hand), the
// review finds them with the real search, asks a scripted user and writes
// through real writers; the vault, the copies and the kept copies are then
// read back from disk. The previews are checked on their own.

#include "desktop_lifecycle/mirror_edit_review.h"

#include <QLabel>
#include <fstream>

#include "desktop_ui_testing/harness.h"

#include "lifecycle_fixture.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::lifecycle::testing {
namespace {

using vardle::Json;

const std::string kEditedTitle = "Reiseplan (von Hand)";
// The operations of a vault made and seeded with its notes.
const std::vector<std::string> kSeededKinds{"create_document", "create_vault"};

// Sizes the buffer from the file size before reading, so the file must exist, since fs::file_size
// throws otherwise. Binary mode keeps zero bytes and line ends, which the byte for byte
// comparisons need.
std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(fs::file_size(file), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a read on
// the next line sees all the bytes. The parent folder must exist; a failed open is not reported
// here.
void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

Json readRecord(const std::string& copy) {
  return vardle::strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copy);
}

// The operation kinds of every transaction file of the vault, sorted.
std::vector<std::string> operationKinds(const std::string& vault) {
  // Counts transactions, not objects: both notes are seeded in one commit and give a single
  // "create_document". Repeats are kept, so a comparison with kSeededKinds also shows that no
  // further transaction was written.
  std::vector<std::string> kinds;
  for (const auto& entry : fs::recursive_directory_iterator(vault + "/revisions")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    const Json tx = readRecord(entry.path().string());
    if (tx["operation"]["kind"].isString()) kinds.push_back(tx["operation"]["kind"].asString());
  }
  // A recursive directory iterator has no specified order, so the kinds are sorted before tests
  // compare them with fixed lists.
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

// Seeds a vault with two notes, opens it through the controller and wires the review to it. The
// search, the preview and the writes are the real ones; the user is replaced by `script`, and the
// calls are logged in `steps`.
class MirrorEditReviewTest : public LifecycleTest {
 protected:
  // Seeds through a writer with a device folder of its own. The inner block ends that writer
  // before the controller opens the same vault, so the two are not open side by side.
  void SetUp() override {
    LifecycleTest::SetUp();
    vault = makeVault("a");
    {
      vardle::VaultWriter writer =
          vardle::VaultWriter::open(vault, device() + "/seed", vardle::testkit::realSources());
      // Both notes go into one commitSnapshots call, which makes one transaction. No expected
      // heads are passed, as the notes are new.
      std::vector<Json> states;
      for (const auto& [id, block, title] :
           {std::tuple{noteA, blockA, "Reiseplan"}, std::tuple{noteB, blockB, "Einkauf"}}) {
        states.push_back(vardle::testkit::smallDocument(
            id, {block}, {vardle::testkit::paragraphBlock(block, "Zug am Morgen")}, title));
      }
      writer.beginWrite().commitSnapshots(states, {}, "create_document");
    }
    make().openVaultAt(vault);
    // The next line dereferences the session and its writer. A fatal failure in SetUp also keeps
    // the test body from running on a vault that did not open.
    ASSERT_TRUE(host.current && host.current->writer());
    // Works out where the edited files of this vault are kept. Several tests rely on the folder
    // being absent until something is kept there.
    kept = services.mirrorEditBackups(host.current->writer()->vaultId());
    // Opening the vault may leave entries of its own. The tests compare whole lists of steps and
    // statuses, so both start empty after the set-up.
    steps.clear();
    host.statuses.clear();
  }

  std::string copyOf(const std::string& id) const { return vault + "/documents/" + id + ".json"; }

  // The copy of `id` with its state changed by `change`, as another editor
  // would leave it (its stateHash kept); the bytes written.
  std::string editByHand(const std::string& id, const std::function<void(Json& state)>& change) {
    // Changes the "state" member and sets it back, leaving the rest of the record alone. The bytes
    // are returned so that a test can later tell an untouched copy, or a kept one, from a
    // rewritten file.
    Json record = readRecord(copyOf(id));
    Json state = record["state"];
    change(state);
    record.mutableObject().set("state", state);
    const std::string bytes = record.dump();
    writeBytes(copyOf(id), bytes);
    return bytes;
  }
  std::string retitle(const std::string& id, const std::string& title) {
    // The title sits two levels down, so the changed data is set back into the state here and the
    // state into the record by editByHand.
    return editByHand(id, [&](Json& state) {
      Json data = state["data"];
      data.mutableObject().set("title", Json(title));
      state.mutableObject().set("data", data);
    });
  }

  // Opens the folder anew at each call, so checks see what was written to disk and not what the
  // controller has loaded.
  std::shared_ptr<const vardle::VaultGraph> graphOnDisk() const { return vardle::testkit::openGraph(vault); }

  // The callbacks capture the fixture and read its flags when they are called, so a test can
  // change them between reviews or, through onAsk, in the middle of one. With laterReloads false
  // the callbacks written here settle before they return.
  MirrorEditReviewSources sources() {
    return {
        .session = [this] { return host.current; },
        .shown = [this] { return host.isShown; },
        .busy = [this] { return host.isBusy; },
        .readOnly = [this] { return readOnly; },
        .find =
            [this](const std::string& folder) {
              // Logged before the failure switch, so a failed search still leaves "find" in the
              // steps and can be told from a search that was not started.
              steps.push_back("find");
              if (findFails)
                return AsyncResult<std::vector<jobs::ModifiedMirrorRecord>>::failed(
                    std::make_exception_ptr(vardle::StateError("no worker")));
              return AsyncResult<std::vector<jobs::ModifiedMirrorRecord>>::completed(
                  jobs::modifiedMirrors(folder));
            },
        .keptCopies = services.mirrorEditBackups,
        .preview =
            [](Json edited, std::optional<Json> current) {
              // Builds the preview with the real function on the calling thread, so a question
              // carries the text that a user would read.
              return AsyncResult<std::string>::completed(mirrorEditPreview(edited, current));
            },
        .ask =
            [this](const MirrorEditQuestion& question) {
              // The question and the busy state are recorded before onAsk runs, so a hook that
              // hides the window or closes the vault cannot change what was noted about the
              // question.
              questions.push_back(question);
              busyWhileAsked.push_back(host.isBusy);
              if (onAsk) onAsk();
              std::optional<MirrorEditAnswer> answer;
              // Answers are used up from the front. An empty script gives no answer, which stands
              // for deciding later, so a test that sets no script puts off all its files.
              if (!script.empty()) {
                answer = script.front();
                script.erase(script.begin());
              }
              return AsyncResult<std::optional<MirrorEditAnswer>>::completed(answer);
            },
        .holdBusy = [this] { return host.beginOperation(); },
        .adopt =
            [this](const WriterPtr& writer, const std::string& id, const std::string& folder) {
              // The busy state is written into the step's name, so one comparison of the list
              // checks both the order of the calls and whether the window was held during them.
              steps.push_back(host.isBusy ? "adopt (busy)" : "adopt");
              // A refusal thrown by the writer is turned into a failed result, so the review meets
              // it in the form of a failed job and not as an exception out of the callback.
              try {
                // The write goes through a writer derived from the session's one, which is passed
                // in as const, and not through the seeding writer. The line is followed by one
                // single write.
                auto own = vault_worker::transferableWriter(*writer);
                return AsyncResult<std::string>::completed(own.beginWrite().adoptMirrorEdit(id, folder));
              } catch (...) {
                return AsyncResult<std::string>::failed(std::current_exception());
              }
            },
        .discard =
            [this](const WriterPtr& writer, const std::string& id, const std::string& folder) {
              // Same shape as adopt: log with the busy state, write through a derived writer, and
              // hand a thrown refusal on as a failed result. Success carries no value, hence
              // Nothing.
              steps.push_back(host.isBusy ? "discard (busy)" : "discard");
              try {
                auto own = vault_worker::transferableWriter(*writer);
                own.beginWrite().discardMirrorEdit(id, folder);
                return AsyncResult<vardle::worker::Nothing>::completed({});
              } catch (...) {
                return AsyncResult<vardle::worker::Nothing>::failed(std::current_exception());
              }
            },
        .reload =
            [this] {
              steps.push_back("reload");
              // The usual path reloads through the real controller. The "graph" entry that the
              // expected lists show after "reload" is not pushed by these callbacks.
              if (!laterReloads) return controller->reload(true);
              // The stored promise and the local one stand for the same result: the test completes
              // the stored copy and the review, which waits on the result returned here, goes on.
              device::AsyncPromise<void> promise;
              pendingReloads.push_back(promise);
              return promise.result();
            },
        .followOpenDocuments = [this] { steps.push_back(host.isBusy ? "follow (busy)" : "follow"); },
        .status = [this](const std::string& text) { host.status(text); },
        .describe = [this](const std::exception_ptr& failure) { return host.describeError(failure); },
    };
  }

  std::string vault, kept;
  // The smaller number has to sort first, because files are reviewed by object id and the tests
  // expect questions[0] to be about noteA and questions[1] about noteB.
  const std::string noteA = vardle::testkit::numberedId(700);
  const std::string noteB = vardle::testkit::numberedId(800);
  const std::string blockA = vardle::testkit::numberedId(701);
  const std::string blockB = vardle::testkit::numberedId(801);
  std::vector<MirrorEditQuestion> questions;
  std::vector<bool> busyWhileAsked;
  // Answers in the order of the questions. An entry without a value and a script that has run out
  // both mean deciding later.
  std::vector<std::optional<MirrorEditAnswer>> script;
  bool readOnly = false;
  bool findFails = false;
  // Reloads settle when the test says so, as the window's do.
  bool laterReloads = false;
  // Runs while a question is open, after it was recorded and before its answer is returned.
  std::function<void()> onAsk;
  std::vector<device::AsyncPromise<void>> pendingReloads;
};

TEST_F(MirrorEditReviewTest, AVaultWithoutHandEditsEndsAtOnce) {
  reviewMirrorEdits(sources());
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(host.lastStatus(), "Keine von Hand geänderten Dateien gefunden.");
  // Looking for edits must not create the folder for kept copies.
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(MirrorEditReviewTest, NothingRunsBusyReadOnlyOrWithoutAVaultAndAFailedSearchSaysNothing) {
  // There is an edit to find, so empty steps below prove that the review stopped at its conditions
  // and not for want of work.
  retitle(noteA, kEditedTitle);
  host.isBusy = true;
  reviewMirrorEdits(sources());
  host.isBusy = false;
  readOnly = true;
  reviewMirrorEdits(sources());
  readOnly = false;
  // Holds the session alive while the host has none, so the same open vault can be put back for
  // the failing search.
  const auto session = host.current;
  host.current.reset();
  reviewMirrorEdits(sources());
  host.current = session;
  EXPECT_TRUE(steps.empty()) << "nothing is searched";
  findFails = true;
  reviewMirrorEdits(sources());
  // The three refused runs left no step, so this single "find" belongs to the failed search. It
  // ends without a status, unlike a search that succeeds and finds nothing, which reports that.
  EXPECT_EQ(steps, std::vector<std::string>{"find"});
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(host.statuses.empty());
}

TEST_F(MirrorEditReviewTest, AdoptingOneAndDiscardingTheOtherOnDisk) {
  const std::string editedA = retitle(noteA, kEditedTitle);
  const std::string editedB = retitle(noteB, "Einkauf (von Hand)");
  // Head and state are read before the review runs: the adopted version must name headA as its
  // parent, and the discarded copy must end up equal to stateB.
  const auto before = graphOnDisk();
  const std::string headA = before->heads(noteA).front()->revisionHash();
  const Json stateB = before->heads(noteB).front()->state();
  script = {MirrorEditAnswer::adopt, MirrorEditAnswer::discard};
  reviewMirrorEdits(sources());

  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].objectId, noteA) << "in the order found, by object id";
  EXPECT_EQ(questions[0].path, copyOf(noteA));
  EXPECT_TRUE(questions[0].offerAdopt);
  // Just the title differs from the current state, so it carries the mark, while the unchanged
  // paragraph is indented by two spaces to line up with it.
  EXPECT_EQ(questions[0].preview, "▶ Titel: " + kEditedTitle + "\n  Zug am Morgen");
  EXPECT_EQ(questions[1].objectId, noteB);
  EXPECT_EQ(busyWhileAsked, (std::vector<bool>{false, false}));
  // Each answer is carried through write, reload and follow before the next file is dealt with.
  // The writes run while the window is held busy; following the open documents comes after the
  // hold has ended.
  EXPECT_EQ(steps, (std::vector<std::string>{"find", "adopt (busy)", "reload", "graph", "follow",
                                             "discard (busy)", "reload", "graph", "follow"}))
      << "the open documents follow once the window is no longer busy";
  EXPECT_FALSE(host.isBusy);
  EXPECT_EQ(host.statuses,
            (std::vector<std::string>{
                "Änderung als neue Version übernommen; die Kopie der Datei bleibt erhalten.",
                "Datei aus dem Verlauf neu erzeugt; die Kopie der geänderten Datei bleibt erhalten."}));

  // Adopted: one "import_external_edit" on the old head, the copy shows it.
  const auto after = graphOnDisk();
  ASSERT_EQ(after->heads(noteA).size(), 1u);
  const auto adopted = after->heads(noteA).front();
  EXPECT_EQ(adopted->state()["data"]["title"], Json(kEditedTitle));
  EXPECT_EQ(adopted->parents(), Json(vardle::JsonArray{Json(headA)}));
  // Compared with the seeded kinds there is exactly one more entry. The adoption wrote it;
  // discarding rewrites the copy without a transaction.
  EXPECT_EQ(operationKinds(vault),
            (std::vector<std::string>{"create_document", "create_vault", "import_external_edit"}));
  EXPECT_EQ(readRecord(copyOf(noteA))["state"], adopted->state());
  // Discarded: no new version, the copy shows the head again.
  EXPECT_EQ(after->heads(noteB).front()->state(), stateB);
  EXPECT_EQ(readRecord(copyOf(noteB))["state"], stateB);
  // Both edited files kept byte for byte on this device.
  const std::vector<std::string> names = namesIn(kept);
  ASSERT_EQ(names.size(), 2u);
  // A kept file's name starts with the object id, which tells whose bytes to expect, so the check
  // holds in whichever order the names are listed.
  EXPECT_EQ(fileBytes(fs::path(kept) / names[0]), names[0].starts_with(noteA) ? editedA : editedB);
  EXPECT_EQ(fileBytes(fs::path(kept) / names[1]), names[1].starts_with(noteA) ? editedA : editedB);
  for (const std::string& name : names)
    EXPECT_TRUE(name.ends_with(".bak") && name.find(".json.") != std::string::npos) << name;
  // Checks the whole vault after both kinds of write, beyond the two notes compared above.
  EXPECT_TRUE(vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix()).intact());

  // A second review finds nothing left.
  reviewMirrorEdits(sources());
  EXPECT_EQ(host.lastStatus(), "Keine von Hand geänderten Dateien gefunden.");
}

TEST_F(MirrorEditReviewTest, TheWindowIsBusyFromEachWriteToItsReloadAndNotWhileAsking) {
  retitle(noteA, kEditedTitle);
  retitle(noteB, "Einkauf (von Hand)");
  // Reloads now stay pending until the test completes them, which makes the time between a write
  // and the end of its reload observable.
  laterReloads = true;
  script = {MirrorEditAnswer::discard, MirrorEditAnswer::discard};
  const AsyncResult<void> review = reviewMirrorEdits(sources());
  // In the first round one question was asked and one reload is pending. Completing it runs the
  // review on through the second question and its discard up to the next reload, so the second
  // round finds two of each. Completing that one ends the review.
  for (std::size_t settled = 0; settled < 2; ++settled) {
    ASSERT_EQ(pendingReloads.size(), settled + 1);
    EXPECT_TRUE(host.isBusy) << "until the reload settles";
    EXPECT_EQ(questions.size(), settled + 1);
    pendingReloads.back().complete();
  }
  EXPECT_TRUE(review.ready());
  // Asking must not hold the window: the hold of the first file has to be released before the
  // second question appears, or the second entry would be true.
  EXPECT_EQ(busyWhileAsked, (std::vector<bool>{false, false}));
  EXPECT_FALSE(host.isBusy);
  EXPECT_EQ(host.statuses.size(), 2u);
}

TEST_F(MirrorEditReviewTest, TheReviewStopsWhenTheWindowGoesOrTheVaultIsClosedMeanwhile) {
  const std::string editedA = retitle(noteA, kEditedTitle);
  const std::string editedB = retitle(noteB, "Einkauf (von Hand)");
  // Keeps the session alive across the round that resets host.current, so it can be put back.
  const auto session = host.current;
  // The window goes or the vault closes while the first question is open. The scripted discard is
  // then still returned, but must not be carried out, and the second file must not be asked about.
  // As neither round writes, the same two edits serve both.
  for (const std::function<void()>& leave : std::vector<std::function<void()>>{
           [this] { host.isShown = false; }, [this] { host.current.reset(); }}) {
    questions.clear();
    onAsk = leave;
    script = {MirrorEditAnswer::discard, MirrorEditAnswer::discard};
    reviewMirrorEdits(sources());
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(fileBytes(copyOf(noteA)), editedA) << "no answer is carried out for a window that went";
    EXPECT_EQ(fileBytes(copyOf(noteB)), editedB);
    // Restores both conditions whichever one the round changed, so the next round again starts
    // from a shown window with an open vault.
    host.isShown = true;
    host.current = session;
  }
  // No kept copy exists, which shows that no write was even begun.
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(host.statuses.empty());
}

TEST_F(MirrorEditReviewTest, DecidingLaterOnEveryFileWritesNothing) {
  const std::string editedA = retitle(noteA, kEditedTitle);
  const std::string editedB = retitle(noteB, "Einkauf (von Hand)");
  reviewMirrorEdits(sources());
  // An open decision about the first file does not end the review; the second one is still asked
  // about. With no script set, both go unanswered.
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(fileBytes(copyOf(noteA)), editedA);
  EXPECT_EQ(fileBytes(copyOf(noteB)), editedB);
  EXPECT_EQ(operationKinds(vault), kSeededKinds);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(host.statuses.empty());
}

// Copies that are no readable edit, or that cannot be taken over: each ends
// in the review's own text, and whatever is refused stays as it is.
TEST_F(MirrorEditReviewTest, BadCopiesEndInTheReviewsTextsAndLoseNothing) {
  // One way to spoil a copy and what must follow. `spoil` writes the file and returns its bytes;
  // `rewritten` selects whether these must turn up in the kept copy or still stand in the vault.
  struct Case {
    const char* name;
    std::function<std::string()> spoil;
    std::optional<MirrorEditAnswer> answer;
    bool offerAdopt;
    std::string preview;  // empty: not checked
    std::string status;
    bool rewritten;  // the copy shows history afterwards
  };
  const std::string unreadable = "Die Datei ist kein lesbarer Stand und kann nur verworfen werden.";
  const Case cases[] = {
      {"invalid JSON",
       [this] {
         // The first 40 bytes of the record are an object that is never closed, so parsing fails
         // at the end of the text.
         const std::string bytes = fileBytes(copyOf(noteA)).substr(0, 40);
         writeBytes(copyOf(noteA), bytes);
         return bytes;
       },
       MirrorEditAnswer::discard, false, unreadable,
       "Datei aus dem Verlauf neu erzeugt; die Kopie der geänderten Datei bleibt erhalten.", true},
      {"64 MiB that are no JSON",
       [this] {
         // 64u << 20 is 67,108,864 bytes. A file of that size must still be offered for discarding
         // and be kept whole.
         const std::string bytes = std::string(64u << 20, 'x');
         writeBytes(copyOf(noteA), bytes);
         return bytes;
       },
       MirrorEditAnswer::discard, false, unreadable,
       "Datei aus dem Verlauf neu erzeugt; die Kopie der geänderten Datei bleibt erhalten.", true},
      {"another kind",
       [this] {
         // Still a readable state of the right object, so adoption is offered. The refusal comes
         // from the writer, and its message ends up in the status behind the review's own words.
         return editByHand(noteA, [](Json& state) { state.mutableObject().set("kind", Json("person")); });
       },
       MirrorEditAnswer::adopt, true, "",
       "Die Datei konnte nicht verarbeitet werden: Edited file changed the object kind", false},
      {"another object's state",
       [this] {
         // Parses well but names noteB inside noteA's file. It counts as unreadable, so its
         // content cannot be adopted into the wrong object.
         return editByHand(noteA, [this](Json& state) { state.mutableObject().set("id", Json(noteB)); });
       },
       MirrorEditAnswer::discard, false, unreadable,
       "Datei aus dem Verlauf neu erzeugt; die Kopie der geänderten Datei bleibt erhalten.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string spoiled = c.spoil();
    // Clears what earlier cases and the repair at the end of the loop may have kept, so that
    // exactly one name is expected below.
    fs::remove_all(kept);
    questions.clear();
    host.statuses.clear();
    script = {c.answer};
    reviewMirrorEdits(sources());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].offerAdopt, c.offerAdopt);
    if (!c.preview.empty()) {
      EXPECT_EQ(questions[0].preview, c.preview);
    }
    EXPECT_EQ(host.lastStatus(), c.status);
    // Holds for the discards and for the refused adoption alike: none of them adds a transaction
    // to the history.
    EXPECT_EQ(operationKinds(vault), kSeededKinds);
    const auto graph = graphOnDisk();
    if (c.rewritten) {
      EXPECT_EQ(readRecord(copyOf(noteA))["state"], graph->heads(noteA).front()->state());
      const std::vector<std::string> names = namesIn(kept);
      ASSERT_EQ(names.size(), 1u);
      // Compares inside EXPECT_TRUE, so a mismatch does not print both strings, which are 64 MiB
      // long in one case.
      EXPECT_TRUE(fileBytes(fs::path(kept) / names[0]) == spoiled) << "the kept copy holds the spoiled bytes";
    } else {
      EXPECT_TRUE(fileBytes(copyOf(noteA)) == spoiled) << "a refused copy stays as it is";
    }
    // Whatever this case left, the next starts from history.
    vault_worker::transferableWriter(*host.current->writer()).beginWrite().repairMirror(noteA, kept);
  }
}

TEST_F(MirrorEditReviewTest, AKeptCopyThatCannotBeWrittenChangesNothing) {
  const std::string edited = retitle(noteA, kEditedTitle);
  // The device folder's place for kept copies is taken by a file.
  fs::create_directories(fs::path(kept).parent_path());
  // A plain file now stands where the folder for kept copies would have to be made, so keeping the
  // edited bytes fails.
  writeBytes(kept, "not a folder");
  // Both answers depend on the kept copy. Because the first round must leave the edit in place,
  // the second finds the same edit again.
  for (MirrorEditAnswer answer : {MirrorEditAnswer::adopt, MirrorEditAnswer::discard}) {
    host.statuses.clear();
    script = {answer};
    reviewMirrorEdits(sources());
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_TRUE(host.lastStatus().starts_with("Die Datei konnte nicht verarbeitet werden: "))
        << host.lastStatus();
    EXPECT_EQ(fileBytes(copyOf(noteA)), edited);
    EXPECT_EQ(operationKinds(vault), kSeededKinds);
    // The hold taken for the write must also be released when the write fails, or the window would
    // stay busy.
    EXPECT_FALSE(host.isBusy);
  }
  EXPECT_EQ(fileBytes(kept), "not a folder");
}

// A second device's writer on the same folder: its revision arrives, then
// the copy it left is edited by hand here.
class MirrorEditSecondDeviceTest : public MirrorEditReviewTest {
 protected:
  // Opens the same vault with a separate device folder, as a second machine sharing it would. The
  // sources can be replaced so that a test can step in during a write.
  vardle::VaultWriter otherDevice(vardle::VaultWriter::Sources sources = vardle::testkit::realSources()) {
    return vardle::VaultWriter::open(vault, device() + "/other-device", std::move(sources));
  }
  // Builds the new state from noteA's first head on disk, so everything but the title matches the
  // version it is meant to follow.
  Json titled(const std::string& title) const {
    Json state = graphOnDisk()->heads(noteA).front()->state();
    Json data = state["data"];
    data.mutableObject().set("title", Json(title));
    state.mutableObject().set("data", data);
    return state;
  }
  // Names the version a write is based on. The race below takes this value once and gives it to
  // both writers, so neither sees the other's version as its base.
  vardle::VaultWriter::ExpectedHeads currentHeads() const {
    return {{noteA, {graphOnDisk()->heads(noteA).front()->revisionHash()}}};
  }
};

TEST_F(MirrorEditSecondDeviceTest, AnEditOnTheOtherDevicesVersionBecomesAVersionOnTopOfIt) {
  std::vector<Json> theirs{titled("Reiseplan vom Laptop")};
  otherDevice().beginWrite().commitSnapshots(theirs, currentHeads(), "edit_document");
  // Read again after the other device's commit, so this is the hash of its new version and not of
  // the seeded one.
  const std::string theirHead = graphOnDisk()->heads(noteA).front()->revisionHash();
  // This window has not reloaded yet; its graph still shows the first version.
  retitle(noteA, kEditedTitle);
  script = {MirrorEditAnswer::adopt};
  reviewMirrorEdits(sources());
  EXPECT_EQ(host.lastStatus(), "Änderung als neue Version übernommen; die Kopie der Datei bleibt erhalten.");
  const auto head = graphOnDisk()->heads(noteA);
  ASSERT_EQ(head.size(), 1u);
  // The adopted version has to sit on the head found on disk. With the first version as its
  // parent, noteA would have two heads and the size check above would fail.
  EXPECT_EQ(head.front()->parents(), Json(vardle::JsonArray{Json(theirHead)}));
  EXPECT_EQ(head.front()->state()["data"]["title"], Json(kEditedTitle));
  EXPECT_EQ(namesIn(kept).size(), 1u) << "kept on this device";
  EXPECT_FALSE(fs::exists(device() + "/other-device/mirror-edits"));
}

TEST_F(MirrorEditSecondDeviceTest, AnObjectWithTwoHeadsOffersNoAdoptionAndRefusesTheDiscard) {
  // Both devices write the note on the same version at the same moment.
  const vardle::VaultWriter::ExpectedHeads base = currentHeads();
  // Lets the hook act once, even if the step "staged" is reported again.
  bool fired = false;
  vardle::VaultWriter::Sources racing = vardle::testkit::realSources();
  // Runs inside the other device's commit, after its data is staged. The whole commit of this
  // device happens there; then the other one finishes. Both name the same base, which leaves two
  // heads.
  racing.afterWriteStep = [&](std::string_view step) {
    if (step != "staged" || fired) return;
    fired = true;
    std::vector<Json> ours{titled("Reiseplan hier")};
    vault_worker::transferableWriter(*host.current->writer())
        .beginWrite()
        .commitSnapshots(ours, base, "edit_document");
  };
  std::vector<Json> theirs{titled("Reiseplan dort")};
  otherDevice(racing).beginWrite().commitSnapshots(theirs, base, "edit_document");
  ASSERT_EQ(graphOnDisk()->heads(noteA).size(), 2u);
  // Brings the conflict into the window's own graph before the review looks for a current state to
  // compare with.
  controller->reload(true);
  const std::string edited = retitle(noteA, kEditedTitle);
  script = {MirrorEditAnswer::discard};
  reviewMirrorEdits(sources());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_FALSE(questions[0].offerAdopt);
  // With two heads there is no single current state, so lines appear without marks and without the
  // two spaces of indentation.
  EXPECT_EQ(questions[0].preview, "Titel: " + kEditedTitle + "\nZug am Morgen")
      << "no marks without a current state";
  EXPECT_EQ(host.lastStatus(), "Die Datei konnte nicht verarbeitet werden: Object has a conflict");
  EXPECT_EQ(fileBytes(copyOf(noteA)), edited);
}

TEST(MirrorEditPreview, MarksLinesTheCurrentStateLacksAndCutsLongOnes) {
  const std::string block = vardle::testkit::numberedId(1);
  const auto note = [&](const std::string& title, const std::string& text) {
    return vardle::testkit::smallDocument(vardle::testkit::numberedId(2), {block},
                                          {vardle::testkit::paragraphBlock(block, text)}, title);
  };
  // A null value stands for a file that could not be read as a state; the current state makes no
  // difference then.
  EXPECT_EQ(mirrorEditPreview(Json(), note("A", "x")),
            "Die Datei ist kein lesbarer Stand und kann nur verworfen werden.");
  // With a current state, known lines are indented and new ones marked; without one, as on the
  // next line, the text stands bare.
  EXPECT_EQ(mirrorEditPreview(note("A", "neu"), note("A", "alt")), "  Titel: A\n▶ neu");
  EXPECT_EQ(mirrorEditPreview(note("A", "neu"), std::nullopt), "Titel: A\nneu");
  // A title that is no text: the state's JSON text.
  Json odd = note("A", "x");
  Json data = odd["data"];
  data.mutableObject().set("title", Json(7));
  odd.mutableObject().set("data", data);
  EXPECT_EQ(mirrorEditPreview(odd, std::nullopt), odd.dump());

  // A line far longer than a preview after a short one: cut at the line end.
  std::string umlauts;
  // Each "ä" takes two bytes in UTF-8, so the line is 400,000 bytes long.
  for (int i = 0; i < 200'000; ++i)
    umlauts += "ä";
  EXPECT_EQ(mirrorEditPreview(note("A", umlauts), std::nullopt), "Titel: A\n…");
  // A first line that long: cut inside it, never inside a character.
  const std::string cut = mirrorEditPreview(note(umlauts, "neu"), std::nullopt);
  // The ending is a line break and the three bytes of "…", four bytes on top of the limit. The
  // lower bound leaves room for stepping back from the middle of a character while still proving
  // that the preview is nearly filled.
  EXPECT_LE(cut.size(), kMirrorEditPreviewBytes + 4);
  EXPECT_GE(cut.size(), kMirrorEditPreviewBytes - 4);
  EXPECT_TRUE(cut.ends_with("\n…"));
  EXPECT_TRUE(cut.starts_with("Titel: ää"));
  // Cutting between the two bytes of an "ä" would leave a broken sequence and fail here.
  EXPECT_TRUE(vardle::utf16::isWellFormed(cut));
  // Many short lines: cut at a line end.
  std::vector<std::string> ids;
  std::vector<Json> blocks;
  for (int i = 0; i < 20'000; ++i) {
    // Numbering starts at 100, so no block shares the id 3 of the document that holds them.
    ids.push_back(vardle::testkit::numberedId(100 + i));
    blocks.push_back(vardle::testkit::paragraphBlock(ids.back(), "Zeile " + std::to_string(i)));
  }
  const std::string many = mirrorEditPreview(
      vardle::testkit::smallDocument(vardle::testkit::numberedId(3), ids, blocks, "B"), std::nullopt);
  EXPECT_LE(many.size(), kMirrorEditPreviewBytes + 4);
  EXPECT_TRUE(many.ends_with("\n…"));
  // Drops the four bytes of "\n…", so that rfind finds the break before the last kept line and not
  // the one before the mark.
  const std::string body = many.substr(0, many.size() - 4);
  EXPECT_TRUE(body.substr(body.rfind('\n') + 1).starts_with("Zeile ")) << "whole lines only";
}

// The dialog on screen: its buttons by what is offered, the preview as plain
// text, and each way of closing it.
class MirrorEditDialogTest : public ui::testing::UiTest {
 protected:
  // Qt reports a child as visible only when its ancestors are shown, so the window is shown before
  // shownByKey is used.
  MirrorEditDialogTest() { showWindow(); }
  // Gives null both for a widget that does not exist and for one that is hidden, so a test can say
  // "not offered" without knowing which of the two the dialog does.
  QWidget* shownByKey(const QString& key) {
    auto* widget = window().findChild<QWidget*>(key);
    return widget && widget->isVisible() ? widget : nullptr;
  }
  // The preview contains markup on purpose: a label that guesses its format could show the word in
  // bold and drop the tags.
  MirrorEditQuestion question(bool offerAdopt) const {
    return {.objectId = "id",
            .path = "/v/documents/id.json",
            .preview = "▶ <b>fett</b>\n  alt",
            .offerAdopt = offerAdopt};
  }
};

TEST_F(MirrorEditDialogTest, EnterAdoptsTheOfferedEditAndThePreviewStaysPlainText) {
  const auto answer = mirrorEditDialog(&window(), question(true));
  settle();
  ASSERT_NE(shownByKey("mirror-edit"), nullptr);
  auto* preview = byKey<QLabel>("mirror-edit-preview");
  EXPECT_EQ(preview->textFormat(), Qt::PlainText);
  EXPECT_EQ(preview->text(), "▶ <b>fett</b>\n  alt");
  EXPECT_TRUE(preview->textInteractionFlags() & Qt::TextSelectableByMouse);
  ASSERT_NE(shownByKey("mirror-edit-later"), nullptr);
  ASSERT_NE(shownByKey("mirror-edit-discard"), nullptr);
  ASSERT_NE(shownByKey("mirror-edit-adopt"), nullptr);
  // The key goes to the dialog and not to a button, so this checks the default action.
  key(shownByKey("mirror-edit"), Qt::Key_Return);
  settle();
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get(), std::optional(MirrorEditAnswer::adopt));
}

TEST_F(MirrorEditDialogTest, WithoutAnAdoptionEnterDoesNothingAndEachOtherWayAnswersAsItSays) {
  const auto unanswered = mirrorEditDialog(&window(), question(false));
  settle();
  EXPECT_EQ(shownByKey("mirror-edit-adopt"), nullptr);
  // The same key as in the test above, now without an adoption to trigger. The dialog must stay
  // open, so that Enter cannot discard an edit by accident.
  key(shownByKey("mirror-edit"), Qt::Key_Return);
  settle();
  EXPECT_FALSE(unanswered.ready()) << "no default action without an adoption";
  key(shownByKey("mirror-edit"), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(unanswered.ready());
  // Escape gives no value, the same answer as the button for later, and so leaves the file as it
  // is.
  EXPECT_EQ(unanswered.get(), std::nullopt);

  const auto later = mirrorEditDialog(&window(), question(true));
  settle();
  click(shownByKey("mirror-edit-later"));
  settle();
  ASSERT_TRUE(later.ready());
  EXPECT_EQ(later.get(), std::nullopt);

  const auto discarded = mirrorEditDialog(&window(), question(true));
  settle();
  click(shownByKey("mirror-edit-discard"));
  settle();
  ASSERT_TRUE(discarded.ready());
  EXPECT_EQ(discarded.get(), std::optional(MirrorEditAnswer::discard));
  // Answering also takes the dialog off the screen.
  EXPECT_EQ(shownByKey("mirror-edit"), nullptr);
}
}  // namespace
}  // namespace qavro::lifecycle::testing
