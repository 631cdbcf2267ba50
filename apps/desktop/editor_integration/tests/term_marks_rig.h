/*
 * Connects a TermDecorations object to a real vault and index while leaving the test in control of
 * when background work ends. Index replies queue up in `answers` and matcher slices in `timers`,
 * so nothing arrives until a test runs them. The marks fetch session, contents, index and switch
 * through callbacks, which lets a test change what they see by assigning the rig's members. The
 * constructor only schedules the matcher; load() and settleMatcher() have to follow before both
 * kinds of mark appear.
 */
#pragma once

// A vault with four terms ("CM" twice), three people (two named "Max
// Muster") and one note, its search index built for real, the note open in
// an editor and the term marks over them; the index's answers wait until
// the test runs them.

#include <gtest/gtest.h>

#include <QColor>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/term_decorations.h"
#include "manual_slice_timers.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/index_build.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/held_work.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::editor_integration::term_marks_rig {

using vardle::Json;

namespace ed = vardle::editor;
namespace kit = vardle::testkit;
using vardle::Json;

// Fixed ids let the tests name aggregates and blocks directly. A new object needs an unused
// number: besides those listed here, 7320 belongs to the reference run and 7401 to 7404 to the
// aliases.
inline const std::string kContent = kit::numberedId(7101), kChange = kit::numberedId(7102);
inline const std::string kBoard = kit::numberedId(7103), kFoundation = kit::numberedId(7104);
inline const std::string kAnna = kit::numberedId(7201), kMax1 = kit::numberedId(7202),
                         kMax2 = kit::numberedId(7203);
inline const std::string kNote = kit::numberedId(7301);
inline const std::string kPlain = kit::numberedId(7311), kLinked = kit::numberedId(7312);
inline const std::string kCode = kit::numberedId(7313), kReferenced = kit::numberedId(7314);

// Each term gets exactly one alias. The name is not repeated among the aliases and is still found
// in text: "Stiftung" is marked by its name inside the alias "Anna Berg Stiftung".
inline Json termOf(const std::string& id, const std::string& aliasId, const std::string& name,
                   const std::string& alias, const std::string& description) {
  return kit::aggregateEnvelope(
      id, "term",
      Json::object({{"name", name},
                    {"description", description},
                    {"aliases", Json::array({Json::object({{"id", aliasId},
                                                           {"text", alias},
                                                           {"matchPolicy", "exact"},
                                                           {"scope", nullptr},
                                                           {"expansion", nullptr}})})},
                    {"scope", Json::object({{"projectIds", Json::array({})}, {"topicIds", Json::array({})}})},
                    {"definitionDocumentId", nullptr}}));
}

// Role and team stay null unless given. Anna has both, which the person card shows joined as
// "Redaktion · Web".
inline Json personOf(const std::string& id, const std::string& name, Json role = nullptr,
                     Json team = nullptr) {
  return kit::aggregateEnvelope(id, "person",
                                Json::object({{"name", name},
                                              {"role", std::move(role)},
                                              {"team", std::move(team)},
                                              {"email", nullptr},
                                              {"descriptionDocumentId", nullptr},
                                              {"archived", false}}));
}

// Only the plain block is meant to get marks. The other three hold "Anna Berg" as the text of a
// link, as code and as the label of a reference, where no mark may appear.
inline Json noteOf() {
  const Json linked =
      kit::blockWithRuns(kLinked, "paragraph", Json::object(),
                         Json::array({kit::textRun("Mail an "), Json::object({{"kind", "external_link"},
                                                                              {"text", "Anna Berg"},
                                                                              {"url", "https://example.org"},
                                                                              {"marks", Json::object()}})}));
  const Json referenced = kit::blockWithRuns(
      kReferenced, "paragraph", Json::object(),
      Json::array({kit::textRun("Siehe "), kit::referenceRun({.id = kit::numberedId(7320),
                                                              .targetId = kAnna,
                                                              .targetKind = "person",
                                                              .fallbackLabel = "Anna Berg"})}));
  // The id array sets the order of the blocks and the map holds them, so both must name the same
  // four. The tests hard-code offsets into the plain text (4, 11, 18, 29, 45, 55), so a changed
  // word there shifts their expectations.
  Json data = kit::noteData(
      kit::idArray({kPlain, kLinked, kCode, kReferenced}),
      kit::blockMap(
          {kit::paragraphBlock(kPlain, "Mit CM und Board: Anna Berg, Max Muster, die Anna Berg Stiftung."),
           linked,
           kit::blockWithRuns(kCode, "code", Json::object(), Json::array({kit::textRun("Anna Berg")})),
           referenced}));
  data.mutableObject().set("title", "Plan");
  data.mutableObject().set("documentType", "note");
  data.mutableObject().set("meeting", nullptr);
  return kit::aggregateEnvelope(kNote, "document", std::move(data));
}

