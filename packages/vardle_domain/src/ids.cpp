/*
 * Makes random version 4 UUIDs and checks the written form of ids and digests. Random bytes pass
 * through uuidFromBytes, which fixes the version and variant bits and writes lower-case hex; the
 * checks accept that form alone and refuse capitals.
 */
#include "vardle_domain/ids.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"

namespace vardle::ids {

// OpenSSL's generator is seeded from the kernel and cheap per call; should it
// ever refuse, the kernel source is asked directly. An identifier is never
// made from anything weaker.
void secureRandomBytes(std::uint8_t* out, std::size_t count) {
  if (RAND_bytes(out, static_cast<int>(count)) == 1) return;
  std::size_t filled = 0;
  while (filled < count) {
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t got = getrandom(out + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw StateError("Secure random source unavailable");
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::string newVaultId() {
  std::array<std::uint8_t, 16> bytes;
  secureRandomBytes(bytes.data(), bytes.size());
  return uuidFromBytes(bytes, 4);
}

std::string uuidFromBytes(std::array<std::uint8_t, 16> bytes, std::uint8_t version) {
  // The version replaces the high half of byte 6: with version 4, 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | ((version & 0x0F) << 4));
  // Sets the top two bits to 10, so 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string digits = digest::hex(bytes.data(), bytes.size());
  std::string out;
  out.reserve(36);
  out.append(digits, 0, 8).append(1, '-');
  out.append(digits, 8, 4).append(1, '-');
  out.append(digits, 12, 4).append(1, '-');
  out.append(digits, 16, 4).append(1, '-');
  out.append(digits, 20, 12);
  return out;
}

namespace {
bool isLowerHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
}  // namespace

bool isLowerUuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens must stand exactly here, giving groups of 8, 4, 4, 4 and 12 digits.
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? text[i] != '-' : !isLowerHexDigit(text[i])) return false;
  }
  return true;
}

bool isLowerHexDigest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!isLowerHexDigit(c)) return false;
  }
  return true;
}

}  // namespace vardle::ids
