// Inspecting conflicts of a vault written by several replicas at once: the
// variants as the dialog gets them, every way the dialog ends, and the
// revision the resolution commits, checked on a graph read afresh from disk.

#include "desktop_conflicts/conflict_opening.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "conflict_preview/conflict_preview.h"
#include "desktop_i18n/date_format.h"
#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::conflicts {
namespace {

using vardle::Json;
using vardle::VaultWriter;
namespace tk = vardle::testkit;

// Fixed ids, so every replica in a test writes the same object and its commits meet as heads of
// that one object. The block id is shared too, which makes differing texts two versions of one
// block rather than two blocks.
const std::string kNote = tk::numberedId(501);
const std::string kPerson = tk::numberedId(502);
const std::string kBlock = tk::numberedId(511);

// A document with the single block kBlock, so two notes can differ only in title and text. The id
// stays kNote, which makes a second call a new state of the same document.
Json note(const std::string& title, const std::string& text) {
  return tk::smallDocument(kNote, {kBlock}, {tk::paragraphBlock(kBlock, text)}, title);
}

Json person(const std::string& name) { return tk::personAggregate(kPerson, name); }

// Two or more replicas of one vault that write at the same moment.
class ReplicaVault {
 public:
  // Returns the hashes in the order the graph yields its heads, and an empty list for an object
  // that has no revision yet. Two entries or more mean the object is in conflict.
  std::vector<std::string> heads(const std::string& id) const {
    std::vector<std::string> hashes;
    for (const auto& head : vault_.graph()->heads(id))
      hashes.push_back(head->revisionHash());
    return hashes;
  }
  // The states in one transaction on their current heads.
  void commit(VaultWriter& writer, std::vector<Json> states) const {
    // The expected heads are read here, before the write begins. A nested commit in divergeFrom
    // therefore still sees the heads its outer commit saw, because the outer one is only staged at
    // that moment.
    VaultWriter::ExpectedHeads expected;
    for (const Json& state : states) {
      const std::string id = state["id"].asString();
      // An object without heads gets no entry instead of an empty one, which is how create()
      // writes an object for the first time.
      if (auto current = heads(id); !current.empty()) expected[id] = current;
    }
    writer.beginWrite().commitSnapshots(states, expected, "edit_document");
  }
  void create(Json state) { commit(vault_.writer, {std::move(state)}); }
  // Each variant written by a replica of its own on the same heads: every
  // commit is staged while the next one is written, so all land.
  void diverge(std::vector<Json> variants) {
    std::vector<std::vector<Json>> transactions;
    // Wraps each state in a transaction of its own, so the replicas conflict on one object alone
    // and the joint dialog does not come into play.
    for (Json& variant : variants)
      transactions.push_back({std::move(variant)});
    divergeFrom(std::move(transactions), 0);
  }
  // The same with one transaction of several objects per replica.
  void divergeTogether(std::vector<std::vector<Json>> transactions) {
    divergeFrom(std::move(transactions), 0);
  }
  VaultWriter& writer() { return vault_.writer; }
  // A further replica with its own local path. The number must differ from the indices divergeFrom
  // appends to the same base path, which count up from 0.
  VaultWriter otherWriter(int n) const {
    return VaultWriter::open(vault_.path(), vault_.otherLocal() + std::to_string(n), tk::realSources());
  }
  std::shared_ptr<vardle::VaultGraph> graph() const { return vault_.graph(); }

 private:
  // Writes variants[at] and, while that commit is staged, recurses for the next one. With three
  // variants, 0 is staged, then 1 is staged, then 2 is written completely; after that 1 lands and
  // 0 last. Each had read its expected heads before another landed, so the vault ends with three
  // heads.
  void divergeFrom(std::vector<std::vector<Json>> variants, std::size_t at) {
    if (at >= variants.size()) return;
    // The last variant needs no hook, as nothing has to happen during its commit. It goes through
    // the vault's own writer and ends the recursion.
    if (at + 1 == variants.size()) return commit(vault_.writer, variants[at]);
    // Lets the nested write run once, even if the step is reported again. The hook captures this
    // flag, the variants and the index by reference, which holds because the commit below returns
    // before this frame ends.
    bool fired = false;
    VaultWriter::Sources sources = tk::realSources();
    sources.afterWriteStep = [&](std::string_view step) {
      if (step != "staged" || fired) return;
      fired = true;
      // The list is passed by value, so the nested call works on a copy and variants[at] is still
      // intact for the outer commit.
      divergeFrom(variants, at + 1);
    };
    VaultWriter other =
        VaultWriter::open(vault_.path(), vault_.otherLocal() + std::to_string(at), std::move(sources));
    commit(other, variants[at]);
  }

