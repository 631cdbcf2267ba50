#include "vardle_storage/file_system/new_file.h"

#include <cerrno>
#include <memory>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"

namespace vardle::new_file {
namespace {

FileSystemError targetAppeared(const std::string& target) {
  return FileSystemError(kTargetAppeared, target, EEXIST);
}

void writePartialFile(NewFile& file, std::string_view bytes) {
  file.write(bytes);
  file.flush();
  file.close();
}

// The finished partial file becomes the target, unless anything took the
// target's name meanwhile: the existence test gives the message, and the
// rename that refuses an existing target closes the window after it.
void moveOntoTarget(FileSystem& files, const std::string& partial, const std::string& target) {
  if (files.linkStatus(target)) throw targetAppeared(target);
  try {
    files.renameNoReplace(partial, target);
  } catch (const FileSystemError& failure) {
    if (failure.osError() == EEXIST) throw targetAppeared(target);
    throw;
  }
}

}  // namespace

std::string partialPath(const std::string& target, const std::uint8_t (&random)[16]) {
  return target + "." + digest::hex(random, sizeof random) + kPartialSuffix;
}

void writeNewFile(FileSystem& files, const std::string& target, std::string_view bytes) {
  writeNewFile(files, target, bytes, ids::secureRandomBytes);
}

void writeNewFile(FileSystem& files, const std::string& target, std::string_view bytes,
                  const RandomBytes& random) {
  std::uint8_t drawn[16];
  random(drawn, sizeof drawn);
  const std::string partial = partialPath(target, drawn);
  std::unique_ptr<NewFile> file = files.createNew(partial);
  try {
    writePartialFile(*file, bytes);
    file.reset();
    moveOntoTarget(files, partial, target);
  } catch (...) {
    // The destructor closes a file that writing or flushing left open.
    file.reset();
    try {
      files.remove(partial);
    } catch (const FileSystemError&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace vardle::new_file
