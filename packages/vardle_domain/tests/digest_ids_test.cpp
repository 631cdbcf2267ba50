/*
 * Checks the SHA-256 functions and the id helpers against fixed values and against each other. The
 * digest tests first tie the default and the portable path to known vectors, then compare
 * one-shot, piecewise and resumed hashing over lengths and edits chosen to hit block and stride
 * edges. The id tests check the form of generated ids and the strict lower-case recognisers.
 * Random test texts come from a fixed seed and repeat from run to run, whereas newVaultId is
 * tested by form and distinctness because its value cannot be predicted.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/ids.h"

using namespace vardle;

TEST(Digest, StandardVectorsOnBothPaths) {
  const struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Both paths are held to the literal digest, so an error common to the two cannot pass as
  // agreement.
  for (const auto& c : cases) {
    EXPECT_EQ(digest::sha256Hex(c.input), c.expected);
    EXPECT_EQ(digest::portableSha256Hex(c.input), c.expected);
  }
}

TEST(Digest, PathsAgreeAcrossBlockBoundaries) {
  // Lengths around the 55/56-byte padding split and the 64-byte block, and a
  // few longer ones; every byte value appears.
  std::string data;
  // 131 is odd, so the first 256 steps give each byte value once: 7, 138, 13 and so on.
  for (int i = 0; i < 300; ++i)
    data.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  // Padding takes at least nine bytes. 55 + 9 = 64 still fits one block, while 56 needs a second;
  // likewise 119 + 9 = 128 fits two and 120 needs a third.
  for (std::size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 300u}) {
    const std::string_view bytes(data.data(), length);
    const std::string expected = digest::sha256Hex(bytes);
    EXPECT_EQ(digest::portableSha256Hex(bytes), expected) << length;
    // Fed in uneven pieces, on both paths.
    for (auto hasher : {digest::Sha256(), digest::Sha256::portable()}) {
      for (std::size_t at = 0; at < length;) {
        // The sizes depend on the position: 1, 2, 4, 8, 16, 32, then 27 from offset 63. The
        // minimum cuts the last piece to what is left, so length 55 ends with a piece of 24.
        const std::size_t piece = std::min<std::size_t>(length - at, 1 + at % 37);
        hasher.update(bytes.substr(at, piece));
        at += piece;
      }
      EXPECT_EQ(hasher.finishHex(), expected) << length;
      // The hasher starts over after finishing.
      hasher.update("abc");
      EXPECT_EQ(hasher.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
  }
}

TEST(Digest, ResumedHashesEqualWholeOnes) {
  constexpr std::size_t kStride = digest::ResumingSha256::kStride;
  // Texts of which each shares a beginning with the one before: shared
  // lengths on, just before and just after the stride's multiples, texts
  // shorter and longer than the one before, empty ones, and random edits.
  std::vector<std::string> texts;
  std::string text(3 * kStride + 17, 'x');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  texts.push_back(text);
  for (const std::size_t at : {kStride * 2, kStride * 2 - 1, kStride * 2 + 1, kStride, std::size_t{0},
                               text.size() - 1, kStride * 3}) {
    // Each edit builds on the text before it and changes one byte, so the two share exactly `at`
    // bytes. With `at` = 0 they share no beginning at all.
    std::string edited = texts.back().size() > at ? texts.back() : text;
    edited[at] = static_cast<char>(edited[at] ^ 0x5A);
    texts.push_back(edited);
  }
  texts.push_back(texts.back());                              // the same text again
  texts.push_back(texts.back().substr(0, kStride));           // cut at a multiple
  texts.push_back(texts.back() + std::string(kStride, 'y'));  // grown by one stride
  texts.push_back(texts.back().substr(0, 5));
  texts.push_back("");
  texts.push_back(text);
  // Long texts, whose states are kept further apart, edited near their
  // beginning, their middle and their end.
  std::string longText(300'000, 'z');
  for (std::size_t i = 0; i < longText.size(); ++i)
    longText[i] = static_cast<char>((i * 7 + 3) & 0x7F);
  texts.push_back(longText);
  // These edits add up in the same way, so successive long texts first differ at 299,997, 150,000,
  // 100 and 299,000.
  for (const std::size_t at :
       {longText.size() - 3, std::size_t{150'000}, std::size_t{100}, std::size_t{299'000}}) {
    std::string edited = texts.back();
    edited[at] = static_cast<char>(edited[at] ^ 0x21);
    texts.push_back(edited);
  }
  texts.push_back(texts.back().substr(0, 200'000));
  // Goes from a long text straight back to a short one, so states kept for the long text must not
  // leak into this result.
  texts.push_back(text);
  std::mt19937_64 random(140);
  for (int round = 0; round < 300; ++round) {
    std::string next = texts.back();
    // The remainder runs from 0 to the full size, so a round may drop everything or keep the whole
    // text and append to it.
    const std::size_t keep = next.empty() ? 0 : random() % (next.size() + 1);
    next.resize(keep);
    const std::size_t added = random() % (2 * kStride + 3);
    for (std::size_t i = 0; i < added; ++i)
      next.push_back(static_cast<char>(random() & 0xFF));
    texts.push_back(next);
  }
  // One hasher takes all the texts in order. A new one for each text would have nothing to resume
  // from and would leave the reuse untested.
  digest::ResumingSha256 hasher;
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(hasher.hexOf(texts[i]), digest::sha256Hex(texts[i])) << i << " of " << texts[i].size();
}

namespace {

// ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$
bool isVersion4Id(const std::string& id) {
  // The length is settled first, which keeps the fixed indexes 14 and 19 below within the string.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 is the first digit of the third group and holds the version; index 19 opens the
  // fourth group and holds the variant.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

}  // namespace

TEST(Ids, NewVaultIdIsRandomVersion4) {
  // Its version digit is 8, so it is turned down although its dashes, length and variant fit.
  EXPECT_FALSE(isVersion4Id("00000000-0000-8000-8000-000000000000"));  // the check itself can fail
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 500; ++i) {
    const std::string id = ids::newVaultId();
    ASSERT_TRUE(isVersion4Id(id)) << id;
    seen.insert(id);
    variants.insert(id[19]);
  }
  EXPECT_EQ(seen.size(), 500u);
  // All four variant digits occur in 500 draws unless the bits are stuck.
  EXPECT_EQ(variants.size(), 4u);
}

// All ones and all zeros show that the stamp both sets and clears bits: the version digit becomes
// 4 from f and from 0, while the variant digit keeps its low two bits, giving b (1011) and 8
// (1000).
TEST(Ids, UuidFromBytesStampsVersionAndVariant) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(0xFF);
  EXPECT_EQ(ids::uuidFromBytes(bytes, 4), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  bytes.fill(0x00);
  EXPECT_EQ(ids::uuidFromBytes(bytes, 4), "00000000-0000-4000-8000-000000000000");
}

TEST(Ids, LowerCaseIdFormsNameFilesOnly) {
  struct Case {
    const char* text;
    bool uuid;
    bool digest;
  };
  // Must outlive the table, which holds a pointer into this string. Inside this test the name also
  // hides the digest namespace.
  const std::string digest(64, 'a');
  const Case cases[] = {
      {"0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b", true, false},
      {"0F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B", false, false},
      {"0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0", false, false},
      {"0f1e2d3c04b5a-4978-8a6b-5c4d3e2f1a0b", false, false},
      {"../../../../tmp/x-4b5a-4978-8a6b-5c4d", false, false},
      {"", false, false},
      {digest.c_str(), false, true},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85", false, false},
      {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", false, false},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g", false, false},
  };
  // Both recognisers run on each text, so a valid id must also be refused as a digest and the
  // other way round. The refused forms cover upper case, one character too few, a digit in place
  // of a dash, a path, empty text and a letter beyond f.
  for (const Case& c : cases) {
    EXPECT_EQ(vardle::ids::isLowerUuid(c.text), c.uuid) << c.text;
    EXPECT_EQ(vardle::ids::isLowerHexDigest(c.text), c.digest) << c.text;
  }
  EXPECT_TRUE(vardle::ids::isLowerUuid(vardle::ids::newVaultId()));
}