  tk::TemporaryVault vault_;
};

// Runs inspectConflict against a real vault with scripted dialogs. A test sets the answers below,
// calls inspect() and then checks what was asked, the order of events, the status messages and the
// heads left in the vault.
class ConflictInspectionTest : public ::testing::Test {
 protected:
  // Built anew for each inspect(). The callbacks capture the fixture and read its members when
  // called, so a test may change them between two inspections, and the services must not outlive
  // the fixture. Every asynchronous service returns an already completed or failed result, so the
  // whole flow runs inside the call.
  std::shared_ptr<const ConflictServices> services() {
    auto s = std::make_shared<ConflictServices>();
    s->shown = [] { return true; };
    s->running = [this] { return running; };
    s->save = [this] {
      events.push_back("save");
      return device::AsyncResult<bool>::completed(saves);
    };
    // Read-only mode takes away both the graph and the writer, so the flow has nothing to read
    // from or write to.
    s->graph = [this]() -> std::shared_ptr<const vardle::VaultGraph> {
      return readOnly ? nullptr : vault.graph();
    };
    s->writer = [this]() -> std::shared_ptr<const VaultWriter> {
      return readOnly ? nullptr : std::make_shared<VaultWriter>(vault.writer());
    };
    s->formatPreviews = [](std::vector<Json> states) {
      return device::AsyncResult<std::vector<std::string>>::completed(
          conflict_preview::formatConflictPreviews(states));
    };
    // A window this high reaches the upper bound of the dialog body, hence the 500 that the first
    // test expects.
    s->windowHeight = [] { return 900; };
    // Logs no event, so a dialog that was shown appears in `asked` but not in `events`. The hook
    // runs after the content was handed over and before the answer, which is the time in which
    // another device can change the vault.
    s->ask = [this](DocumentConflictContent content) {
      asked.push_back(content);
      if (beforeAnswer) beforeAnswer();
      return device::AsyncResult<std::optional<std::string>>::completed(answer(content));
    };
    // Composing is offered only if a state was prepared before the services are built; without the
    // callback the dialog content is not composable. The callback returns that state whatever it
    // is given and records its input for the test.
    if (composed)
      s->compose = [this](std::vector<Json> states, std::optional<Json> base) {
        composedFrom = states.size();
        composedBase = base;
        return device::AsyncResult<std::optional<Json>>::completed(*composed);
      };
    s->askFields = [this](std::vector<FieldRow> rows, std::size_t variants) {
      events.push_back("fields");
      askedRows = rows;
      // The tests that reach this dialog diverge a person into exactly two variants.
      EXPECT_EQ(variants, 2u);
      return device::AsyncResult<std::optional<FieldChoices>>::completed(fieldAnswer(rows));
    };
    s->askJoint = [this](JointConflictContent content) {
      events.push_back("joint");
      jointAsked.push_back(content);
      return device::AsyncResult<std::optional<std::int64_t>>::completed(jointSide);
    };
    s->resolveJoint = [this](const VaultWriter& writer, std::string id, std::int64_t side,
                             VaultWriter::ExpectedHeads heads) {
      events.push_back("resolve joint");
      // The writer arrives as const, so the write is begun on a copy. The other two resolve
      // callbacks do the same.
      VaultWriter copy = writer;
      return device::AsyncResult<std::string>::completed(
          copy.beginWrite().resolveJointConflict(id, side, heads));
    };
    s->holdRunning = [this]() -> std::shared_ptr<void> {
      events.push_back("running");
      // A shared_ptr built with a deleter calls it even for a null pointer. "released" is
      // therefore logged at the moment the last owner drops the hold, which lets the tests check
      // how long it was kept.
      return std::shared_ptr<void>(nullptr, [this](void*) { events.push_back("released"); });
    };
    // Commits for real and turns an exception into a failed result, as an asynchronous job would
    // deliver it.
    s->resolveChosen = [this](const VaultWriter& writer, std::string id, std::string chosen,
                              std::vector<std::string> heads) {
      events.push_back("resolve");
      try {
        VaultWriter copy = writer;
        const std::string hash = copy.beginWrite().resolveDocumentConflict(id, heads, chosen);
        // Thrown after the commit, so the vault already holds the resolution while the caller sees
        // a failure.
        if (lostReply) throw vardle::StateError("The reply was lost");
        return device::AsyncResult<std::string>::completed(hash);
      } catch (const std::exception&) {
        return device::AsyncResult<std::string>::failed(std::current_exception());
      }
    };
    s->resolveComposed = [this](const VaultWriter& writer, std::string id, Json state,
                                std::vector<std::string> heads) {
      events.push_back("resolve composed");
      VaultWriter copy = writer;
      return device::AsyncResult<std::string>::completed(
          copy.beginWrite().resolveDocumentConflictWithState(id, heads, state));
    };
    // Only logged: the tests look at the vault's graph themselves and need no reloaded view.
    s->reload = [this] {
      events.push_back("reload");
      return device::AsyncResult<void>::completed();
    };
    s->repairMirror = [this](const std::string& id) { events.push_back("repair " + id); };
    s->status = [this](const std::string& message) { statuses.push_back(message); };
    s->describe = [](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    s->formatTime = [](const std::string& instant) { return i18n::formatInstant(instant); };
    return s;
  }

  void inspect(const std::string& id) {
    // The services complete at once, so an unfinished result would mean the flow waits for
    // something no one will deliver. ASSERT leaves only this helper; the test itself goes on.
    const auto done = inspectConflict(services(), id);
    ASSERT_TRUE(done.ready());
  }

  // The one resolution transaction of the vault, or null.
  Json resolution() const {
    Json found;
    const auto graph = vault.graph();
    for (const auto& [id, transaction] : graph->transactions())
      if (transaction["operation"]["kind"] == Json("resolve_conflict")) {
        // A second resolution fails the test but does not stop the scan, and the later one is
        // returned. A test that resolves two objects in one vault cannot use this helper.
        EXPECT_TRUE(found.isNull()) << "a second resolution";
        found = transaction;
      }
    return found;
  }

  // Reads the first revision of the transaction only, so it needs a transaction with at least one.
  // The parents are sorted because their stored order is not what the tests compare.
  static std::vector<std::string> parentsOf(const Json& transaction) {
    std::vector<std::string> parents;
    for (const Json& parent : transaction["revisions"][0]["parents"].asArray())
      parents.push_back(parent.asString());
    std::sort(parents.begin(), parents.end());
    return parents;
  }

  ReplicaVault vault;
  bool running = false;
  bool saves = true;
  bool readOnly = false;
  bool lostReply = false;
  // Must be set before inspect(), since its presence decides whether composing is offered at all.
  std::optional<Json> composed;
  std::size_t composedFrom = 0;
  std::optional<Json> composedBase;
  std::function<void()> beforeAnswer;
  // The answer is a revision hash to choose that variant, an empty string to take the composed
  // state, or nullopt to decide later, which is the default.
  std::function<std::optional<std::string>(const DocumentConflictContent&)> answer =
      [](const DocumentConflictContent&) { return std::nullopt; };
  std::vector<DocumentConflictContent> asked;
  std::vector<FieldRow> askedRows;
  std::vector<JointConflictContent> jointAsked;
  // The index of the side to keep, counted from 0.
  std::optional<std::int64_t> jointSide;
  // Maps each row's key to the index of the variant whose value is kept. The default nullopt
  // cancels; an empty map is a valid answer when there are no rows.
  std::function<std::optional<FieldChoices>(const std::vector<FieldRow>&)> fieldAnswer =
      [](const std::vector<FieldRow>&) { return std::nullopt; };
  // One log across the services, so a test can compare the order of steps and not only whether
  // they happened.
  std::vector<std::string> events;
  std::vector<std::string> statuses;
};

// The whole path for a document. The vault ends with four revisions: the common base, the two
// variants and the resolution, which becomes the only head.
TEST_F(ConflictInspectionTest, VariantTwoBecomesTheOneHeadWithEveryHeadAsParent) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Plan A", "Anfang"), note("Plan B", "Anders")});
  const std::vector<std::string> before = vault.heads(kNote);
  ASSERT_EQ(before.size(), 2u);
  answer = [](const DocumentConflictContent& content) { return content.variants[1].revisionHash; };
  inspect(kNote);