// A vault with four terms ("CM" twice), three people (two named "Max
// Muster") and one note, its search index built for real, the note open in
// an editor and the marks over them.
struct MarksRig {
  MarksRig() {
    // The description of Kanban is a million characters long, so the card test can check that a
    // long text is shortened and that a released state is loaded again.
    std::vector<Json> states{
        termOf(kContent, kit::numberedId(7401), "Content Management", "CM", "Inhalte pflegen"),
        termOf(kChange, kit::numberedId(7402), "Change Management", "CM", "Wandel steuern"),
        termOf(kBoard, kit::numberedId(7403), "Kanban", "Board", std::string(1'000'000, 'x')),
        termOf(kFoundation, kit::numberedId(7404), "Stiftung", "Anna Berg Stiftung", "Eine Stiftung"),
        personOf(kAnna, "Anna Berg", "Redaktion", "Web"),
        personOf(kMax1, "Max Muster"),
        personOf(kMax2, "Max Muster"),
        noteOf()};
    // An empty list of heads says that the aggregate does not exist yet, which holds for all eight
    // states in this first commit.
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states)
      heads[state["id"].asString()] = {};
    vault.writer.beginWrite().commitSnapshots(states, heads, "create_document");
    // Has to run after the commit, since it builds from the vault on disk, and before the index
    // file is opened below.
    vardle::search_index::rebuildSearchIndex(vault.path(), scratch.path() + "/index", true, std::nullopt,
                                             nullptr, {});
    reopenVault();
    const vardle::RevisionStatePtr head = contents->graph->heads(kNote).front();
    const Json state = head->state();
    // State and revision hash come from the same head. The mention commands refuse a hit whose
    // hash does not fit as stale, so the two must not drift apart.
    session = std::make_shared<state::DocumentSession>(
        state, std::nullopt, "Plan", std::make_shared<documents::DocumentEditor>(state), head->revisionHash(),
        vardle::worker::systemClock()->wallNow());
    // The executor wants a shared pointer, but `answers` is a member of the rig; the empty deleter
    // keeps the last owner from deleting it.
    auto target = std::shared_ptr<vardle::testkit::HeldWork>(&answers, [](vardle::testkit::HeldWork*) {});
    index = std::make_shared<vardle::search_index::SearchIndex>(
        scratch.path() + "/index/" + vardle::search_index::kPreparedIndexFile, vardle::db::OpenMode::existing,
        vardle::search_index::SearchIndex::InBackground{.replies = vardle::worker::Executor(target)});
    // The callbacks capture `this`, so the rig must stay at its address for as long as the marks
    // live.
    marks = std::make_unique<TermDecorations>(TermDecorationSources{
        .session = [this] { return session; },
        .index = [this] { return index; },
        .contents = [this] { return contents; },
        .markTerms = [this] { return markTerms; },
        .primary = [] { return QColor(0x48, 0x64, 0xDC); },
        .language = [] { return l10n::AppLanguage::de; },
        .timers = &timers,
    });
    marks->schedulePersonMatcher();
  }

  // Replaces the contents instead of changing them, so holders of the old pointer keep a
  // consistent view. It neither informs the marks nor touches the session, which stays at the
  // revision it was opened with: call schedulePersonMatcher() afterwards if people may have
  // changed. The id lists are fixed, so a newly added person or term would have to be entered
  // here.
  void reopenVault() {
    auto next = std::make_shared<state::VaultContents>();
    next->graph = vault.graph();
    next->people = {kAnna, kMax1, kMax2};
    next->terms = {kContent, kChange, kBoard, kFoundation};
    contents = std::move(next);
  }
  void load() {
    marks->loadInlineTermMentions();
    // Runs one queued answer, the oldest, so a request left over from before would be served in
    // place of this one. ASSERT_TRUE leaves only this function; the calling test carries on after
    // the failure.
    ASSERT_TRUE(answers.runNext()) << "no answer came";
  }
  void settleMatcher() { timers.fireAll(); }
  documents::DocumentEditor& editor() { return *documents::editorOf(*session); }
  const ed::Block& block(const std::string& id) { return editor().document().block(id); }
  // Treats "no decorations" and an empty list alike. A test that must tell them apart calls
  // marks->decorations itself.
  std::vector<ed::InlineDecoration> decorationsOf(const std::string& id) {
    return marks->decorations(block(id)).value_or(std::vector<ed::InlineDecoration>{});
  }
  // "start-end label" of each decoration.
  std::vector<std::string> describe(const std::string& id) {
    std::vector<std::string> out;
    for (const ed::InlineDecoration& d : decorationsOf(id))
      out.push_back(std::to_string(d.range.start) + "-" + std::to_string(d.range.end) + " " +
                    vardle::utf16::toUtf8(d.semanticsLabel.value_or(u"")));
    return out;
  }

  // The order of the members matters, as they are destroyed from last to first: the marks go
  // before the index, both before the timers and answers they point to, and the directories on
  // disk last.
  kit::TemporaryVault vault;
  kit::ScratchDirectory scratch;
  vardle::testkit::HeldWork answers;
  typing::test::ManualSliceTimers timers;
  std::shared_ptr<const state::VaultContents> contents;
  state::DocumentSessionPtr session;
  std::shared_ptr<vardle::search_index::SearchIndex> index;
  bool markTerms = true;
  std::unique_ptr<TermDecorations> marks;
};

}  // namespace qavro::editor_integration::term_marks_rig
