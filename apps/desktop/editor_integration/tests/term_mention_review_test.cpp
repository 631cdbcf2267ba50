// The review of a term's mentions: the entries of its three pickers, the
// choices reaching the open, link and ignore operations with the chosen
// mention, and every way the review ends without acting: no index, no
// mentions, a failed read, a stale mention, and a vault switch or a change
// of the mention while a picker is open or the index is read.

#include "desktop_editor_integration/term_mention_review.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::editor_integration {
namespace {

// Ids derive from the document, so "d1" gives block "d1-b" and revision "rev-d1", while alias and
// excerpt stay fixed to keep labels predictable. The term id is "term-api" for each mention,
// whatever term a test picks, so a result naming "term-sla" can only come from the first picker.
TermMentionHit reviewMention(const std::string& document, const std::string& title, bool ignored = false,
                             bool ambiguous = false) {
  TermMentionHit mention;
  mention.documentId = document;
  mention.blockId = document + "-b";
  mention.termId = "term-api";
  mention.title = title;
  mention.aliasText = "API";
  mention.sourceExcerpt = "die API ruft";
  mention.revisionHash = "rev-" + document;
  mention.ignored = ignored;
  mention.ambiguous = ambiguous;
  return mention;
}

class TermMentionReviewEntries : public ::testing::Test {
 protected:
  TermMentionReviewEntries() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
  ~TermMentionReviewEntries() override { l10n::setCurrentLanguage(before_); }

 private:
  // Initialised before the constructor body switches to German, so it holds the language the
  // destructor has to put back for later tests.
  l10n::AppLanguage before_ = l10n::currentLanguage();
};

// Whitespace alone counts as no name, and the fallback replaces only the label: the value stays
// the term's id, which is what a choice hands on.
TEST_F(TermMentionReviewEntries, TermsWithoutANameAreOfferedAsBegriff) {
  const auto items =
      reviewTermItems({{"t1", "Schnittstelle"}, {"t2", ""}, {"t3", "   "}, {"t4", "\u200fשלום"}});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "Schnittstelle");
  EXPECT_EQ(items[1].label, "Begriff");
  EXPECT_EQ(items[2].label, "Begriff") << "a blank name is no name";
  EXPECT_EQ(items[3].label, QString::fromUtf8("\u200fשלום")) << "right-to-left marks stay";
  EXPECT_EQ(items[3].value, "t4");
  for (const auto& item : items)
    EXPECT_TRUE(item.detail.isEmpty());
}

// The label joins title and excerpt. The detail takes the first that applies: ignored, then
// ambiguous, then the alias text.
TEST_F(TermMentionReviewEntries, MentionsNameTheirDocumentExcerptAndState) {
  struct Case {
    const char* name;
    TermMentionHit mention;
    QString label;
    QString detail;
  };
  const std::string longTitle(1000, 'x');
  const Case cases[] = {
      {"recognised", reviewMention("d1", "Architektur"), "Architektur · die API ruft", "API"},
      {"ignored", reviewMention("d2", "Notizen", true), "Notizen · die API ruft", "ignoriert"},
      {"ambiguous", reviewMention("d3", "Notizen", false, true), "Notizen · die API ruft", "mehrdeutig"},
      {"ignored wins over ambiguous", reviewMention("d4", "N", true, true), "N · die API ruft", "ignoriert"},
      {"blank title", reviewMention("d5", "  "), "Ohne Titel · die API ruft", "API"},
      {"1,000 characters", reviewMention("d6", longTitle),
       QString::fromStdString(longTitle) + " · die API ruft", "API"},
  };
  std::vector<TermMentionHit> mentions;
  for (const Case& c : cases)
    mentions.push_back(c.mention);
  const auto items = reviewMentionItems(mentions);
  ASSERT_EQ(items.size(), std::size(cases));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].label, cases[i].label) << cases[i].name;
    EXPECT_EQ(items[i].detail, cases[i].detail) << cases[i].name;
    // The value is the position in the list passed in, not an id, so entries have to keep the
    // order of the mentions they were built from.
    EXPECT_EQ(items[i].value, i) << cases[i].name;
  }
}