  ASSERT_EQ(asked.size(), 1u);
  const DocumentConflictContent& content = asked.front();
  ASSERT_EQ(content.variants.size(), 2u);
  // The variants are numbered by revision hash, so the test cannot know whether "Plan A" or "Plan
  // B" is second. It takes the expected title from the content the dialog got.
  EXPECT_LT(content.variants[0].revisionHash, content.variants[1].revisionHash);
  // rfind with position 0 can match only at the start, so this checks a prefix. The time after it
  // is left open.
  EXPECT_EQ(content.baseLine.rfind("Gemeinsame Basis: „Plan“ vom ", 0), 0u) << content.baseLine;
  EXPECT_EQ(content.bodyHeight, 500);
  EXPECT_FALSE(content.composable);
  for (const ConflictVariant& variant : content.variants) {
    EXPECT_EQ(variant.preview.rfind("▶ Titel: ", 0), 0u) << "the titles differ, so each is marked";
    EXPECT_EQ(variant.device.size(), 8u);
    EXPECT_NE(variant.time, "?");
  }

  const auto graph = vault.graph();
  const auto heads = graph->heads(kNote);
  ASSERT_EQ(heads.size(), 1u);
  const std::string chosenTitle = content.variants[1].title;
  EXPECT_EQ(heads.front()->state()["data"]["title"], Json(chosenTitle));
  const Json transaction = resolution();
  ASSERT_FALSE(transaction.isNull());
  std::vector<std::string> sorted = before;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(parentsOf(transaction), sorted);
  // The hold is taken after the answer and before the write, and let go only after the reload, so
  // the application counts as busy until it shows the new state.
  EXPECT_EQ(events, (std::vector<std::string>{"save", "running", "resolve", "reload", "released"}));
  EXPECT_EQ(statuses, std::vector<std::string>{kDocumentConflictDecided});
  // Every variant stays in the history.
  EXPECT_EQ(graph->revisionsOf(kNote).size(), 4u);
}

// With three heads the order must still follow the hashes, and the resolution must name all three
// as parents; a head left out would survive beside it as a second one.
TEST_F(ConflictInspectionTest, ThreeHeadsAreNumberedByRevisionHashWhateverTheirTimes) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Eins", "a"), note("Zwei", "b"), note("Drei", "c")});
  answer = [](const DocumentConflictContent& content) { return content.variants[2].revisionHash; };
  inspect(kNote);
  ASSERT_EQ(asked.size(), 1u);
  const auto& variants = asked.front().variants;
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_TRUE(std::is_sorted(variants.begin(), variants.end(),
                             [](const auto& a, const auto& b) { return a.revisionHash < b.revisionHash; }));
  const auto heads = vault.graph()->heads(kNote);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->state()["data"]["title"], Json(variants[2].title));
  EXPECT_EQ(parentsOf(resolution()).size(), 3u);
}

