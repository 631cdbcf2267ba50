/*
 * Drives ReferenceOpener against a real test vault whose surroundings are faked: each callback in
 * ReferenceSources answers at once from a shared record of prepared answers, and most of them also
 * append a line to one event list. A test sets the answers, opens an id and compares the whole
 * list, so both the destination and the order of the lookups are checked. Snapshots of the graph
 * are taken when an opener is built or reloads, which lets tests place commits before or after
 * that moment. The last tests cover previews through resolve and the plain label of a block.
 */
#include "desktop_editor_integration/reference_opening.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vault_test_support.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;
using Answer = ReferenceSources::OwnerAnswer;

// The seed fills in the rest of the state; id and name are then overwritten so that tests can
// predict both. The id must have the form of numberedId, because the expectations build theirs the
// same way.
Json entity(std::string_view kind, std::uint64_t seed, int id, const std::string& name) {
  Json state = tk::aggregate(kind, seed);
  state.mutableObject().set("id", Json(tk::numberedId(id)));
  return tk::withDataMember(std::move(state), "name", Json(name));
}

// Everything the opener did, in order, and the answers the fakes give.
struct Recorded {
  // The index lookup, the save and the reload leave no entry here, so expected lists never mention
  // them. Error messages are stored without a prefix.
  std::vector<std::string> events;
  // An empty value makes the matching fake answer "nothing found", which is the default in each
  // test.
  std::optional<std::string> indexOwner, workerOwner, redirect;
  // Passed along as the first argument of the answer; a null pointer means the lookup succeeded.
  std::exception_ptr workerFailure, redirectFailure;
  bool saveSucceeds = true;
  int reloads = 0;
};

// The record, the vault and the snapshot are members because the fakes capture this and read them
// at call time. A test can therefore change an answer between two openings.
class ReferenceOpening : public ::testing::Test {
 protected:
  ReferenceOpening() {
    // The expected messages are German literals, so the language has to be fixed before an opener
    // reports anything.
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    vault.commit({jobs::test::noteWithBlocks(kNote, {kBlock, kEmptyBlock}, "Besprechung"),
                  entity("person", 3, 3, "Ada"), entity("project", 4, 4, "Alpha"),
                  entity("template", 5, 5, "Vorlage")});
  }

  // Takes a new snapshot, so commits made before this call are visible to the opener and later
  // ones show up only after a reload. Every fake answers before it returns, so the tests need no
  // waiting.
  std::shared_ptr<ReferenceOpener> opener() {
    graph = vault.graph();
    ReferenceSources s;
    s.graph = [this] { return graph; };
    // Without an event of its own, an answer from the index shows up as a missing "worker" line.
    s.indexOwner = [this](const std::string&, Answer done) { done(nullptr, record.indexOwner); };
    s.workerOwner = [this](const std::string& id, Answer done) {
      record.events.push_back("worker " + id);
      done(record.workerFailure, record.workerOwner);
    };
    s.redirectTarget = [this](const std::string& id, Answer done) {
      record.events.push_back("redirect " + id);
      done(record.redirectFailure, record.redirect);
    };
    // The snapshot is replaced before the completed result is returned, so whatever follows the
    // reload already sees the newer graph.
    s.reload = [this] {
      ++record.reloads;
      graph = vault.graph();
      return device::AsyncResult<void>::completed();
    };
    s.save = [this] { return device::AsyncResult<bool>::completed(record.saveSucceeds); };
    s.openDocument = [this](const std::string& id, std::optional<std::string> block) {
      record.events.push_back("open " + id + (block ? " at " + *block : ""));
    };
    s.openInSecondView = [this](const std::string& id, std::optional<std::string> block) {
      record.events.push_back("second " + id + (block ? " at " + *block : ""));
    };
    s.openEntity = [this](const std::string& kind, const std::string& id) {
      record.events.push_back(kind + " " + id);
    };
    s.offerRestore = [this](const Json& state) {
      record.events.push_back("restore " + state["id"].asString());
    };
    s.error = [this](const std::string& message) { record.events.push_back(message); };
    return ReferenceOpener::create(std::move(s));
  }

