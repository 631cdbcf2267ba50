#include <zip.h>

#include <cstdio>
#include <memory>

#include "document_formats/docx_writer.h"
#include "vardle_domain/errors.h"

namespace qavro::document_formats {
namespace {

[[noreturn]] void zipFailure(zip_error_t* error) {
  const std::string reason = zip_error_strerror(error);
  zip_error_fini(error);
  throw vardle::FormatError("Word package could not be written: " + reason);
}

// Gives the archive up (nothing of it is kept) and reports its failure.
[[noreturn]] void archiveFailure(zip_t* archive) {
  const std::string reason = zip_error_strerror(zip_get_error(archive));
  zip_discard(archive);
  throw vardle::FormatError("Word package could not be written: " + reason);
}

struct SourceRelease {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

// The failure a source reports; the source keeps and frees its error.
[[noreturn]] void sourceFailure(zip_source_t* source) {
  throw vardle::FormatError(std::string("Word package could not be written: ") +
                            zip_error_strerror(zip_source_error(source)));
}

// The archive libzip wrote into the buffer source.
std::string sourceBytes(zip_source_t* source) {
  if (zip_source_open(source) < 0) sourceFailure(source);
  zip_int64_t size = -1;
  if (zip_source_seek(source, 0, SEEK_END) == 0) size = zip_source_tell(source);
  std::string bytes;
  zip_int64_t read = -1;
  if (size >= 0 && zip_source_seek(source, 0, SEEK_SET) == 0) {
    bytes.resize(static_cast<std::size_t>(size));
    read = zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(size));
  }
  if (read != size || size < 0) {
    zip_source_close(source);
    sourceFailure(source);
  }
  zip_source_close(source);
  return bytes;
}

}  // namespace

std::string zipDocxParts(const std::vector<DocxPart>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceRelease> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) zipFailure(&error);
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) zipFailure(&error);
  // The archive's close (or discard) drops its hold on the source, which
  // stays for reading back.
  zip_source_keep(buffer.get());
  for (const DocxPart& part : parts) {
    zip_source_t* content = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
    const zip_int64_t index =
        content ? zip_file_add(archive, part.name.c_str(), content, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      if (content) zip_source_free(content);
      archiveFailure(archive);
    }
    // A fixed entry time keeps the same document giving the same bytes.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) < 0 ||
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 315576000, 0) < 0)
      archiveFailure(archive);
  }
  if (zip_close(archive) < 0) archiveFailure(archive);
  zip_error_fini(&error);
  return sourceBytes(buffer.get());
}

}  // namespace qavro::document_formats