// The default answer is nullopt. The save comes before the dialog, so it is the one event; no hold
// is taken, no status is shown and both heads remain.
TEST_F(ConflictInspectionTest, DecidingLaterWritesNothingAndMarksNothingBusy) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Plan A", "x"), note("Plan B", "y")});
  inspect(kNote);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(events, std::vector<std::string>{"save"});
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(vault.heads(kNote).size(), 2u);
}

// Three refusals on the same vault, each at a later point: a running job stops the flow before the
// save, a failed save stops it before the dialog, and a missing writer ends it with a message.
TEST_F(ConflictInspectionTest, NothingIsAskedWhileRunningAfterAFailedSaveOrWithoutAWriter) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Plan A", "x"), note("Plan B", "y")});
  running = true;
  inspect(kNote);
  EXPECT_TRUE(events.empty());
  running = false;
  saves = false;
  inspect(kNote);
  // Still a single entry, because the attempt made while running had not reached the save.
  EXPECT_EQ(events, std::vector<std::string>{"save"});
  saves = true;
  readOnly = true;
  inspect(kNote);
  EXPECT_EQ(statuses, std::vector<std::string>{kReadOnly});
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(vault.heads(kNote).size(), 2u);
}

// With one head there are no variants to choose between, so the flow reports that the object needs
// a joint resolution instead of opening a dialog.
TEST_F(ConflictInspectionTest, AnObjectWithOneHeadNeedsAJointResolution) {
  vault.create(note("Plan", "Anfang"));
  inspect(kNote);
  EXPECT_EQ(statuses, std::vector<std::string>{kNeedsJointResolution});
  EXPECT_TRUE(asked.empty());
}

