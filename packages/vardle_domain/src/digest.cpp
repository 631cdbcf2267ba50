/*
 * Computes SHA-256 digests through OpenSSL or, when the library fails a check on a known text,
 * through a portable implementation. A Sha256 object settles on one of the two at construction and
 * keeps the running state in its state_ buffer, where reset builds it, update feeds it and finish
 * reads it out and starts afresh. ResumingSha256 saves copies of such objects at intervals through
 * a text, so that the next text needs hashing only from the last copy inside the beginning both
 * share.
 */
#include "vardle_domain/digest.h"

// The one-call-per-block SHA256_* functions are deprecated in OpenSSL 3 in
// favour of EVP, but they run the same accelerated code without the EVP
// context allocation and algorithm fetch, which dominate for the many small
// records we hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vardle::digest {
namespace {

// nativeAvailable compares the library's result with this text, so it must stay in lower case as
// hex writes it.
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// ---------------------------------------------------------------- portable SHA-256 (FIPS 180-4)

struct PortableState {
  // Between updates blockFill stays below 64 and counts the bytes waiting in block; h covers only
  // the whole blocks compressed so far.
  std::uint32_t h[8];
  std::uint64_t totalBytes;
  std::uint32_t blockFill;
  std::uint8_t block[64];
};

// Indexed by round number in portableCompress, so the order matters as much as the values.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, because a shift by 32 is undefined; the callers here pass 2 to 25.
inline std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

void portableInit(PortableState& s) noexcept {
  static constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(s.h, kInitial, sizeof kInitial);
  s.totalBytes = 0;
  s.blockFill = 0;
}

// Mixes exactly 64 bytes into h in place; the caller guarantees that many are readable.
void portableCompress(std::uint32_t h[8], const std::uint8_t* block) noexcept {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are read high byte first whatever the host's byte order: 61 62 63 80 becomes
    // 0x61626380. Widening before the shift keeps a byte of 0x80 or more out of the sign bit of an
    // int.
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move along by one from the far end; in another order a value would be
    // overwritten before it was passed on.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

void portableUpdate(PortableState& s, const std::uint8_t* data, std::size_t size) noexcept {
  s.totalBytes += size;
  // Tops up a waiting partial block first. With 60 bytes waiting and 10 arriving, 4 complete the
  // block and the other 6 are stored for the next call.
  if (s.blockFill > 0) {
    const std::size_t take = std::min<std::size_t>(64 - s.blockFill, size);
    std::memcpy(s.block + s.blockFill, data, take);
    s.blockFill += static_cast<std::uint32_t>(take);
    data += take;
    size -= take;
    if (s.blockFill < 64) return;
    portableCompress(s.h, s.block);
    s.blockFill = 0;
  }
  for (; size >= 64; data += 64, size -= 64)
    portableCompress(s.h, data);
  if (size > 0) std::memcpy(s.block, data, size);
  s.blockFill = static_cast<std::uint32_t>(size);
}

std::array<std::uint8_t, 32> portableFinish(PortableState& s) noexcept {
  // Taken before the padding goes through portableUpdate, which would add to totalBytes.
  const std::uint64_t bits = s.totalBytes * 8;
  std::uint8_t padding[72] = {0x80};
  // Padding must end 8 bytes short of a block boundary to leave room for the length. With 3 bytes
  // waiting it is 53 long, and 3 + 53 + 8 = 64; with 56 waiting it is 64 long, which with the
  // length fills all 72 bytes of the array.
  const std::size_t padLength = (s.blockFill < 56 ? 56 : 120) - s.blockFill;
  for (int i = 0; i < 8; ++i)
    padding[padLength + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  portableUpdate(s, padding, padLength + 8);
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(s.h[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(s.h[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(s.h[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(s.h[i]);
  }
  return out;
}

// reset builds either state in the same buffer, so both must keep within one size and alignment.
static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 8);
static_assert(sizeof(PortableState) <= 128 && alignof(PortableState) <= 8);

// Whether the system library gives the standard's digest of "abc"; checked
// once per process, the library never changes while it runs.
bool nativeAvailable() noexcept {
  static const bool available = [] {
    unsigned char out[SHA256_DIGEST_LENGTH];
    if (SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, out) == nullptr) return false;
    return hex(out, sizeof out) == kAbcDigest;
  }();
  return available;
}

}  // namespace

// Writes the high half of each byte first, so 0xBA gives "ba"; a count of zero gives an empty
// string.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Through the context of `Sha256`: OpenSSL 3's one-call SHA256() fetches
// the algorithm and sets up a context anew on every call, which costs more
// than hashing the short texts most calls pass.
std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

std::string portableSha256Hex(std::string_view bytes) {
  PortableState state;
  portableInit(state);
  portableUpdate(state, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto out = portableFinish(state);
  return hex(out.data(), out.size());
}

// ---------------------------------------------------------------- Sha256

Sha256::Sha256() noexcept : native_(nativeAvailable()) { reset(); }

Sha256::Sha256(PortableTag) noexcept : native_(false) { reset(); }

Sha256 Sha256::portable() noexcept { return Sha256(PortableTag{}); }

// Placement new starts a fresh state over the old one, which needs no destructor because both are
// plain structs.
void Sha256::reset() noexcept {
  if (native_) {
    SHA256_Init(new (state_) SHA256_CTX);
  } else {
    portableInit(*new (state_) PortableState);
  }
}

void Sha256::update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }

void Sha256::update(const void* data, std::size_t size) noexcept {
  // Keeps a null pointer with size zero, as an empty view may hold, away from the library and
  // memcpy.
  if (size == 0) return;
  if (native_) {
    SHA256_Update(std::launder(reinterpret_cast<SHA256_CTX*>(state_)), data, size);
  } else {
    portableUpdate(*std::launder(reinterpret_cast<PortableState*>(state_)),
                   static_cast<const std::uint8_t*>(data), size);
  }
}

std::array<std::uint8_t, 32> Sha256::finish() noexcept {
  std::array<std::uint8_t, 32> out{};
  if (native_) {
    SHA256_Final(out.data(), std::launder(reinterpret_cast<SHA256_CTX*>(state_)));
  } else {
    out = portableFinish(*std::launder(reinterpret_cast<PortableState*>(state_)));
  }
  // Leaves the object ready for another message; the digest is already copied out.
  reset();
  return out;
}

std::string Sha256::finishHex() {
  const auto out = finish();
  return hex(out.data(), out.size());
}

std::string ResumingSha256::hexOf(std::string text) {
  // The beginning the text shares with the last one.
  const std::size_t both = std::min(text.size(), last_.size());
  // Compares whole strides first for speed, then single bytes to find the exact end of the shared
  // part.
  std::size_t shared = 0;
  while (shared + kStride <= both && std::memcmp(text.data() + shared, last_.data() + shared, kStride) == 0)
    shared += kStride;
  while (shared < both && text[shared] == last_[shared])
    ++shared;
  // A saved state covers the bytes before its offset, so one exactly at shared is still valid. The
  // entry at offset 0 is never dropped.
  while (!kept_.empty() && kept_.back().at > shared)
    kept_.pop_back();
  if (kept_.empty()) kept_.push_back({0, Sha256()});
  // Widens the spacing for long texts to limit the number of saved states. If kStride were 64 and
  // kMostKept 16, 10000 bytes would give 625, rounded up to 10 strides, so a state every 640
  // bytes.
  const std::size_t strides = (text.size() / kMostKept + kStride - 1) / kStride;
  const std::size_t stride = std::max<std::size_t>(1, strides) * kStride;
  Sha256 hasher = kept_.back().state;
  std::size_t at = kept_.back().at;
  // Starts at the first multiple of stride beyond the resumed offset, so no offset is saved twice.
  for (std::size_t next = (at / stride + 1) * stride; next <= text.size(); next += stride) {
    hasher.update(text.data() + at, next - at);
    at = next;
    kept_.push_back({at, hasher});
  }
  // The tail goes only into this local copy, so finishing it leaves the saved states untouched.
  hasher.update(text.data() + at, text.size() - at);
  last_ = std::move(text);
  return hasher.finishHex();
}

}  // namespace vardle::digest
