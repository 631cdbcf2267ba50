/*
 * Checks the figures drawn from an editor document: words, characters, reading time, open and
 * overdue tasks, and open tasks per heading. Small helpers write a document as JSON text and parse
 * it, so the tests start from the same state data the editor reads. The early tests pin single
 * rules with tables, and the later ones run whole documents through documentFacts. The last two
 * hold DocumentFactsMemo against that full walk, one for equal results over many edits and one for
 * how few blocks it reads again.
 */
#include "document_formats/document_facts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/operations.h"

namespace qavro::document_facts {
namespace {

using vardle::Json;
using vardle::editor::EditorDocument;

// The strings go into the JSON without escaping, so id and text must not contain quotes or
// backslashes.
struct FactsBlock {
  std::string id;
  std::string type;
  std::string text;
  std::string attrs = "{}";  // JSON text
};

// A flat document of the blocks in order.
EditorDocument factsDocument(const std::vector<FactsBlock>& blocks) {
  std::string roots;
  std::string byId;
  for (const FactsBlock& b : blocks) {
    if (!roots.empty()) roots += ",";
    if (!byId.empty()) byId += ",";
    roots += "\"" + b.id + "\"";
    // An empty text gives an empty runs list, not a run with empty text.
    const std::string runs =
        b.text.empty() ? "[]" : "[{\"kind\":\"text\",\"text\":\"" + b.text + "\",\"marks\":{}}]";
    byId += "\"" + b.id + "\":{\"id\":\"" + b.id + "\",\"type\":\"" + b.type + "\",\"attrs\":" + b.attrs +
            ",\"runs\":" + runs + ",\"children\":[]}";
  }
  return EditorDocument::fromStateData(
      vardle::json_reader::parse("{\"rootBlockIds\":[" + roots + "],\"blocksById\":{" + byId + "}}"));
}

// due is raw JSON, so a plain string needs its own quotes: "open" with "\"morgen\"" gives
// {"task":{"status":"open","due":"morgen"}}. Without it the task has no due member.
std::string taskAttrs(const std::string& status, const std::string& due = "") {
  std::string task = "{\"status\":\"" + status + "\"";
  if (!due.empty()) task += ",\"due\":" + due;
  return "{\"task\":" + task + "}}";
}

// The zone for due instants that name none of their own.
const i18n::FixedOffsetZone kUtcZone{std::chrono::seconds{0}};

TEST(DocumentFactsWords, LettersAndDigitsOfAnyScriptFormWords) {
  struct Case {
    std::u16string text;
    std::int64_t words;
  };
  // A hyphen separates words, so "E-Mail 42" counts three, while a run of Japanese letters without
  // spaces counts one. The last case uses letters outside the basic plane: each takes two UTF-16
  // units and has to be read as one letter.
  for (const Case& c : {Case{u"", 0}, Case{u"Hallo?", 1}, Case{u"E-Mail 42", 3}, Case{u"  ---  ", 0},
                        Case{u"Straße über Ölfeld", 3}, Case{u"日本語 текст", 2}, Case{u"a1b2 c", 2},
                        Case{u"\U0001D400\U0001D401 x", 2}})
    EXPECT_EQ(countWords(c.text), c.words) << std::string(c.text.begin(), c.text.end());
}

TEST(DocumentFactsReading, MinutesAreWordsPerTwoHundredRoundedUp) {
  for (const auto& [words, minutes] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {200, 1}, {201, 2}, {401, 3}}) {
    // Filled by hand, since the reading time is checked from the word count alone.
    DocumentFacts facts;
    facts.words = words;
    EXPECT_EQ(facts.readingMinutes(), minutes) << words;
  }
}

TEST(DocumentFactsHeadings, LevelsAreWholeNumbersClampedWithoutOverflow) {
  struct Case {
    const char* attrs;
    int level;
  };
  // Fractions are cut off, so 2.9 gives 2, and a value that is not a number gives 1. The huge
  // values need clamping before any conversion to int, because converting a double that does not
  // fit is undefined.
  for (const Case& c :
       {Case{"{}", 1}, Case{"{\"level\":3}", 3}, Case{"{\"level\":9}", 6}, Case{"{\"level\":0}", 1},
        Case{"{\"level\":-4}", 1}, Case{"{\"level\":2.9}", 2}, Case{"{\"level\":\"3\"}", 1},
        Case{"{\"level\":1000000000000000000}", 6}, Case{"{\"level\":1e300}", 6},
        Case{"{\"level\":-1e300}", 1}, Case{"{\"level\":null}", 1}})
    EXPECT_EQ(headingLevel(vardle::json_reader::parse(c.attrs)), c.level) << c.attrs;
  EXPECT_EQ(headingLevel(Json("not a map")), 1);
}

TEST(DocumentFacts, CountsTextImagesAttachmentsAndTasks) {
  const EditorDocument document = factsDocument({
      {"p", "paragraph", "Ein Satz, zwei?"},
      {"i", "image", ""},
      {"a", "attachment", ""},
      {"a2", "attachment", ""},
      {"t1", "task", "offen", taskAttrs("open")},
      {"t2", "task", "fertig", taskAttrs("done")},
      {"t3", "task", "weg", taskAttrs("cancelled")},
      {"t4", "task", "ohne", "{\"task\":{}}"},
  });
  // No task here has a due day, so today's date has no influence on the result.
  const DocumentFacts facts = documentFacts(document, "2025-01-05", kUtcZone);
  EXPECT_EQ(facts.words, 3 + 1 + 1 + 1 + 1);
  EXPECT_EQ(facts.characters, 15 + 5 + 6 + 3 + 4);
  EXPECT_EQ(facts.images, 1);
  EXPECT_EQ(facts.attachments, 2);
  // t1 and t4: a task without a status counts as open. The cancelled t3 is neither open nor done,
  // yet its text still counts towards words and characters.
  EXPECT_EQ(facts.openTasks, 2);
  EXPECT_EQ(facts.doneTasks, 1);
  EXPECT_EQ(facts.overdueTasks, 0);
  EXPECT_FALSE(facts.earliestDue);
}

TEST(DocumentFacts, OpenTasksCountForEveryHeadingOfTheirSection) {
  const EditorDocument document = factsDocument({
      {"A", "heading", "A", "{\"level\":1}"},
      {"B", "heading", "B", "{\"level\":2}"},
      {"t1", "task", "x", taskAttrs("open")},
      {"C", "heading", "C", "{\"level\":2}"},
      {"C3", "heading", "C3", "{\"level\":3}"},
      {"t2", "task", "y", taskAttrs("open")},
      {"t3", "task", "z", taskAttrs("done")},
      {"D", "heading", "D", "{\"level\":1}"},
  });
  const DocumentFacts facts = documentFacts(document, "2025-01-05", kUtcZone);
  // A heading's section ends at the next heading of the same or a higher rank. t1 counts for B and
  // A; C then closes B, and t2 counts for C3, C and A. The done t3 adds nothing, and D keeps an
  // entry of 0.
  const std::map<std::string, std::int64_t, std::less<>> expected{
      {"A", 2}, {"B", 1}, {"C", 1}, {"C3", 1}, {"D", 0}};
  EXPECT_EQ(facts.openByHeading, expected);
}

TEST(DocumentFacts, OverdueAndEarliestDueAmongOpenTasks) {
  const EditorDocument document = factsDocument({
      {"yesterday", "task", "a", taskAttrs("open", "{\"date\":\"2025-01-04\"}")},
      {"today", "task", "b", taskAttrs("open", "{\"date\":\"2025-01-05T10:00\"}")},
      {"week", "task", "c", taskAttrs("open", "{\"date\":\"2025-01-12\"}")},
      {"doneEarly", "task", "d", taskAttrs("done", "{\"date\":\"2024-01-01\"}")},
      {"malformed", "task", "e", taskAttrs("open", "\"morgen\"")},
      {"far", "task", "f", taskAttrs("open", "{\"date\":\"12025-01-01\"}")},
  });
  const DocumentFacts facts = documentFacts(document, "2025-01-05", kUtcZone);
  // All but the done task; the one with a malformed due stays open but has no due day. A task due
  // today is not overdue.
  EXPECT_EQ(facts.openTasks, 5);
  EXPECT_EQ(facts.overdueTasks, 2);  // 2025-01-04 and "12025-01-0" (sorts before, as text)
  EXPECT_EQ(facts.earliestDue, "12025-01-0");
}

TEST(DocumentFactsDue, DayFromDateFromInstantInZoneOrNone) {
  struct Case {
    const char* task;
    std::optional<std::string> day;
  };
  // A date gives its first ten characters, and a shorter one gives no day. An instant is moved
  // into its own zone: 23:30 UTC is 00:30 the next day in Berlin. Without a zone the one passed in
  // applies, but an unknown zone name gives no day instead of falling back.
  const std::vector<Case> cases{
      {"{\"due\":{\"date\":\"2025-03-04T22:00:00Z\"}}", "2025-03-04"},
      {"{\"due\":{\"date\":\"2025-03\"}}", std::nullopt},
      {"{\"due\":{\"at\":\"2025-03-04T23:30:00Z\",\"timeZone\":\"Europe/Berlin\"}}", "2025-03-05"},
      {"{\"due\":{\"at\":\"2025-03-04T23:30:00Z\"}}", "2025-03-04"},
      {"{\"due\":{\"at\":\"2025-03-04T23:30:00Z\",\"timeZone\":\"Nowhere/City\"}}", std::nullopt},
      {"{\"due\":{\"at\":\"gestern\"}}", std::nullopt},
      {"{\"due\":[]}", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(taskDueDay(vardle::json_reader::parse(c.task), kUtcZone), c.day) << c.task;
  // Nine hours ahead, 23:30 UTC is 08:30 on the following day.
  const i18n::FixedOffsetZone tokyo{std::chrono::hours{9}};
  EXPECT_EQ(taskDueDay(vardle::json_reader::parse("{\"due\":{\"at\":\"2025-03-04T23:30:00Z\"}}"), tokyo),
            "2025-03-05");
}

TEST(DocumentFacts, LargeDocumentsWalkOnce) {
  std::vector<FactsBlock> blocks;
  for (int i = 0; i < 10000; ++i)
    blocks.push_back(i % 10 == 0
                         ? FactsBlock{"h" + std::to_string(i), "heading", "Kopf", "{\"level\":9}"}
                         : FactsBlock{"p" + std::to_string(i), "task", "zwei Worte", taskAttrs("open")});
  const DocumentFacts facts = documentFacts(factsDocument(blocks), "2025-01-05", kUtcZone);
  // One block in ten is a heading, which gives 1000 headings with nine open tasks after each.
  EXPECT_EQ(facts.openByHeading.size(), 1000U);
  EXPECT_EQ(facts.openTasks, 9000);
  EXPECT_EQ(facts.openByHeading.at("h0"), 9);  // level 9 reads as 6: each heading closes the one before
  EXPECT_EQ(facts.words, 1000 + 9000 * 2);
}

// The memo beside the whole walk over random edits: texts typed and
// deleted, blocks turned into tasks, headings, images or back, inserted,
// removed and moved, and the day moving on.
TEST(DocumentFactsMemo, EqualsTheWholeWalkAfterEveryRandomEdit) {
  std::vector<FactsBlock> start;
  // Divisibility by five is tested first, so blocks 0 and 15 are headings although three divides
  // them too. The condition on the attributes repeats this, so only tasks get a status.
  for (int i = 0; i < 24; ++i)
    start.push_back({"b" + std::to_string(i),
                     i % 5 == 0   ? "heading"
                     : i % 3 == 0 ? "task"
                                  : "paragraph",
                     "Wort " + std::to_string(i), i % 3 == 0 && i % 5 != 0 ? taskAttrs("open") : "{}"});
  EditorDocument document = factsDocument(start);
  // One memo lives through all the steps, so anything stale it keeps from an earlier edit shows up
  // in a later comparison.
  DocumentFactsMemo memo(kUtcZone);
  // A fixed seed makes a failing step repeatable with the same standard library; the
  // distribution's results may differ between libraries.
  std::mt19937 random(20251);
  // Gives 0 to n - 1 and needs n of at least 1, which is why an empty document is handled apart
  // below.
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const std::vector<std::pair<std::string, std::string>> kinds{
      {"paragraph", "{}"},
      {"heading", "{\"level\":1}"},
      {"heading", "{\"level\":3}"},
      {"task", taskAttrs("open", "{\"date\":\"2025-01-04\"}")},
      {"task", taskAttrs("open", "{\"date\":\"2025-01-09\"}")},
      {"task", taskAttrs("done")},
      {"task", taskAttrs("cancelled")},
      {"image", "{}"},
      {"attachment", "{}"},
  };
  const std::vector<std::u16string> typed{u"x", u" ", u"Straße", u"42", u"-", u"日本"};
  int next = 0;
  std::string today = "2025-01-05";
  for (int step = 0; step < 600; ++step) {
    const std::vector<std::string>& order = document.order();
    // Copied, because the edits below can change the order this id comes from.
    const std::string id =
        order.empty() ? std::string() : order[static_cast<std::size_t>(pick(static_cast<int>(order.size())))];
    const int choice = order.empty() ? 3 : pick(12);
    try {
      // Choices 0 to 3 insert a piece of text at one point, 4 and 5 delete up to three units. A
      // deletion that starts at the very end covers an empty range.
      if (choice < 6) {  // typing or deleting in a text
        const vardle::editor::Block& block = document.block(id);
        const auto length = static_cast<int>(block.length());
        const int at = pick(length + 1);
        const int end = choice < 4 ? at : std::min(length, at + 1 + pick(3));
        vardle::editor::Runs runs;
        if (choice < 4) runs.push_back(vardle::editor::textRun(typed[static_cast<std::size_t>(pick(6))]));
        vardle::editor::ReplaceRuns(id, at, end, runs).apply(document);
      } else if (choice < 8) {
        const auto& [type, attrs] = kinds[static_cast<std::size_t>(pick(static_cast<int>(kinds.size())))];
        vardle::editor::SetBlock(id, type, vardle::json_reader::parse(attrs)).apply(document);
      } else if (choice < 10) {
        const auto& [type, attrs] = kinds[static_cast<std::size_t>(pick(static_cast<int>(kinds.size())))];
        vardle::editor::Runs runs{vardle::editor::textRun(u"neu und frisch")};
        std::vector<vardle::editor::Block> blocks;
        // The "n" prefix keeps new ids apart from the "b" ids of the start, and the counter is not
        // reused even if the insert is refused.
        blocks.emplace_back("n" + std::to_string(next++), type, vardle::json_reader::parse(attrs),
                            vardle::editor::RunList(runs));
        // One more position than there are blocks, so that the new block can also land at the end.
        vardle::editor::InsertSubtree(std::nullopt, pick(static_cast<int>(order.size()) + 1),
                                      std::move(blocks))
            .apply(document);
      } else if (choice == 10) {
        vardle::editor::RemoveSubtree(id).apply(document);
      } else {
        vardle::editor::MoveBlock(id, std::nullopt, pick(static_cast<int>(order.size()))).apply(document);
      }
    } catch (const vardle::Error&) {
      continue;  // an edit the document refuses changes nothing
    }
    // After an accepted edit at step 149 the day becomes 2025-01-10, so open tasks due on the 9th
    // turn overdue without their blocks being touched. The memo must therefore react to the day as
    // well as to edits.
    if (step % 150 == 149) today = "2025-01-1" + std::to_string(step / 150);
    // Stops at the first difference, since the memo's state carries over into the following steps.
    ASSERT_EQ(memo.facts(document, today), documentFacts(document, today, kUtcZone)) << "step " << step;
  }
}

TEST(DocumentFactsMemo, AnEditReadsOnlyTheBlockItChanged) {
  std::vector<FactsBlock> blocks;
  for (int i = 0; i < 200; ++i)
    blocks.push_back({"p" + std::to_string(i), "paragraph", "zwei Worte"});
  EditorDocument document = factsDocument(blocks);
  DocumentFactsMemo memo(kUtcZone);
  EXPECT_EQ(memo.facts(document, "2025-01-05").words, 400);
  EXPECT_EQ(memo.blocksRead(), 200U);
  EXPECT_EQ(memo.facts(document, "2025-01-05").words, 400);
  // The same document and day again: the count covers the latest call alone and is zero when
  // nothing changed.
  EXPECT_EQ(memo.blocksRead(), 0U);
  // Puts "drei " in front of "zwei Worte", so this block goes from two words to three and the
  // total from 400 to 401.
  vardle::editor::ReplaceRuns("p7", 0, 0, {vardle::editor::textRun(u"drei ")}).apply(document);
  EXPECT_EQ(memo.facts(document, "2025-01-05").words, 401);
  EXPECT_EQ(memo.blocksRead(), 1U);
}

}  // namespace
}  // namespace qavro::document_facts