// A person takes the field dialog, and the state made from the choices is committed on both heads
// through resolveComposed.
TEST_F(ConflictInspectionTest, APersonIsDecidedFieldByFieldAndNeverOpensTheDocumentDialog) {
  vault.create(person("Ada"));
  vault.diverge({person("Ada L."), person("Ada Lovelace")});
  ASSERT_EQ(vault.heads(kPerson).size(), 2u);
  fieldAnswer = [](const std::vector<FieldRow>& rows) {
    FieldChoices choices;
    for (const FieldRow& row : rows)
      choices[row.key] = 1;
    return std::optional<FieldChoices>(choices);
  };
  inspect(kPerson);
  EXPECT_TRUE(asked.empty());
  // Only fields that differ become rows. The two persons differ in name alone, which gives exactly
  // one.
  ASSERT_EQ(askedRows.size(), 1u);
  EXPECT_EQ(askedRows[0].key, "name");
  const auto heads = vault.graph()->heads(kPerson);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->state()["data"]["name"], askedRows[0].values[1]);
  EXPECT_EQ(parentsOf(resolution()).size(), 2u);
  EXPECT_EQ(statuses, std::vector<std::string>{kFieldConflictResolved});
  EXPECT_EQ(events, (std::vector<std::string>{"save", "fields", "running", "resolve composed", "reload",
                                              "released"}));
}

// One side deletes the person while the other adds an extension. Both differences must reach the
// user, the extension under its own key "extensions.colour", while the equal name gives no row.
TEST_F(ConflictInspectionTest, ADeletionAndExtensionsAreRowsOfTheirOwnNeverDecidedSilently) {
  vault.create(person("Ada"));
  Json trashed = person("Ada");
  trashed.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
  Json extended = person("Ada");
  extended.mutableObject().set("extensions", Json::object({{"colour", "blau"}}));
  vault.diverge({trashed, extended});
  fieldAnswer = [](const std::vector<FieldRow>&) { return std::optional<FieldChoices>(); };
  inspect(kPerson);
  std::vector<std::string> keys;
  for (const FieldRow& row : askedRows)
    keys.push_back(row.key);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "deletedAt"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "extensions.colour"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "name"), keys.end());
  EXPECT_EQ(vault.heads(kPerson).size(), 2u) << "cancelled: nothing written";
}

// Each replica changes both documents in one transaction, so choosing for one of them alone would
// tear a transaction apart. Inspecting either document leads to the joint dialog, and one answer
// settles both.
TEST_F(ConflictInspectionTest, ATransactionOfTwoDocumentsOnEachSideIsDecidedForBoth) {
  const std::string other = tk::numberedId(503);
  const std::string otherBlock = tk::numberedId(512);
  // The title doubles as the block text, so the variants of the second document differ in both.
  auto second = [&](const std::string& title) {
    return tk::smallDocument(other, {otherBlock}, {tk::paragraphBlock(otherBlock, title)}, title);
  };
  vault.create(note("Plan", "Anfang"));
  vault.create(second("Ziel"));
  vault.divergeTogether({{note("Plan A", "a"), second("Ziel A")}, {note("Plan B", "b"), second("Ziel B")}});
  ASSERT_EQ(vault.heads(kNote).size(), 2u);
  jointSide = 1;
  inspect(kNote);
  ASSERT_EQ(jointAsked.size(), 1u);
  const JointConflictContent& content = jointAsked.front();
  EXPECT_TRUE(content.resolvable);
  ASSERT_EQ(content.sides.size(), 2u);
  ASSERT_EQ(content.documentTitles.size(), 2u);
  for (const auto& side : content.sides)
    for (const JointDocumentView& document : side)
      EXPECT_EQ(document.preview.rfind("▶ Titel: ", 0), 0u) << "a single state marks every line";
  EXPECT_TRUE(asked.empty()) << "no document dialog for a joint conflict";
  const auto graph = vault.graph();
  ASSERT_EQ(graph->heads(kNote).size(), 1u);
  ASSERT_EQ(graph->heads(other).size(), 1u);
  // The order of the documents within a side is not assumed, so the first title of the chosen side
  // may belong to either object.
  const std::string chosenNote = content.sides[1].front().title;
  EXPECT_TRUE(graph->heads(kNote).front()->state()["data"]["title"] == Json(chosenNote) ||
              graph->heads(other).front()->state()["data"]["title"] == Json(chosenNote));
  const Json transaction = resolution();
  ASSERT_FALSE(transaction.isNull());
  EXPECT_EQ(transaction["revisions"].asArray().size(), 2u) << "both documents in one transaction";
  EXPECT_EQ(statuses, std::vector<std::string>{kJointConflictDecided});
}

