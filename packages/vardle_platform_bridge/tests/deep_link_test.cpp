/*
 * Pins down two things: which texts parse as a vault link, and how a chain of redirect records
 * leads from an old object id to its current one. The parser tests compare against one canonical
 * link and vary it piece by piece. The redirect tests build small JSON records with helpers and
 * compare either the final id or the message of the FormatError.
 */
#include "vardle_platform_bridge/deep_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_domain/errors.h"

namespace vardle::bridge {
namespace {

const std::string kVault = "0f8e7d6c-5b4a-4392-8170-a1b2c3d4e5f6";
const std::string kObject = "12345678-9abc-4def-8012-3456789abcde";
// 95 characters long: 15 up to the vault id, two ids of 36, and 8 for the middle part. The length
// test below counts from this size. It must stay after the two ids, because constants in one
// source file are initialised in order.
const std::string kLink = "vardle://vault/" + kVault + "/object/" + kObject;

TEST(VaultDeepLinkParse, ValidLinksPrintBackAsGiven) {
  for (const std::string& vault : {kVault, std::string("00000000-0000-0000-0000-000000000000")}) {
    std::string text = "vardle://vault/" + vault + "/object/" + kObject;
    auto link = VaultDeepLink::parse(text);
    ASSERT_TRUE(link) << text;
    EXPECT_EQ(link->vaultId(), vault);
    EXPECT_EQ(link->objectId(), kObject);
    EXPECT_EQ(link->toString(), text);
  }
}

// The link printed back is the canonical one, not the text given: scheme and host come out in
// lower case and %6F as the letter o.
TEST(VaultDeepLinkParse, AcceptsWhatTheUriReaderNormalises) {
  const std::vector<std::string> accepted = {
      "VARDLE://vault/" + kVault + "/object/" + kObject,    // scheme in upper case
      "vardle://VAULT/" + kVault + "/object/" + kObject,    // host in upper case
      "vardle://vault/" + kVault + "/%6Fbject/" + kObject,  // an escaped letter of the path
  };
  for (const auto& text : accepted) {
    auto link = VaultDeepLink::parse(text);
    ASSERT_TRUE(link) << text;
    EXPECT_EQ(link->toString(), kLink);
  }
}

TEST(VaultDeepLinkParse, RefusesEveryDeviation) {
  std::string upperObject = kObject;
  // Replaces the digit 9 after the first dash. The result is still hexadecimal and of the right
  // length, so upper case is the only ground for refusal.
  upperObject[9] = 'A';
  std::string padded = kLink;
  // Each near miss changes little, so a row points at one rule. The broken escapes keep the object
  // id at 36 raw characters: "%zz" replaces its first three, and a lone "%" its last.
  const std::vector<std::string> refused = {
      "",
      kLink + "?",
      kLink + "?a=1",
      kLink + "#",
      kLink + "#top",
      kLink + "/",
      "vardle://vault:80/" + kVault + "/object/" + kObject,
      "vardle://vault:/" + kVault + "/object/" + kObject,
      "vardle://user@vault/" + kVault + "/object/" + kObject,
      "vardle://@vault/" + kVault + "/object/" + kObject,
      "https://vault/" + kVault + "/object/" + kObject,
      "vardlex://vault/" + kVault + "/object/" + kObject,
      "vardle://vaults/" + kVault + "/object/" + kObject,
      "vardle://evil.example/" + kVault + "/object/" + kObject,
      "vardle:vault/" + kVault + "/object/" + kObject,
      "vardle:///" + kVault + "/object/" + kObject,
      "vardle://vault/" + kVault + "/objects/" + kObject,
      "vardle://vault/" + kVault + "/object/" + upperObject,
      "vardle://vault/" + kVault + "/object/" + kObject + "/extra",
      "vardle://vault//" + kVault + "/object/" + kObject,
      "vardle://vault/" + kVault + "/object/" + "%2e%2e",
      "vardle://vault/" + kVault + "/object/%zz" + kObject.substr(3),
      "vardle://vault/" + kVault + "/object/" + kObject.substr(0, 35) + "%",
      "vardle://vault/" + kVault + "/object",
      "vardle://vault",
      "vardle://vault/../" + kVault + "/object/" + kObject,
      " " + kLink,
  };
  for (const auto& text : refused)
    EXPECT_FALSE(VaultDeepLink::parse(text)) << text;
}

// Escapes only the first count characters; "vault" with count 1 gives "%76ault". Every escape adds
// two characters to the text.
std::string escaped(const std::string& text, std::size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (i < count) {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(VaultDeepLinkParse, RefusesLongTextsWhateverTheirForm) {
  // Escaping id characters keeps the link valid and makes it longer; a valid
  // link is always an odd number of characters long here.
  std::string objectPart = "/" + escaped("object", 6) + "/" + escaped(kObject, 36);
  auto linkOfLength = [&](std::size_t length) {
    // For length 255 this is (255 - 95) / 2 = 80 escapes. Host, the word object and the object id
    // use 5 + 6 + 36 = 47, which leaves 33 for the vault id; for 257 it is 34, still within its 36
    // characters.
    std::size_t escapes = (length - kLink.size()) / 2;
    return "vardle://" + escaped("vault", 5) + "/" + escaped(kVault, escapes - 47) + objectPart;
  };
  std::string at255 = linkOfLength(255);
  std::string at257 = linkOfLength(257);
  // Guards the arithmetic above, since a wrong length would make the two results below
  // meaningless.
  ASSERT_EQ(at255.size(), 255u);
  ASSERT_EQ(at257.size(), 257u);
  auto accepted = VaultDeepLink::parse(at255);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->toString(), kLink);
  EXPECT_FALSE(VaultDeepLink::parse(at257));
}

// The constructor throws on a bad id, whereas parse gives an empty result for a bad text.
TEST(VaultDeepLink, ConstructorRefusesIdsThatAreNotLowerCaseUuids) {
  EXPECT_THROW(VaultDeepLink("../etc", kObject), ArgumentError);
  EXPECT_NO_THROW(VaultDeepLink(kVault, kObject));
}

// With the default null for deletedAt the record is live; any timestamp marks it as deleted.
Json redirect(const std::string& from, const std::string& to, Json deletedAt = Json()) {
  return Json::object({{"id", "r-" + from + "-" + to},
                       {"kind", "link_redirect"},
                       {"deletedAt", deletedAt},
                       {"data", Json::object({{"fromId", from}, {"toId", to}, {"reason", "merge"}})}});
}

// chain(2) gives n0 to n1 and n1 to n2, so the number in the final id equals the number of
// redirects.
std::vector<Json> chain(int length) {
  std::vector<Json> states;
  for (int i = 0; i < length; ++i)
    states.push_back(redirect("n" + std::to_string(i), "n" + std::to_string(i + 1)));
  return states;
}

// Only FormatError is caught; any other exception escapes and fails the test. A call that resolves
// gives "no failure", which matches none of the expected messages.
std::string failureOf(const std::vector<Json>& states, const std::string& start,
                      const std::set<std::string>& conflicted = {}) {
  try {
    deep_link::resolveRedirect(states, start, conflicted);
  } catch (const FormatError& error) {
    return error.what();
  }
  return "no failure";
}

TEST(ResolveRedirect, FollowsAChainToItsEnd) {
  // The record of another kind has no data at all and must be passed over without complaint.
  std::vector<Json> states = {redirect("A", "B"), Json::object({{"id", "X"}, {"kind", "document"}}),
                              redirect("B", "C")};
  EXPECT_EQ(deep_link::resolveRedirect(states, "A", {}), std::optional<std::string>("C"));
  EXPECT_EQ(deep_link::resolveRedirect(states, "B", {}), std::optional<std::string>("C"));
  // An id that nothing redirects gives nullopt, not the id itself.
  EXPECT_EQ(deep_link::resolveRedirect(states, "C", {}), std::nullopt);
}

TEST(ResolveRedirect, FifteenRedirectsResolveAndSixteenFail) {
  EXPECT_EQ(deep_link::resolveRedirect(chain(15), "n0", {}), std::optional<std::string>("n15"));
  EXPECT_EQ(failureOf(chain(16), "n0"), "Redirect chain too long");
  // The same sixteen records resolve from n1, because only fifteen are followed: the limit counts
  // steps, not records.
  EXPECT_EQ(deep_link::resolveRedirect(chain(16), "n1", {}), std::optional<std::string>("n16"));
}

TEST(ResolveRedirect, RefusesCyclesCompetitionConflictsAndBrokenRecords) {
  EXPECT_EQ(failureOf({redirect("A", "B"), redirect("B", "A")}, "A"), "Redirect cycle");
  EXPECT_EQ(failureOf({redirect("A", "A")}, "A"), "Redirect cycle");
  // The start Z has no redirect, yet the two targets for A are refused, so competition is checked
  // over all records and not just along the path.
  EXPECT_EQ(failureOf({redirect("A", "B"), redirect("A", "C")}, "Z"), "Competing redirects");
  EXPECT_EQ(failureOf({redirect("A", "B"), redirect("B", "C")}, "A", {"B"}),
            "Conflicting redirect revisions");
  // A conflicted start is refused even though no redirect leaves it.
  EXPECT_EQ(failureOf({redirect("B", "C")}, "A", {"A"}), "Conflicting redirect revisions");
  Json broken = redirect("A", "B");
  broken.mutableObject().findMutable("data")->mutableObject().set("toId", 7);
  EXPECT_EQ(failureOf({broken}, "A"), "Invalid redirect");
  Json noData = redirect("A", "B");
  noData.mutableObject().set("data", "A->B");
  // Here too the start is unrelated: a live record whose data is not an object spoils every
  // lookup.
  EXPECT_EQ(failureOf({noData}, "Q"), "Invalid redirect");
}

TEST(ResolveRedirect, AcceptsRepeatsAndIgnoresDeletedRecords) {
  // The same redirect twice agrees with itself and is not a competition.
  EXPECT_EQ(deep_link::resolveRedirect({redirect("A", "B"), redirect("A", "B")}, "A", {}),
            std::optional<std::string>("B"));
  // The deleted redirect to B neither wins nor competes with the live one to C.
  std::vector<Json> states = {redirect("A", "B", "2026-03-01T10:00:00.000Z"), redirect("A", "C")};
  EXPECT_EQ(deep_link::resolveRedirect(states, "A", {}), std::optional<std::string>("C"));
  Json deletedBroken = redirect("A", "B", "2026-03-01T10:00:00.000Z");
  // A deleted record is skipped before its data is looked at, so the missing data does no harm.
  deletedBroken.mutableObject().set("data", Json());
  EXPECT_EQ(deep_link::resolveRedirect({deletedBroken}, "A", {}), std::nullopt);
}

}  // namespace
}  // namespace vardle::bridge