  // Clears the events but neither the prepared answers nor the reload counter; both carry over to
  // the next opening within a test.
  std::vector<std::string> opened(const std::string& id, bool second = false) {
    record.events.clear();
    auto open = opener();
    open->open(id, second);
    return record.events;
  }

  const std::string kNote = tk::numberedId(1), kBlock = tk::numberedId(101),
                    kEmptyBlock = tk::numberedId(102);
  jobs::test::JobVault vault;
  std::shared_ptr<const vardle::VaultGraph> graph;
  Recorded record;
};

TEST_F(ReferenceOpening, ObjectsOpenWhereTheyLive) {
  EXPECT_EQ(opened(kNote), std::vector<std::string>{"open " + kNote});
  EXPECT_EQ(opened(kNote, true), std::vector<std::string>{"second " + kNote});
  EXPECT_EQ(opened(tk::numberedId(3), true), std::vector<std::string>{"person " + tk::numberedId(3)})
      << "people open in the main window whatever the view";
  EXPECT_EQ(opened(tk::numberedId(4)), std::vector<std::string>{"project " + tk::numberedId(4)});
  // The project opened a line earlier with the same call, so the empty list shows that a failed
  // save alone stops the opening.
  record.saveSucceeds = false;
  EXPECT_TRUE(opened(tk::numberedId(4)).empty()) << "nothing when the save fails";
  // A live template has no place to open: worker and redirect are both asked, find nothing, and
  // the message follows. saveSucceeds is still false here, so this path does not depend on it.
  EXPECT_EQ(opened(tk::numberedId(5)),
            (std::vector<std::string>{"worker " + tk::numberedId(5), "redirect " + tk::numberedId(5),
                                      "Das verlinkte Ziel kann hier nicht geöffnet werden."}));
}

TEST_F(ReferenceOpening, BlocksOpenInTheirOwnerAfterAReloadAtMostOnce) {
  record.workerOwner = kNote;
  EXPECT_EQ(opened(kBlock),
            (std::vector<std::string>{"worker " + kBlock, "open " + kNote + " at " + kBlock}));
  EXPECT_EQ(opened(kBlock, true),
            (std::vector<std::string>{"worker " + kBlock, "second " + kNote + " at " + kBlock}));
  // The worker would still give the same owner; the missing "worker" line proves it was not asked.
  record.indexOwner = kNote;
  EXPECT_EQ(opened(kBlock), std::vector<std::string>{"open " + kNote + " at " + kBlock})
      << "the index answers first";

  // An owner the loaded graph does not show yet: one reload, then it opens.
  record.indexOwner.reset();
  const std::string other = tk::numberedId(6), arriving = tk::numberedId(106);
  record.workerOwner = other;
  record.events.clear();
  // The opener must exist before the commit below. Built afterwards, it would start with a graph
  // that already holds the new note, and no reload would be needed.
  auto open = opener();
  vault.commit({jobs::test::noteWithBlocks(other, {arriving}, "Neu")});
  open->open(arriving, false);
  // The count starts at zero for the test, so 1 also shows that the three openings above did
  // without a reload.
  EXPECT_EQ(record.reloads, 1);
  EXPECT_EQ(record.events,
            (std::vector<std::string>{"worker " + arriving, "open " + other + " at " + arriving}));

  // Still missing after the reload: the arriving message.
  record.workerOwner = tk::numberedId(7);
  // The worker names note 7, which was never committed, so the reload cannot bring it in.
  EXPECT_EQ(opened(tk::numberedId(107)),
            (std::vector<std::string>{"worker " + tk::numberedId(107),
                                      "Das verlinkte Ziel ist lokal noch nicht vollständig eingetroffen."}));
  // One reload from the previous case plus one from this opening; a second attempt would give 3.
  EXPECT_EQ(record.reloads, 2) << "one reload for this opening";
}

