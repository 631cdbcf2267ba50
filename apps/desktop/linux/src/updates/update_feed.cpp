/*
 * Reads the update settings and the update feed, compares version numbers and verifies the feed's
 * signature. The functions share no state and report bad input through an empty result or false,
 * not through exceptions. readUpdateFeed() does not look at the signature, so a caller has to run
 * verifyFeedSignature() on the same bytes first.
 */
#include "desktop_host/update_feed.h"

#include <openssl/evp.h>

#include <QtDebug>
#include <fstream>
#include <memory>
#include <sstream>

#include "vardle_domain/base64.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_reader.h"

namespace qavro::host::updates {
namespace {

// Carriage returns are included because getline() removes only the newline, so files with Windows
// line ends read the same. The result points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// True for empty text, so the caller has to check the length itself.
bool isLowerHex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> textMember(const vardle::Json& object, std::string_view key) {
  const vardle::Json* value = object.find(key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return value->asString();
}

}  // namespace

// Empty only when the file cannot be opened; a file without usable lines gives settings with empty
// fields. Unknown keys are skipped, and if a key is repeated the last line counts.
std::optional<UpdateSettings> readUpdateSettings(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  UpdateSettings settings;
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    // Splits at the first equals sign, so the padding at the end of a base64 key stays part of the
    // value.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(text.substr(0, equals));
    const std::string_view value = trimmed(text.substr(equals + 1));
    if (key == "feed") {
      settings.feedAddress = std::string(value);
    } else if (key == "publicKey") {
      const std::optional<std::string> raw = vardle::base64::decode(value);
      if (raw && raw->size() == 32) {
        settings.publicKey = *raw;
      } else {
        // Also drops a good key from an earlier line. An empty key makes isConfigured() false,
        // which turns updates off.
        settings.publicKey.clear();
        qWarning("Qavro update settings ignored: the public key is not 32 bytes of base64");
      }
    }
  }
  return settings;
}

std::optional<UpdateSettings> findUpdateSettings(const std::string& configHome,
                                                 const std::string& programDir) {
  // The user's file wins as a whole as soon as it can be opened, even if it is incomplete; the two
  // files are not merged.
  if (!configHome.empty())
    if (auto settings = readUpdateSettings(configHome + "/Qavro/updates.conf")) return settings;
  if (!programDir.empty()) return readUpdateSettings(programDir + "/updates.conf");
  return std::nullopt;
}

bool isConfigured(std::string_view feedAddress, std::string_view publicKey) {
  // Plain HTTP is accepted only for the loopback address followed by a port.
  const bool address = feedAddress.starts_with("https://") || feedAddress.starts_with("http://127.0.0.1:");
  return address && !publicKey.empty();
}

// Accepts one to four numbers of one to nine digits: "1.10.2" gives 1, 10, 2, while "", "1..2",
// "1.2-rc" and "1.2." give nothing.
std::optional<std::vector<std::uint32_t>> versionNumbers(std::string_view version) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Nine digits reach at most 999999999, which fits 32 bits, so the sum below cannot overflow.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    numbers.push_back(value);
    if (numbers.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) return numbers;
    start = dot + 1;
  }
}

// Compares number by number and fills the shorter one with zeros: "1.10" is above "1.9", and "1.2"
// equals "1.2.0". Text that is no version counts as all zeros, so callers should test it with
// versionNumbers() first.
int compareVersions(std::string_view a, std::string_view b) {
  const std::vector<std::uint32_t> left = versionNumbers(a).value_or(std::vector<std::uint32_t>{});
  const std::vector<std::uint32_t> right = versionNumbers(b).value_or(std::vector<std::uint32_t>{});
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint32_t x = i < left.size() ? left[i] : 0;
    const std::uint32_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<UpdateFeed> readUpdateFeed(std::string_view bytes) {
  if (bytes.size() > kMaxFeedBytes) return std::nullopt;
  vardle::Json json;
  try {
    json = vardle::json_reader::parse(bytes,
                                      {.maxBytes = kMaxFeedBytes, .depthLimit = 8, .requireObject = true});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  UpdateFeed feed;
  const std::optional<std::string> version = textMember(json, "version");
  const std::optional<std::string> date = textMember(json, "releaseDate");
  const std::optional<std::string> page = textMember(json, "page");
  const std::optional<std::string> notes = textMember(json, "notes");
  const vardle::Json* serial = json.find("serial");
  // All five members are required. A serial starts at 1, which puts the first feed above the
  // updater's default of 0 for nothing accepted yet.
  if (!version || !versionNumbers(*version) || !date || !vardle::iso8601::readDate(*date) || !page ||
      !page->starts_with("https://") || !notes || serial == nullptr || !serial->isInt() ||
      serial->asInt() < 1)
    return std::nullopt;
  feed.version = *version;
  feed.releaseDate = *date;
  feed.serial = serial->asInt();
  feed.page = *page;
  feed.notes = *notes;
  // The artifact and its digest may be absent, but if one is present and malformed the whole feed
  // is refused, not just that member.
  if (const vardle::Json* artifact = json.find("artifact"); artifact != nullptr) {
    if (!artifact->isString() || !artifact->asString().starts_with("https://")) return std::nullopt;
    feed.artifact = artifact->asString();
  }
  if (const vardle::Json* digest = json.find("sha256"); digest != nullptr) {
    if (!digest->isString() || digest->asString().size() != 64 || !isLowerHex(digest->asString()))
      return std::nullopt;
    feed.sha256 = digest->asString();
  }
  return feed;
}

bool verifyFeedSignature(std::string_view bytes, std::string_view signatureFile, std::string_view publicKey) {
  if (publicKey.size() != 32) return false;
  // signify: "untrusted comment: …\n<base64>\n".
  std::istringstream lines{std::string(signatureFile)};
  std::string comment, encoded;
  if (!std::getline(lines, comment) || !comment.starts_with("untrusted comment: ") ||
      !std::getline(lines, encoded))
    return false;
  const std::optional<std::string> raw = vardle::base64::decode(trimmed(encoded));
  // The decoded line is 74 bytes long: two for the algorithm, eight for the key number and 64 for
  // the signature, which therefore starts at offset 10.
  if (!raw || raw->size() != 2 + 8 + 64 || raw->compare(0, 2, "Ed") != 0) return false;
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes no separate
  // digest for it.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Ed25519 needs the whole message in one call. Only 1 means a valid signature; OpenSSL can also
  // return negative values for errors, so testing for nonzero would accept those.
  return EVP_DigestVerify(context.get(), signature, 64, reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size()) == 1;
}

}  // namespace qavro::host::updates
