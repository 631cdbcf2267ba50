#include "document_formats/document_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/errors.h"

namespace qavro::document_facts {
namespace {

using vardle::Json;
using vardle::editor::EditorDocument;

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
    const std::string runs =
        b.text.empty() ? "[]" : "[{\"kind\":\"text\",\"text\":\"" + b.text + "\",\"marks\":{}}]";
    byId += "\"" + b.id + "\":{\"id\":\"" + b.id + "\",\"type\":\"" + b.type + "\",\"attrs\":" + b.attrs +
            ",\"runs\":" + runs + ",\"children\":[]}";
  }
  return EditorDocument::fromStateData(
      vardle::json_reader::parse("{\"rootBlockIds\":[" + roots + "],\"blocksById\":{" + byId + "}}"));
}

std::string taskAttrs(const std::string& status, const std::string& due = "") {
  std::string task = "{\"status\":\"" + status + "\"";
  if (!due.empty()) task += ",\"due\":" + due;
  return "{\"task\":" + task + "}}";
}

const i18n::FixedOffsetZone kUtcZone{std::chrono::seconds{0}};

TEST(DocumentFactsWords, LettersAndDigitsOfAnyScriptFormWords) {
  struct Case {
    std::u16string text;
    std::int64_t words;
  };
  for (const Case& c : {Case{u"", 0}, Case{u"Hallo?", 1}, Case{u"E-Mail 42", 3}, Case{u"  ---  ", 0},
                        Case{u"Straße über Ölfeld", 3}, Case{u"日本語 текст", 2}, Case{u"a1b2 c", 2},
                        Case{u"\U0001D400\U0001D401 x", 2}})
    EXPECT_EQ(countWords(c.text), c.words) << std::string(c.text.begin(), c.text.end());
}

TEST(DocumentFactsReading, MinutesAreWordsPerTwoHundredRoundedUp) {
  for (const auto& [words, minutes] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {200, 1}, {201, 2}, {401, 3}}) {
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
  const DocumentFacts facts = documentFacts(document, "2025-01-05", kUtcZone);
  EXPECT_EQ(facts.words, 3 + 1 + 1 + 1 + 1);
  EXPECT_EQ(facts.characters, 15 + 5 + 6 + 3 + 4);
  EXPECT_EQ(facts.images, 1);
  EXPECT_EQ(facts.attachments, 2);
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
  EXPECT_EQ(facts.openTasks, 5);
  EXPECT_EQ(facts.overdueTasks, 2);  // 2025-01-04 and "12025-01-0" (sorts before, as text)
  EXPECT_EQ(facts.earliestDue, "12025-01-0");
}

TEST(DocumentFactsDue, DayFromDateFromInstantInZoneOrNone) {
  struct Case {
    const char* task;
    std::optional<std::string> day;
  };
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
  EXPECT_EQ(facts.openByHeading.size(), 1000U);
  EXPECT_EQ(facts.openTasks, 9000);
  EXPECT_EQ(facts.openByHeading.at("h0"), 9);  // level 9 reads as 6: each heading closes the one before
  EXPECT_EQ(facts.words, 1000 + 9000 * 2);
}

}  // namespace
}  // namespace qavro::document_facts