TEST_F(ReferenceOpening, WhatCannotOpenSaysWhy) {
  // Conflict, deleted document and person, deleted block, unknown id.
  Json left = vault.headState(tk::numberedId(4)), right = left;
  left = tk::withDataMember(left, "name", Json("Alpha links"));
  right = tk::withDataMember(right, "name", Json("Alpha rechts"));
  // Both states come from the same head and are committed together, so neither replaces the other
  // and the project keeps two heads. The conflict is reported without asking the worker or the
  // redirect.
  vault.commitTogether({left}, {right});
  EXPECT_EQ(opened(tk::numberedId(4)),
            std::vector<std::string>{"Das verlinkte Ziel hat einen offenen Konflikt."});

  vault.commit({jobs::test::trashed(vault.headState(tk::numberedId(3)))});
  // The graph still knows a deleted object, so the worker is skipped, but a redirect is looked for
  // before the deletion is reported.
  EXPECT_EQ(opened(tk::numberedId(3)), (std::vector<std::string>{"redirect " + tk::numberedId(3),
                                                                 "Das verlinkte Ziel wurde gelöscht."}));
  Json note = vault.headState(kNote);
  vault.commit({jobs::test::trashed(note)});
  // A deleted document ends in an offer to restore it, where a deleted person only gets a message.
  EXPECT_EQ(opened(kNote), (std::vector<std::string>{"redirect " + kNote, "restore " + kNote}));

  const std::string gone = tk::numberedId(8), goneBlock = tk::numberedId(108), kept = tk::numberedId(109);
  vault.commit({jobs::test::noteWithBlocks(gone, {goneBlock, kept}, "Kürzer")});
  // The second commit drops goneBlock while its note stays live, so this is a deleted paragraph in
  // an existing document, not a deleted document.
  vault.commit({jobs::test::noteWithBlocks(gone, {kept}, "Kürzer")});
  EXPECT_EQ(opened(goneBlock),
            (std::vector<std::string>{"worker " + goneBlock, "redirect " + goneBlock,
                                      "Der verlinkte Absatz wurde gelöscht. Er bleibt im Versionsverlauf des "
                                      "Dokuments erhalten."}));
  // Same lookups as for the deleted block, yet a different message, because no object or block
  // ever had this id.
  EXPECT_EQ(opened(tk::numberedId(999)),
            (std::vector<std::string>{"worker " + tk::numberedId(999), "redirect " + tk::numberedId(999),
                                      "Das verlinkte Ziel ist lokal nicht verfügbar."}));
  // A failing worker ends the opening at once: the redirect is not asked, and the message says the
  // check failed, not that the target is missing.
  record.workerFailure = std::make_exception_ptr(std::runtime_error("disk"));
  EXPECT_EQ(opened(tk::numberedId(999)),
            (std::vector<std::string>{"worker " + tk::numberedId(999),
                                      "Das verlinkte Ziel konnte lokal nicht geprüft werden."}));
}

TEST_F(ReferenceOpening, RedirectsLeadToTheSurvivorOrSayTheyAreBroken) {
  vault.commit(
      {jobs::test::trashed(vault.headState(tk::numberedId(3))), entity("person", 9, 9, "Ada Lovelace")});
  record.redirect = tk::numberedId(9);
  // The redirect is consulted because person 3 is deleted; the opening then continues with the
  // live person 9 and that object's own kind.
  EXPECT_EQ(opened(tk::numberedId(3)),
            (std::vector<std::string>{"redirect " + tk::numberedId(3), "person " + tk::numberedId(9)}));
  record.redirect.reset();
  // The type of the exception picks the message: a FormatError means contradictory redirects,
  // while the runtime_error below counts as a failed check.
  record.redirectFailure = std::make_exception_ptr(vardle::FormatError("Redirect cycle"));
  EXPECT_EQ(opened(tk::numberedId(3)),
            (std::vector<std::string>{"redirect " + tk::numberedId(3),
                                      "Die Link-Weiterleitung ist widersprüchlich oder zyklisch."}));
  record.redirectFailure = std::make_exception_ptr(std::runtime_error("disk"));
  EXPECT_EQ(opened(tk::numberedId(3)),
            (std::vector<std::string>{"redirect " + tk::numberedId(3),
                                      "Die Link-Weiterleitung konnte lokal nicht geprüft werden."}));
}

