/*
 * Checks the base64 decoder against OpenSSL's encoder on random bytes, then against fixed texts it
 * must refuse or accept exactly.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "vardle_domain/base64.h"

namespace vardle {
namespace {

// OpenSSL's encoder is the outside writer of the texts the decoder must read.
std::string opensslBase64(const std::string& bytes) {
  // One byte needs 4 * ((1 + 2) / 3) + 1 = 5 characters, the last for the NUL that EVP_EncodeBlock
  // appends.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out that NUL, so the resize drops it.
  text.resize(static_cast<std::size_t>(written));
  return text;
}

TEST(Base64, ReadsWhatOpensslWritesForEveryLengthAndByte) {
  std::mt19937 random(20261219);
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& byte : bytes)
      byte = static_cast<char>(random() & 0xff);
    const auto decoded = base64::decode(opensslBase64(bytes));
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, bytes) << length;
  }
}

TEST(Base64, RefusesTextsThatAreNotCanonical) {
  // In "QR==" the R carries set bits that no byte uses, so only "QQ==" is canonical for "A".
  for (const char* text : {"A", "AB", "ABC", "AB=A", "A===", "====", "QQ=", "QQ==QQ==", "QR==", "QUF=",
                           "QUI-", "QUI_", "QU I", "QUI\n", "QUJD\n"}) {
    EXPECT_FALSE(base64::decode(text).has_value()) << text;
  }
  EXPECT_EQ(base64::decode(""), std::string());
  EXPECT_EQ(base64::decode("QQ=="), std::string("A"));
  EXPECT_EQ(base64::decode("QUI="), std::string("AB"));
  EXPECT_EQ(base64::decode("AAAA"), std::string(3, '\0'));
}

}  // namespace
}  // namespace vardle
