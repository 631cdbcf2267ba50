/*
 * Checks how the PDF program's reply, a status line, a page count and pages each preceded by their
 * byte length, is decoded into a status and pages. Table rows go straight to `decodeReply`; one
 * further test runs `extractPdfText` with a fake program that counts its runs, and another probes
 * the total text budget.
 */
#include <gtest/gtest.h>

#include "fake_pdf_program.h"
#include "vardle_index/pdf_text.h"

namespace vardle::pdf_text {
namespace {

struct ReplyCase {
  const char* name;
  std::string reply;
  PdfTextLayer layer;
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// Blank pages are kept although the status becomes "no_text_layer", while refusals drop their
// pages. In PageCut the reply announces five bytes and holds three.
const ReplyCase kReplyCases[] = {
    {"Pages", replyOf("ready", {"a", "b\nc"}), {"ready", {"a", "b\nc"}}},
    {"BlankPages", replyOf("ready", {"", " \t"}), {"no_text_layer", {"", " \t"}}},
    {"NoPages", replyOf("ready"), {"no_text_layer", {}}},
    {"Password", replyOf("password_protected"), {"password_protected", {}}},
    {"RefusalWithPages", replyOf("invalid", {"a"}), {"invalid", {}}},
    {"UnknownStatus", replyOf("fine", {"a"}), {"invalid", {}}},
    {"Empty", "", {"invalid", {}}},
    {"CountMissing", "ready\n", {"invalid", {}}},
    {"CountNotANumber", "ready\nx\n", {"invalid", {}}},
    {"PageCut", "ready\n1\n5\nabc", {"invalid", {}}},
    {"BytesLeftOver", replyOf("ready", {"a"}) + "z", {"invalid", {}}},
    {"PageNotUtf8", replyOf("ready", {"\xC0\x80"}), {"invalid", {}}},
    {"Pages512",
     replyOf("ready", std::vector<std::string>(512, "")),
     {"no_text_layer", std::vector<std::string>(512)}},
    {"Pages513", replyOf("ready", std::vector<std::string>(513, "")), {"too_many_pages", {}}},
    {"PageAbove100000", replyOf("ready", {std::string(100'001, 'a')}), {"too_much_text", {}}},
    // Characters above U+FFFF count two units each.
    {"SupplementaryCharacters",
     replyOf("ready", {[] {
               std::string page;
               // 50,001 characters of two units make 100,002, above the 100,000 a page may have,
               // though there are far fewer characters than that.
               for (int i = 0; i < 50'001; ++i)
                 page += "\xF0\x9F\x98\x80";
               return page;
             }()}),
     {"too_much_text", {}}},
};

class PdfReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(PdfReply, DecodesToItsLayer) { EXPECT_EQ(decodeReply(GetParam().reply), GetParam().layer); }

INSTANTIATE_TEST_SUITE_P(Replies, PdfReply, testing::ValuesIn(kReplyCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PdfText, LargePdfIsRefusedBeforeTheProgramRuns) {
  FakePdfProgram program;
  EXPECT_EQ(extractPdfText(std::string(kLargestPdf + 1, 'x'), program), (PdfTextLayer{"too_large", {}}));
  // A count of zero proves that the size check comes first. The short input below then reaches the
  // program, which gives its default reply whatever the bytes are.
  EXPECT_EQ(program.runs, 0);
  EXPECT_EQ(extractPdfText(std::string(10, 'x'), program), (PdfTextLayer{"ready", {"page one"}}));
}

TEST(PdfText, PagesUpToTheBudgetAreKept) {
  std::vector<std::string> pages(20, std::string(100'000, 'a'));
  // 20 pages of 100,000 and this one make 2,097,152 units, exactly the budget. The letter added
  // later passes only the total, as this page stays below its own limit.
  pages.push_back(std::string(97'152, 'b'));
  EXPECT_EQ(decodeReply(replyOf("ready", pages)).status, "ready");
  pages.back() += "b";
  EXPECT_EQ(decodeReply(replyOf("ready", pages)).status, "too_much_text");
}

}  // namespace
}  // namespace vardle::pdf_text
