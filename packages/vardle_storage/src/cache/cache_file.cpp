/*
 * Wraps cache payloads in a frame that states their kind, format version, length and checksum, and
 * reads and writes such frames as files. Writing goes through writeFramed, which runs over the
 * payload twice: once to learn its size and checksum for the header, once to send it to the file
 * behind that header. Reading takes a size-capped file through the tests of payloadOf. A file that
 * cannot be used comes back as an outcome with a reason, not as an exception.
 */
#include "vardle_storage/cache/cache_file.h"

#include <cstring>
#include <new>
#include <vector>

#include "recovery/folder_removal.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/file_system/durable_file.h"

namespace vardle::cache_file {
namespace {

constexpr std::string_view kMagic = "VDCF";
constexpr std::uint8_t kFrameVersion = 1;

// Needs `width` readable bytes at `at`, and at most 8, since each byte is shifted into a 64-bit
// number.
std::uint64_t readLittleEndian(const char* at, std::size_t width) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return value;
}

void appendLittleEndian(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Magic, frame version and the kind's length byte.
constexpr std::size_t kFixedStart = 6;
// Format version, payload length and checksum after the kind's name.
constexpr std::size_t kFixedEnd = 4 + 8 + 4;

// Storing the reason may run out of memory. Its callers are noexcept, so that failure is swallowed
// here: the result is still empty, only without its reason.
std::optional<std::string_view> fail(std::string* reason, const char* text) noexcept {
  if (reason != nullptr) {
    try {
      *reason = text;
    } catch (const std::bad_alloc&) {
    }
  }
  return std::nullopt;
}

}  // namespace

std::string unusableNote(std::string_view what, std::string_view reason) {
  std::string note(what);
  note.append(" unusable: ").append(reason);
  return note;
}

namespace {

// The frame's header for a payload of `size` bytes and `checksum`, with
// room reserved for `extra` bytes.
std::string headerOf(const Kind& kind, std::size_t size, std::uint32_t checksum, std::size_t extra) {
  // The name's length is stored in a single byte, hence the limit of 255.
  if (kind.name.empty() || kind.name.size() > 255)
    throw ArgumentError("Cache kind name must be 1 to 255 bytes");
  std::string out;
  // With `extra` set to the payload's size, frame() can append the payload without another
  // allocation.
  out.reserve(kFixedStart + kind.name.size() + kFixedEnd + extra);
  out.append(kMagic);
  out.push_back(static_cast<char>(kFrameVersion));
  out.push_back(static_cast<char>(kind.name.size()));
  out.append(kind.name);
  // These three fields make up kFixedEnd. For a 4-byte name the header is 6 + 4 + 16 = 26 bytes,
  // and the payload starts at offset 26.
  appendLittleEndian(out, kind.version, 4);
  appendLittleEndian(out, size, 8);
  appendLittleEndian(out, checksum, 4);
  return out;
}

std::string headerOf(const Kind& kind, std::string_view payload, std::size_t extra) {
  return headerOf(kind, payload.size(), binary_value::checksumOf(payload), extra);
}

}  // namespace

std::string frame(const Kind& kind, std::string_view payload) {
  std::string out = headerOf(kind, payload, payload.size());
  out.append(payload);
  return out;
}

// The returned view points into `bytes` and lives no longer than they do. `reason` may be null.
std::optional<std::string_view> payloadOf(std::string_view bytes, const Kind& kind,
                                          std::string* reason) noexcept {
  if (bytes.empty()) return fail(reason, kEmpty);
  if (bytes.size() < kFixedStart || bytes.substr(0, kMagic.size()) != kMagic ||
      static_cast<std::uint8_t>(bytes[4]) != kFrameVersion)
    return fail(reason, kNotACacheFile);
  const std::size_t nameLength = static_cast<unsigned char>(bytes[5]);
  // Must come before the fields behind the name are read, as their place depends on a length taken
  // from the file.
  if (bytes.size() < kFixedStart + nameLength + kFixedEnd) return fail(reason, kTruncated);
  if (bytes.substr(kFixedStart, nameLength) != kind.name) return fail(reason, kOtherKind);
  const char* fixed = bytes.data() + kFixedStart + nameLength;
  if (readLittleEndian(fixed, 4) != kind.version) return fail(reason, kOtherVersion);
  const std::size_t payloadAt = kFixedStart + nameLength + kFixedEnd;
  // Surplus bytes at the end are reported as kTruncated too, because the length must match
  // exactly. The checksum comes last, as it alone reads the whole payload.
  if (readLittleEndian(fixed + 4, 8) != bytes.size() - payloadAt) return fail(reason, kTruncated);
  const std::string_view payload = bytes.substr(payloadAt);
  if (readLittleEndian(fixed + 12, 4) != binary_value::checksumOf(payload)) return fail(reason, kDamaged);
  return payload;
}

Read read(FileSystem& files, const std::string& path, const Kind& kind) noexcept {
  Read result;
  try {
    CappedFileBytes file = files.readCappedRegularFileBytes(path, kind.maxBytes);
    if (file.outcome == CappedFileRead::Outcome::notRegular) {
      // With no entry at the path the result keeps its default outcome, which sets an absent file
      // apart from one that is there but not regular.
      if (!files.linkStatus(path)) return result;
      result.outcome = Read::Outcome::unusable;
      result.reason = kNotRegular;
      return result;
    }
    // Set ahead of the tests, so that each early return below reports the file as unusable.
    result.outcome = Read::Outcome::unusable;
    if (file.outcome == CappedFileRead::Outcome::tooLarge) {
      result.reason = kTooLarge;
      return result;
    }
    const std::optional<std::string_view> payload = payloadOf(file.bytes.view(), kind, &result.reason);
    if (!payload) return result;
    // Kept as an offset, because the bytes are moved into the result below and the view was made
    // on `file`.
    result.payloadOffset = static_cast<std::size_t>(payload->data() - file.bytes.view().data());
    // The checksum is the last header field, so it lies in the 4 bytes right before the payload;
    // payloadOf has already compared it.
    result.checksum = static_cast<std::uint32_t>(readLittleEndian(payload->data() - 4, 4));
    result.bytes = std::move(file.bytes);
    result.outcome = Read::Outcome::read;
  } catch (const std::exception&) {
    // Also drops any bytes held so far, so a failed read hands out no contents.
    result.outcome = Read::Outcome::unusable;
    result.reason = kUnreadable;
    result.bytes.clear();
  }
  return result;
}

namespace {

// Pieces shorter than this are gathered into writes of up to this size.
constexpr std::size_t kGatherPiecesBelow = 256 * 1024;

// Calls `payload` twice, so it must give the same bytes both times: otherwise the header's length
// and checksum would not fit what follows it.
void writeFramed(FileSystem& files, const std::string& path, const Kind& kind,
                 const durable_file::Pieces& payload, std::string_view temporarySuffix,
                 std::size_t gatherBelow) {
  std::string temporary = path;
  temporary.append(temporarySuffix);
  const std::optional<EntryStatus> inTheWay = files.linkStatus(path);
  // A directory at the path would block the new file, so it is removed with everything in it.
  if (inTheWay && inTheWay->type == EntryType::directory) folder_removal::removeTree(files, path);
  binary_value::PieceChecksum checksum;
  std::size_t size = 0;
  payload([&checksum, &size](std::string_view piece) {
    checksum.add(piece);
    size += piece.size();
  });
  // The header and the payload go to the file one after the other: a large
  // cache is never held twice to be written.
  const std::string header = headerOf(kind, size, checksum.value(), 0);
  durable_file::replaceAtomically(
      files, temporary, path,
      [&header, &payload](const std::function<void(std::string_view)>& piece) {
        piece(header);
        payload(piece);
      },
      gatherBelow);
}

}  // namespace

void write(FileSystem& files, const std::string& path, const Kind& kind, std::string_view payload,
           std::string_view temporarySuffix) {
  const std::string_view pieces[] = {payload};
  // The payload is one piece already, and with a limit of 0 no piece counts as short enough to
  // gather.
  writeFramed(files, path, kind, durable_file::piecesOf(pieces), temporarySuffix, 0);
}

void write(FileSystem& files, const std::string& path, const Kind& kind,
           std::span<const std::string_view> payload, std::string_view temporarySuffix) {
  writeFramed(files, path, kind, durable_file::piecesOf(payload), temporarySuffix, kGatherPiecesBelow);
}

void write(FileSystem& files, const std::string& path, const Kind& kind, const durable_file::Pieces& payload,
           std::string_view temporarySuffix) {
  writeFramed(files, path, kind, payload, temporarySuffix, kGatherPiecesBelow);
}

}  // namespace vardle::cache_file