TEST_F(ReferenceOpening, PreviewsDescribeObjectsAndBlocks) {
  // With a primary project set, the preview's kind line ends in that project's name, "Alpha".
  Json note = tk::withDataMember(vault.headState(kNote), "primaryProjectId", Json(tk::numberedId(4)));
  vault.commit({note});
  std::optional<ResolvedTarget> resolved;
  auto open = opener();
  open->resolve(kNote, std::nullopt, [&](std::optional<ResolvedTarget> target) { resolved = target; });
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->title, "Besprechung");
  EXPECT_EQ(resolved->kind, "Dokument · Notiz · Alpha");
  // One line for each of the note's two blocks.
  EXPECT_EQ(resolved->excerpt, "text\ntext");
  EXPECT_EQ(resolved->ownerId, kNote);

  resolved.reset();
  // Here the owner is passed in, so no lookup has to find it. For a block, the title is its own
  // text and the note's title moves to ownerTitle and the start of kind.
  open->resolve(kBlock, kNote, [&](std::optional<ResolvedTarget> target) { resolved = target; });
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->title, "text");
  EXPECT_EQ(resolved->kind, "Besprechung · paragraph · Alpha");
  EXPECT_EQ(resolved->ownerTitle, "Besprechung");

  // The worker's owner counts only under the graph the question began with.
  record.workerOwner = kNote;
  resolved.reset();
  open->resolve(kBlock, std::nullopt, [&](std::optional<ResolvedTarget> target) { resolved = target; });
  EXPECT_TRUE(resolved);
  ReferenceSources s;
  std::shared_ptr<const vardle::VaultGraph> current = vault.graph();
  s.graph = [&] { return current; };
  s.workerOwner = [&](const std::string&, Answer done) {
    // No commit lies between the two snapshots, so their content agrees; the answer must still be
    // dropped because the snapshot itself has changed since the question began.
    current = vault.graph();  // a reload meanwhile
    done(nullptr, kNote);
  };
  // The check for an empty target sits inside the callback and would pass unnoticed if the
  // callback never ran.
  bool answered = false;
  ReferenceOpener::create(std::move(s))
      ->resolve(kBlock, std::nullopt, [&](std::optional<ResolvedTarget> target) {
        answered = true;
        EXPECT_FALSE(target);
      });
  EXPECT_TRUE(answered);
}

TEST(BlockPlainLabel, JoinsRunTextsAndReferenceLabels) {
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const Json block =
      tk::blockWithRuns(tk::numberedId(1), "paragraph", Json::object(),
                        Json::array({tk::textRun("  Siehe "),
                                     tk::referenceRun({.id = "r", .targetId = "t", .fallbackLabel = "Plan"}),
                                     tk::textRun(" ")}));
  // The runs join to "  Siehe Plan "; the outer blanks are trimmed and the one between the words
  // stays.
  EXPECT_EQ(blockPlainLabel(block), "Siehe Plan");
  // Blank text and a block with no content at all both fall back to the same placeholder.
  EXPECT_EQ(blockPlainLabel(tk::paragraphBlock(tk::numberedId(2), "  ")), "Leerer Absatz");
  EXPECT_EQ(blockPlainLabel(Json::object()), "Leerer Absatz");
}

}  // namespace
}  // namespace qavro::editor_integration