// A mention that is not current yields no entries even in a writable vault; a current one in a
// vault that can't be written keeps "open" alone. An ignored mention changes the third label but
// not its value "ignore", so the direction has to be taken from the mention.
TEST_F(TermMentionReviewEntries, ActionsFollowWhetherTheMentionIsCurrentAndTheVaultWritable) {
  struct Case {
    const char* name;
    bool ignored;
    bool current;
    bool writable;
    std::vector<std::string> values;
    std::vector<QString> labels;
  };
  const Case cases[] = {
      {"current, writable",
       false,
       true,
       true,
       {"open", "link", "ignore"},
       {"Öffnen", "Als Begriff verknüpfen", "Ignorieren"}},
      {"ignored",
       true,
       true,
       true,
       {"open", "link", "ignore"},
       {"Öffnen", "Als Begriff verknüpfen", "Ignorieren aufheben"}},
      {"read-only or busy", false, true, false, {"open"}, {"Öffnen"}},
      {"stale", false, false, true, {}, {}},
      {"stale and read-only", true, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    const auto items = reviewActionItems(reviewMention("d", "T", c.ignored), c.current, c.writable);
    std::vector<std::string> values;
    std::vector<QString> labels;
    for (const auto& item : items) {
      values.push_back(item.value);
      labels.push_back(item.label);
    }
    EXPECT_EQ(values, c.values) << c.name;
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

// The review over recording fakes: the index answers when the test says so.
class TermMentionReviewTest : public ui::testing::UiTest {
 protected:
  TermMentionReviewTest() {
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    showWindow();
  }
  ~TermMentionReviewTest() override { l10n::setCurrentLanguage(before_); }

  // The callbacks capture the fixture and read its fields when called, so a test can change the
  // vault, staleness or index state in the middle of a running review.
  TermMentionReviewSources sources() {
    return TermMentionReviewSources{
        .terms = [this] { return terms; },
        .readMentions = [this](const std::string& termId)
            -> std::optional<device::AsyncResult<std::vector<TermMentionHit>>> {
          // Recorded before the index check, so an attempt on a closed index is counted too.
          reads.push_back(termId);
          if (!indexOpen) return std::nullopt;
          // Each read gets a new promise, so `answer` has to come after the term is chosen;
          // earlier it would complete the promise of a previous read.
          reading = device::AsyncPromise<std::vector<TermMentionHit>>();
          return reading.result();
        },
        .guard = [this]() -> std::function<bool()> {
          // Without a vault there is no guard function at all. Otherwise the vault is copied at
          // the start: a guard made for "/vaults/arbeit" turns false once the field says
          // "/vaults/privat" or `mounted` is cleared.
          if (!vault) return {};
          return [this, start = vault] { return mounted && vault == start; };
        },
        .busy = [this] { return busy; },
        .readOnly = [] { return false; },
        .current = [this](const TermMentionHit& mention) { return !stale.contains(mention.documentId); },
        .error = [this](const std::string& message) { messages.push_back(message); },
        .open =
            [this](const TermMentionHit& mention, const std::string& termId, bool confirm) {
              // Open and link share one callback and differ only in the last argument, so the
              // recorded prefix shows which was asked for.
              actions.push_back((confirm ? "link " : "open ") + mention.documentId + " " + termId);
            },
        .ignore =
            [this](const TermMentionHit& mention, const std::string& termId, bool ignore) {
              actions.push_back((ignore ? "ignore " : "unignore ") + mention.documentId + " " + termId);
            },
        .place = [this]() -> QWidget* { return &window(); },
    };
  }

  void start() {
    review = reviewTermMention(sources());
    settle();
  }
  bool pickerShown() { return !window().findChildren<ui::MTextField*>("pick-query").isEmpty(); }
  // Set `expectedTitle` first: the window is searched for a visible label with exactly that text,
  // and an empty string means none was found.
  QString pickerTitle() {
    for (QLabel* label : window().findChildren<QLabel*>())
      if (label->isVisible() && label->text() == QString::fromStdString(expectedTitle)) return label->text();
    return {};
  }
  // Probes "pick-0", "pick-1" and so on and stops at the first missing number, so it relies on
  // gapless numbering. It returns object names, not the displayed texts.
  std::vector<QString> rows() {
    std::vector<QString> labels;
    for (int i = 0;; ++i) {
      const auto found = window().findChildren<ui::MListRow*>(QStringLiteral("pick-%1").arg(i));
      if (found.isEmpty()) return labels;
      labels.push_back(found.front()->objectName());
    }
  }
  // Types `query` into the open picker and takes the first entry with Enter.
  void choose(const QString& query) {
    auto* field = qobject_cast<QLineEdit*>(byKey<ui::MTextField>("pick-query")->editor());
    ASSERT_NE(field, nullptr);
    field->setText(query);
    // Qt's setText does not emit textEdited, which is kept for edits by the user, so the signal is
    // raised by hand to make the query count as typed.
    Q_EMIT field->textEdited(query);
    flush();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
  }
  void cancel() {
    QTest::keyClick(qobject_cast<QLineEdit*>(byKey<ui::MTextField>("pick-query")->editor()), Qt::Key_Escape);
    settle();
  }
  void answer(std::vector<TermMentionHit> mentions) {
    reading.complete(std::move(mentions));
    settle();
  }

  std::vector<ReviewedTerm> terms{{"term-api", "Schnittstelle"}, {"term-sla", "Servicevertrag"}};
  // One plain and one ignored mention, so both directions of the ignore operation can be reached.
  std::vector<TermMentionHit> mentions{reviewMention("d1", "Architektur"),
                                       reviewMention("d2", "Protokoll", true)};
  std::optional<std::string> vault = "/vaults/arbeit";
  bool mounted = true;
  bool busy = false;
  bool indexOpen = true;
  std::set<std::string> stale;
  std::vector<std::string> reads;
  std::vector<std::string> messages;
  std::vector<std::string> actions;
  std::string expectedTitle;
  device::AsyncPromise<std::vector<TermMentionHit>> reading;
  device::AsyncResult<void> review = device::AsyncResult<void>::completed();

 private:
  l10n::AppLanguage before_ = l10n::currentLanguage();
};

TEST_F(TermMentionReviewTest, EachChoiceReachesItsOperationWithTheChosenMentionAndTerm) {
  struct Case {
    QString mentionQuery;
    QString actionQuery;
    std::string action;
  };
  const Case cases[] = {
      {"Architektur", "Öffnen", "open d1 term-sla"},
      {"Architektur", "verknüpfen", "link d1 term-sla"},
      {"Architektur", "Ignorieren", "ignore d1 term-sla"},
      {"Protokoll", "aufheben", "unignore d2 term-sla"},
  };
  // The rounds share one fixture, hence the clearing. For the last case: "Servicevertrag" starts a
  // read for "term-sla", "Protokoll" picks the ignored d2, and "aufheben" matches "Ignorieren
  // aufheben", recording "unignore d2 term-sla".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    actions.clear();
    reads.clear();
    start();
    choose("Servicevertrag");
    EXPECT_EQ(reads, std::vector<std::string>{"term-sla"});
    EXPECT_FALSE(pickerShown()) << "nothing to pick while the index reads";
    answer(mentions);
    choose(c.mentionQuery);
    expectedTitle = c.mentionQuery.toStdString();
    EXPECT_EQ(pickerTitle(), c.mentionQuery) << "the third picker is titled with the document";
    choose(c.actionQuery);
    EXPECT_EQ(actions, std::vector<std::string>{c.action});
    EXPECT_TRUE(review.ready());
    EXPECT_FALSE(pickerShown());
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(TermMentionReviewTest, AStaleMentionGetsAnEmptyThirdPickerThatOnlyCancels) {
  // Stale before the mention is picked, so the third picker is built without entries; Enter must
  // leave it open, and Escape ends the review.
  stale.insert("d1");
  start();
  choose("Schnittstelle");
  answer(mentions);
  choose("Architektur");
  ASSERT_TRUE(pickerShown());
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(byKey<QLabel>("pick-none")->isVisible()) << "Nichts gefunden.";
  QTest::keyClick(qobject_cast<QLineEdit*>(byKey<ui::MTextField>("pick-query")->editor()), Qt::Key_Return);
  settle();
  EXPECT_TRUE(pickerShown()) << "Enter takes nothing";
  cancel();
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(review.ready());
}

TEST_F(TermMentionReviewTest, AMentionThatWentStaleWhileThePickerWasOpenIsNotActedOn) {
  start();
  choose("Schnittstelle");
  answer(mentions);
  choose("Architektur");
  // The action entries were built while d1 was still current, so "Ignorieren" can still be chosen;
  // currency has to be checked again after the choice, not only when the picker is built.
  stale.insert("d1");  // the document was edited meanwhile
  choose("Ignorieren");
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(review.ready());
}

TEST_F(TermMentionReviewTest, AVaultSwitchDuringTheReviewCommitsNothingToTheNewVault) {
  // While the index reads.
  start();
  choose("Schnittstelle");
  // The read is already under way and its guard remembers the old vault, so the answer arrives for
  // a vault that is no longer open.
  vault = "/vaults/privat";
  answer(mentions);
  EXPECT_FALSE(pickerShown()) << "no mention picker over the other vault";
  EXPECT_TRUE(review.ready());
  // While the action picker is open.
  vault = "/vaults/arbeit";
  start();
  choose("Schnittstelle");
  answer(mentions);
  choose("Architektur");
  vault = "/vaults/privat";
  choose("Ignorieren");
  // While the mention picker is open, then the home screen goes.
  vault = "/vaults/arbeit";
  start();
  choose("Schnittstelle");
  answer(mentions);
  // The vault stays the same here; only the unmounted screen makes the guard fail.
  mounted = false;
  choose("Architektur");
  // Nothing is cleared between the three rounds, so these checks cover all of them: ending this
  // way is silent, with no status message either.
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(review.ready());
}

// Three rounds in order: no read is started, a read returns an empty list, a read fails. The
// messages accumulate, so their order is checked as well.
TEST_F(TermMentionReviewTest, NoIndexNoMentionsOrAFailedReadSayWhyInTheStatusLine) {
  indexOpen = false;
  start();
  choose("Schnittstelle");
  indexOpen = true;
  start();
  choose("Schnittstelle");
  answer({});
  start();
  choose("Schnittstelle");
  // The exception's own text must not reach the status line; the expected message is the general
  // German one.
  reading.fail(std::make_exception_ptr(std::runtime_error("database is locked")));
  settle();
  EXPECT_EQ(messages, (std::vector<std::string>{"Suchindex nicht verfügbar.", "Keine Erwähnungen gefunden.",
                                                "Vorkommen konnten nicht gelesen werden."}));
  EXPECT_FALSE(pickerShown());
  EXPECT_TRUE(actions.empty());
}

TEST_F(TermMentionReviewTest, ACancelledTermPickerReadsNothingAndNoVaultOpensNoPicker) {
  start();
  cancel();
  EXPECT_TRUE(reads.empty());
  EXPECT_TRUE(review.ready());
  // An empty vault makes the guard callback return an empty function, and the review then
  // completes without asking for a term.
  vault.reset();
  start();
  EXPECT_FALSE(pickerShown());
  EXPECT_TRUE(review.ready());
}

TEST_F(TermMentionReviewTest, FiveThousandTermsFilterToTheOneTyped) {
  terms.clear();
  // Multiples of 7 get no name and mix unnamed terms into the list. 4999 leaves remainder 1, so it
  // is named, and as the highest number it is the only entry containing "Nummer 4999".
  for (int i = 0; i < 5000; ++i)
    terms.push_back({"t" + std::to_string(i), i % 7 == 0 ? "" : "Begriff Nummer " + std::to_string(i)});
  start();
  choose("Nummer 4999");
  EXPECT_EQ(reads, std::vector<std::string>{"t4999"});
}

}  // namespace
}  // namespace qavro::editor_integration
