#pragma once

// The one form of every per-device cache file that storage keeps (the
// verified-transaction cache, its lean shards, the owner index, the markers
// of unpacked packs): a header that names the kind of cache and its format
// version, and a checksum over the payload, so that a damaged, cut short,
// foreign or outdated file is recognised before anything of it is believed.
// What is in the payload is the cache's own affair (usually a binary cache
// value, binary_value.h).
//
// Layout: "VDCF", frame version byte 1, kind length byte, the kind's name
// (ASCII), format version (u32 little-endian), payload length (u64
// little-endian), checksum of the payload (u32 little-endian, the FNV-1a of
// binary_value::checksumOf),
// then the payload.
//
// Caches can always be rebuilt, so a file that is not exactly what the reader
// expects (anything but a regular file included) is never taken as data: it
// reads as unusable and says why, and the cache then writes it anew. Writing
// is atomic: a temporary file beside the target, flushed, renamed over it,
// the folder flushed; a folder standing where the file belongs is removed
// first.
//
// Threads: pure functions and calls through the given file system; safe from
// any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle::cache_file {

// The kind of a cache file, the version of its payload's format and the
// most bytes a file of it may hold: the one limit `read` applies to the kind,
// named where the kind is. A reader accepts only its own kind at its own
// version.
struct Kind {
  std::string_view name;
  std::uint32_t version = 0;
  std::size_t maxBytes = 0;
};

// Why a file present was not used, as `unusable` reasons read.
inline constexpr char kEmpty[] = "empty file";
inline constexpr char kNotACacheFile[] = "not a cache file";
inline constexpr char kOtherKind[] = "other cache kind";
inline constexpr char kOtherVersion[] = "other format version";
inline constexpr char kTruncated[] = "truncated";
inline constexpr char kDamaged[] = "checksum mismatch";
inline constexpr char kTooLarge[] = "too large";
inline constexpr char kUnreadable[] = "unreadable";
inline constexpr char kNotRegular[] = "not a regular file";

// How an open's timing line names a cache file that was there but could not
// be used: "<what> unusable: <reason>".
std::string unusableNote(std::string_view what, std::string_view reason);

// The framed file: header and `payload`.
std::string frame(const Kind& kind, std::string_view payload);

// The payload of framed `bytes` of `kind`, or nullopt with the reason in
// `reason` (one of the texts above) when they are anything else.
std::optional<std::string_view> payloadOf(std::string_view bytes, const Kind& kind,
                                          std::string* reason = nullptr) noexcept;

// What reading a cache file found.
struct Read {
  enum class Outcome {
    // Nothing is there.
    absent,
    // A file is there but cannot be used: `reason` says why.
    unusable,
    // `payload()` holds the file's payload.
    read,
  };
  Outcome outcome = Outcome::absent;
  std::string reason;
  // The whole file, in memory of its own; the payload lies at
  // `payloadOffset`.
  FileBytes bytes;
  std::size_t payloadOffset = 0;
  // The payload's checksum as the header holds it (and the payload gives).
  std::uint32_t checksum = 0;

  std::string_view payload() const noexcept { return bytes.view().substr(payloadOffset); }
};

// The one reader of cache files: reads the file at `path` (links not
// followed) when it holds at most `kind.maxBytes` bytes. Never throws for the
// file's sake: a file-system error reads as `unusable` ("unreadable"), a
// larger file as "too large", a link, folder or other entry that is no regular
// file as "not a regular file".
Read read(FileSystem& files, const std::string& path, const Kind& kind) noexcept;

// Writes the framed `payload` to "<path><temporarySuffix>", flushes it,
// renames it over `path` and flushes the folder (durable_file.h). A folder at
// `path` is removed with what it holds first (links in it removed, never
// followed), so that a cache that met one there rebuilds its file. The
// folder that holds `path` must exist. File-system errors propagate
// (FileSystemError).
void write(FileSystem& files, const std::string& path, const Kind& kind, std::string_view payload,
           std::string_view temporarySuffix);
// The same for the payload that the pieces `payload` make joined, written
// one after the other, so that a payload made of parts is never joined in
// memory to be written; pieces shorter than 256 KiB are gathered, in order,
// into writes of up to that size (durable_file::writeNewFile), so that many
// small pieces lying apart take few writes.
void write(FileSystem& files, const std::string& path, const Kind& kind,
           std::span<const std::string_view> payload, std::string_view temporarySuffix);
// The same for the payload that `payload` hands out piece by piece, asked
// twice: once for the length and checksum of the header, then to write it,
// so that a payload made as it is written never stands whole in memory. It
// must hand out the same bytes both times.
void write(FileSystem& files, const std::string& path, const Kind& kind, const durable_file::Pieces& payload,
           std::string_view temporarySuffix);

}  // namespace vardle::cache_file
