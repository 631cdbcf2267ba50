#pragma once

// SHA-256 as lower-case hex text.
//
// The system library (OpenSSL's libcrypto) computes the digest; a portable
// implementation takes over only if the library's result for the standard
// "abc" test vector is wrong, so every path gives the same digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::digest {

// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// Lower-case hex text of raw bytes, high nibble first.
std::string hex(const std::uint8_t* bytes, std::size_t count);

// The portable implementation, exposed so that it can be checked against
// the system library.
std::string portableSha256Hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256() noexcept;
  Sha256(const Sha256&) = default;
  Sha256& operator=(const Sha256&) = default;

  void update(std::string_view bytes) noexcept;
  void update(const void* data, std::size_t size) noexcept;
  // The 32-byte digest; the hasher starts over afterwards.
  std::array<std::uint8_t, 32> finish() noexcept;
  std::string finishHex();

  // Forces the portable implementation (to compare both paths).
  static Sha256 portable() noexcept;

 private:
  struct PortableTag {};
  explicit Sha256(PortableTag) noexcept;
  void reset() noexcept;

  bool native_;
  // Either the library's context or the portable state lives here; 128
  // bytes hold OpenSSL's SHA256_CTX (112 bytes) on every platform we build.
  alignas(8) unsigned char state_[128];
};

// SHA-256 of texts one after the other, each of which mostly begins as the
// one before it (the canonical texts of one object's states, where an edit
// changes a stretch and leaves what comes before it): the hash of each text
// goes on from the hasher's last state kept within the beginning it shares
// with the text before, so only the rest is hashed. The digests are exactly
// those of sha256Hex. Keeps the last text, and the hasher's state every
// `kStride` bytes of it, or at wider multiples of `kStride` so that about
// `kMostKept` states are kept along a long text. One thread at a time.
class ResumingSha256 {
 public:
  static constexpr std::size_t kStride = 64;
  static constexpr std::size_t kMostKept = 1024;

  // 64 lower-case hex digits of the SHA-256 of `text`, which is kept for
  // the next call.
  std::string hexOf(std::string text);

 private:
  struct Kept {
    std::size_t at;
    Sha256 state;
  };
  std::string last_;
  // The hasher after the first `at` bytes of `last_`, ascending, the first
  // at 0.
  std::vector<Kept> kept_;
};

}  // namespace vardle::digest