// Long variants, edited at both ends: the dialog gets both, and the chosen
// one becomes the one head with every block. (The merge dialog's test runs
// 5,000 blocks; here the vault's writes under the sanitizers set the size.)
TEST_F(ConflictInspectionTest, LongVariantsEndInTheChosenHead) {
  auto longNote = [](const std::string& first, const std::string& last) {
    std::vector<std::string> roots;
    std::vector<Json> blocks;
    // Blocks 0 and 999 carry the given texts and the 998 between them are the same in every
    // variant. The ids run from 30000 to 30999, which the checks below use to find both ends.
    for (int i = 0; i < 1000; ++i) {
      roots.push_back(tk::numberedId(30000 + i));
      const std::string text = i == 0 ? first : i == 999 ? last : "Absatz " + std::to_string(i);
      blocks.push_back(tk::paragraphBlock(roots.back(), text));
    }
    return tk::smallDocument(kNote, roots, blocks, "Lang");
  };
  vault.create(longNote("Anfang", "Ende"));
  vault.diverge({longNote("Anfang A", "Ende"), longNote("Anfang", "Ende B")});
  answer = [](const DocumentConflictContent& content) { return content.variants[1].revisionHash; };
  inspect(kNote);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked.front().variants.size(), 2u);
  const auto heads = vault.graph()->heads(kNote);
  ASSERT_EQ(heads.size(), 1u);
  const Json& data = heads.front()->state()["data"];
  EXPECT_EQ(data["rootBlockIds"].asArray().size(), 1000u);
  const bool firstEdited = data["blocksById"][tk::numberedId(30000)]["runs"][0]["text"] == Json("Anfang A");
  const bool lastEdited = data["blocksById"][tk::numberedId(30999)]["runs"][0]["text"] == Json("Ende B");
  // Which variant sorts second depends on the hashes, so either edit may be the one present, but
  // not both or neither. Both would mean the variants were merged, neither that the base came
  // back.
  EXPECT_NE(firstEdited, lastEdited) << "exactly the chosen variant's edit";
  EXPECT_EQ(parentsOf(resolution()).size(), 2u);
  EXPECT_EQ(statuses, std::vector<std::string>{kDocumentConflictDecided});
}

// Heads whose states differ only in `updatedAt`: a document still gets its
// dialog and a person a field dialog without rows; either way the choice
// commits one resolution with both heads as parents.
TEST_F(ConflictInspectionTest, HeadsThatDifferOnlyInTheirUpdateTimeAreStillDecided) {
  // Takes the state by value, so each call changes its own copy.
  auto touched = [](Json state, const char* at) {
    state.mutableObject().set("updatedAt", Json(at));
    return state;
  };
  vault.create(note("Plan", "Anfang"));
  vault.diverge({touched(note("Plan", "Anfang"), "2026-02-01T00:00:00.000Z"),
                 touched(note("Plan", "Anfang"), "2026-02-02T00:00:00.000Z")});
  ASSERT_EQ(vault.heads(kNote).size(), 2u);
  answer = [](const DocumentConflictContent& content) { return content.variants[0].revisionHash; };
  inspect(kNote);
  ASSERT_EQ(asked.size(), 1u);
  // The update time is not part of the preview, so the user sees two equal texts although the
  // revisions differ.
  EXPECT_EQ(asked.front().variants[0].preview, asked.front().variants[1].preview);
  EXPECT_EQ(vault.heads(kNote).size(), 1u);
  EXPECT_EQ(statuses, std::vector<std::string>{kDocumentConflictDecided});

  // The same vault now holds a second conflict and, afterwards, a second resolution. The checks
  // below therefore read the parents from the head's own revision and look at the last status
  // only.
  vault.create(person("Ada"));
  vault.diverge({touched(person("Ada"), "2026-02-01T00:00:00.000Z"),
                 touched(person("Ada"), "2026-02-02T00:00:00.000Z")});
  ASSERT_EQ(vault.heads(kPerson).size(), 2u);
  // An empty map confirms the dialog without any choice; nullopt would cancel and leave both
  // heads.
  fieldAnswer = [](const std::vector<FieldRow>&) { return std::optional<FieldChoices>(FieldChoices{}); };
  inspect(kPerson);
  EXPECT_TRUE(askedRows.empty()) << "no field to choose";
  const auto heads = vault.graph()->heads(kPerson);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->state()["data"]["name"], Json("Ada"));
  EXPECT_EQ(heads.front()->revision()["parents"].asArray().size(), 2u);
  EXPECT_EQ(statuses.back(), kFieldConflictResolved);
}

