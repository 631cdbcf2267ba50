#pragma once

// What the updater trusts: its settings, the signed feed and the versions.
//
// Settings: the feed address and the release public key, deployment values
// read from "$XDG_CONFIG_HOME/Qavro/updates.conf" (else "~/.config/...")
// and, when that file is missing, from "updates.conf" beside the program.
// The file holds two lines "feed=<address>" and "publicKey=<base64 of the 32
// bytes of an Ed25519 public key>"; other lines, blank lines and lines
// starting with "#" are ignored. Updating is configured only when the
// address starts with "https://" or "http://127.0.0.1:" (the loopback form,
// for tests) and a key is given: `isConfigured`. A key that is not base64 or
// not 32 bytes leaves updating off with the log line "Qavro update settings
// ignored: the public key is not 32 bytes of base64".
//
// The feed: the exact bytes at the feed address, a JSON object
//   {"version": "1.4.0", "releaseDate": "2026-11-30", "serial": 12,
//    "page": "https://…", "notes": "…",
//    "artifact": "https://…" (optional), "sha256": "<64 hex>" (optional)}
// and its detached signature at the feed address with ".sig" appended, in
// the form signify writes: a line "untrusted comment: …" and a line of
// base64 of "Ed", 8 key-number bytes and the 64-byte Ed25519 signature over
// the feed's bytes. The key number is not compared: the one configured key
// decides.
//
// Versions are one to four dot-separated numbers of at most nine digits
// each ("1.4", "2.0.10"); anything else ("1.0.0-evil", "99999999999999999999")
// is no version.
//
// Pure functions without state; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavro::host::updates {

inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;

struct UpdateSettings {
  std::string feedAddress;
  std::string publicKey;  // 32 raw bytes, or empty
};

// Reads the settings file; none when it cannot be read. A bad key gives an
// empty `publicKey` and the log line.
std::optional<UpdateSettings> readUpdateSettings(const std::string& path);
// The first settings file that exists of the user's and the installed one.
std::optional<UpdateSettings> findUpdateSettings(const std::string& configHome,
                                                 const std::string& programDir);

bool isConfigured(std::string_view feedAddress, std::string_view publicKey);

struct UpdateFeed {
  std::string version;
  std::string releaseDate;
  std::int64_t serial = 0;
  std::string page;
  std::string notes;
  std::optional<std::string> artifact;
  std::optional<std::string> sha256;
};

// The feed, or none for bytes that are not one: not JSON, wrong or missing
// types, a version that is none, a serial below 1, a page that is not an
// https address, a release date that is not yyyy-mm-dd, a digest that is not
// 64 lower-case hex digits.
std::optional<UpdateFeed> readUpdateFeed(std::string_view bytes);

// Whether `signatureFile` (signify's form) holds a valid Ed25519 signature
// of `bytes` under the 32-byte `publicKey`.
bool verifyFeedSignature(std::string_view bytes, std::string_view signatureFile, std::string_view publicKey);

// The numbers of a version; none when it is no version.
std::optional<std::vector<std::uint32_t>> versionNumbers(std::string_view version);
// Negative, zero or positive as `a` is older than, equal to or newer than
// `b` (missing numbers count as 0); both must be versions.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace qavro::host::updates