// composeFields without a vault. Variant 1 is chosen for each key: its name and colour replace
// those of variant 0, its deletedAt is added, and "size", which only variant 0 has, is removed
// because the chosen side lacks it.
TEST(FieldRows, TheChosenVariantsValuesAreComposedAndAMissingOneRemoved) {
  Json first = person("Ada");
  Json second = person("Grace");
  second.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
  second.mutableObject().set("extensions", Json::object({{"colour", "rot"}}));
  first.mutableObject().set("extensions", Json::object({{"colour", "blau"}, {"size", 3}}));
  const std::vector<Json> variants{first, second};
  const Json merged = composeFields(
      variants, {{"name", 1}, {"deletedAt", 1}, {"extensions.colour", 1}, {"extensions.size", 1}});
  EXPECT_EQ(merged["data"]["name"], Json("Grace"));
  EXPECT_EQ(merged["deletedAt"], Json("2026-03-04T05:06:07.000Z"));
  EXPECT_EQ(merged["extensions"]["colour"], Json("rot"));
  EXPECT_EQ(merged["extensions"].find("size"), nullptr);
  // Two variants allow the indices 0 and 1, so 2 is refused with an exception.
  EXPECT_THROW(composeFields(variants, {{"name", 2}}), vardle::FormatError);
  // Values are shown as text for the user: null as a placeholder, true as a word, an array as
  // JSON. Labels below are translated for a known key, while an unknown one such as an extension's
  // is shown as it stands.
  EXPECT_EQ(shownValue(Json()), "(leer)");
  EXPECT_EQ(shownValue(Json(true)), "ja");
  EXPECT_EQ(shownValue(Json::array({"a"})), "[\"a\"]");
  EXPECT_EQ(fieldLabel("email"), "E-Mail");
  EXPECT_EQ(fieldLabel("colour"), "colour");
}

// The dialog is open on two heads while another replica resolves them. The answer then names heads
// that are no longer current, so its commit is refused, the user is told, and the hold is released
// all the same.
TEST_F(ConflictInspectionTest, ResolvedMeanwhileByAnotherDeviceIsRefusedAndSaidSo) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Plan A", "x"), note("Plan B", "y")});
  std::string theirs;
  beforeAnswer = [this, &theirs] {
    // The number 9 keeps this replica's local path apart from the one diverge() used with index 0.
    VaultWriter other = vault.otherWriter(9);
    const auto heads = vault.heads(kNote);
    theirs = heads.front();
    other.beginWrite().resolveDocumentConflict(kNote, heads, theirs);
  };
  answer = [](const DocumentConflictContent& content) { return content.variants[1].revisionHash; };
  inspect(kNote);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses.front().rfind("Konflikt bleibt erhalten oder muss erneut geprüft werden: ", 0), 0u)
      << statuses.front();
  EXPECT_EQ(events.back(), "released");
  const auto heads = vault.graph()->heads(kNote);
  ASSERT_EQ(heads.size(), 1u) << "the other device's resolution stands";
  for (const ConflictVariant& variant : asked.front().variants) {
    // Finds the variant the other device chose, to compare its title with the head. The two
    // devices may have picked the same variant or different ones.
    if (variant.revisionHash == theirs) {
      EXPECT_EQ(heads.front()->state()["data"]["title"], Json(variant.title));
    }
  }
}

// The commit lands but its reply fails. The flow must tell this from a refused write: it reports
// the resolution as published, asks for the repair of that object and shows no conflict error.
TEST_F(ConflictInspectionTest, AResolutionThatLandedDespiteAFailureIsReportedAndItsCopyRepaired) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Plan A", "x"), note("Plan B", "y")});
  lostReply = true;
  answer = [](const DocumentConflictContent& content) { return content.variants[0].revisionHash; };
  inspect(kNote);
  EXPECT_EQ(statuses, std::vector<std::string>{kPublishedMirrorPending});
  EXPECT_NE(std::find(events.begin(), events.end(), "repair " + kNote), events.end());
  EXPECT_EQ(events.back(), "released");
}

// The state from the merge replaces both variants and gets both heads as parents.
TEST_F(ConflictInspectionTest, AComposedStateIsCommittedOnEveryHead) {
  vault.create(note("Plan", "Anfang"));
  vault.diverge({note("Plan A", "x"), note("Plan B", "y")});
  composed = note("Plan AB", "x und y");
  // An empty string is an answer, unlike nullopt: it chooses the composed state instead of a
  // revision.
  answer = [](const DocumentConflictContent&) { return std::string(); };
  inspect(kNote);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked.front().composable);
  EXPECT_EQ(composedFrom, 2u);
  ASSERT_TRUE(composedBase.has_value());
  // The merge received the common ancestor, recognised by its title from before the variants.
  EXPECT_EQ((*composedBase)["data"]["title"], Json("Plan"));
  const auto heads = vault.graph()->heads(kNote);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(jobs::sameDraftContent(heads.front()->state(), *composed));
  EXPECT_EQ(parentsOf(resolution()).size(), 2u);
  EXPECT_EQ(statuses, std::vector<std::string>{kDocumentConflictDecided});
}

// A text that is no time, an empty one and a missing field lead to the same mark, not to an
// exception. For a valid instant the test only asks that it is not the mark.
TEST(ConflictTexts, TimesThatDoNotParseShowAQuestionMark) {
  const auto format = [](const std::string& instant) { return i18n::formatInstant(instant); };
  EXPECT_EQ(revisionTime(Json::object({{"authoredAt", "gestern"}}), format), "?");
  EXPECT_EQ(revisionTime(Json::object({{"authoredAt", ""}}), format), "?");
  EXPECT_EQ(revisionTime(Json::object({}), format), "?");
  EXPECT_NE(revisionTime(Json::object({{"authoredAt", "2026-03-04T05:06:07.000Z"}}), format), "?");
}

TEST(ConflictTexts, TheBodyHeightFollowsTheWindowWithinItsBounds) {
  // Between the bounds the body is 120 lower than the window: 520 gives 400. At 200 the result
  // would be 80 and is raised to 300; at 2000 it would be 1880 and is cut to 500.
  const std::vector<std::pair<int, int>> cases{{200, 300}, {420, 300}, {520, 400}, {620, 500}, {2000, 500}};
  for (const auto& [window, body] : cases)
    EXPECT_EQ(conflictBodyHeight(window), body) << window;
}

// Heads whose histories merged crosswise have two nearest common ancestors:
// no base is named, and the merge gets none.
TEST(ConflictTexts, ACrissCrossHistoryHasNoUniqueBase) {
  // The history is built by hand, because it needs exact parents for each revision. The title
  // carries the first character of the hash, such as "Plan a", so the states differ.
  vardle::RevisionStates states;
  auto add = [&states](const std::string& hash, std::vector<std::string> parents) {
    Json list = Json::array();
    for (const std::string& parent : parents)
      list.mutableArray().push_back(Json(parent));
    const Json record = Json::object({{"objectId", kNote},
                                      {"revisionHash", hash},
                                      {"parents", list},
                                      {"authoredAt", "2026-01-01T00:00:00.000Z"}});
    states.set(hash, std::make_shared<vardle::RevisionState>(record, note("Plan " + hash.substr(0, 1), "x")));
  };
  const std::string root(64, '0'), a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  add(root, {});
  add(a, {root});
  add(b, {root});
  // c and d both merge a and b. Both a and b are then ancestors of each head, and neither descends
  // from the other, so there is no single nearest one; root is common too but lies further back.
  add(c, {a, b});
  add(d, {a, b});
  vardle::VaultGraph::Contents contents;
  contents.vaultId = "vault-crossed";
  contents.states = states;
  contents.baseOrder = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{kNote});
  const vardle::VaultGraph graph(std::move(contents));
  const auto heads = sortedHeads(graph, kNote);
  // Only c and d are named as a parent by no other revision, so they are the heads.
  ASSERT_EQ(heads.size(), 2u);
  std::optional<Json> base;
  // The time format passes its input through, as no time appears in this line. The optional must
  // stay empty, so that a merge does not start from one of two equally near ancestors.
  EXPECT_EQ(baseLine(
                graph, heads, [](const std::string& t) { return t; }, &base),
            "Gemeinsame Basis: nicht eindeutig bestimmbar");
  EXPECT_FALSE(base.has_value());
}

}  // namespace
}  // namespace qavro::conflicts
