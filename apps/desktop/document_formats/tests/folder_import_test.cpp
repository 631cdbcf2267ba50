/*
 * Checks the import of notes from a folder and from a single text file. The scans run against real
 * files in scratch directories, and wrappers around the file system change just the reported sizes
 * or the listing. A file that cannot be imported stays in the result with a problem text, while
 * the single file reader throws for the same kinds of fault. Results are compared by position, so
 * the sorted order of the scan is part of what the tests rely on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

#include "document_formats/folder_import.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::folder_import {
namespace {

using html_note_import::ImportedBlock;
using html_note_import::ParsedNote;

// Binary mode keeps line breaks and invalid bytes exactly as given. The temporary stream closes at
// the end of the statement, so the content is on disk before the scan reads it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reports the sizes it is told for some files and reads their real (small) bytes.
class SizedFileSystem final : public vardle::testkit::ForwardingFileSystem {
 public:
  std::map<std::string, std::int64_t> sizes;
  std::optional<vardle::EntryStatus> linkStatus(const std::string& path) override {
    std::optional<vardle::EntryStatus> status = ForwardingFileSystem::linkStatus(path);
    // Only paths listed in sizes are changed, and a missing file stays missing. This lets a
    // one-byte file count as 200 MiB.
    if (status && sizes.count(path)) status->size = sizes.at(path);
    return status;
  }
};

// Ignores the bytes, so "PK" is enough for a Word file here. The title it returns is blank, which
// makes the scan use the file name "d".
document_formats::DocxNoteReader wordStandIn() {
  return [](std::string_view) {
    return ParsedNote{{{"paragraph", "aus Word", std::nullopt, std::nullopt}}, "  "};
  };
}

std::vector<std::string> namesOf(const std::vector<ImportedNote>& notes) {
  std::vector<std::string> names;
  for (const ImportedNote& note : notes)
    names.push_back(note.fileName + (note.problem ? " ! " + *note.problem : " → " + note.title));
  return names;
}

TEST(FolderImport, OwnImportableFilesInCodeUnitOrderWithTheirTitles) {
  const vardle::testkit::ScratchDirectory folder;
  // Holds a byte order mark and the break forms "\r\n" and a lone "\r". The mark must not end up
  // in the first line, and "\r\r" is two breaks with an empty line between them.
  writeFile(folder / "a.txt",
            "\xEF\xBB\xBF"
            "eins\r\nzwei\r\rvier");
  writeFile(folder / "B.md", "# Bericht\n\nText");
  writeFile(folder / "c.HTML", "<title>  </title><p>Seite</p>");
  writeFile(folder / "d.docx", "PK");
  writeFile(folder / "e.pdf", "%PDF");
  writeFile(folder / ".versteckt.md", "versteckt");
  // Without its extension this name is blank, so the full file name serves as the title.
  writeFile(folder / "   .txt", "leer");
  writeFile(folder / "kaputt.html",
            "<p>caf\xE9"
            "</p>");
  writeFile(folder / "lang.txt", std::string(100001, 'x'));
  std::filesystem::create_directory(folder / "sub");
  writeFile(folder / "sub/f.txt", "tief");
  // Links, the directory and the pipe must stay out of the result even though their names end in
  // importable extensions. Opening a pipe that has no writer would also block the read.
  std::filesystem::create_symlink(folder / "a.txt", folder / "link.txt");
  std::filesystem::create_directory_symlink("/", folder / "root.md");
  ::mkfifo((folder / "pipe.txt").c_str(), 0600);

  const std::vector<ImportedNote> notes =
      scanImportFolder(*vardle::FileSystem::posix(), folder.path(), wordStandIn());
  // Code unit order puts the space (0x20) before "." (0x2E), "B" (0x42) and "a" (0x61), so
  // capitals come before small letters. The PDF and the file in "sub" do not appear at all.
  EXPECT_EQ(namesOf(notes),
            (std::vector<std::string>{"   .txt →    .txt", ".versteckt.md → .versteckt", "B.md → Bericht",
                                      "a.txt → a", "c.HTML → c", "d.docx → d",
                                      "kaputt.html ! nicht lesbar (Kodierung oder Inhalt)",
                                      "lang.txt ! zu viele oder zu lange Absätze"}));
  const ImportedNote& text = notes[3];
  std::vector<std::string> lines;
  for (const ImportedBlock& block : text.blocks)
    lines.push_back(block.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"eins", "zwei", "", "vier"}));
  EXPECT_TRUE(notes[6].blocks.empty());
}

TEST(FolderImport, SizeLimitsOfOneFileAndOfAllTogether) {
  const vardle::testkit::ScratchDirectory folder;
  SizedFileSystem files;
  constexpr std::int64_t kMiB = 1024 * 1024;
  const auto add = [&](const std::string& name, std::int64_t size) {
    writeFile(folder / name, "x");
    files.sizes[folder / name] = size;
  };
  // Too large on its own, and it must not use up any of the total: otherwise the files after it
  // would not fit.
  add("00.txt", 200 * kMiB);
  for (int i = 1; i <= 15; ++i)
    add((i < 10 ? "0" : "") + std::to_string(i) + ".txt", 16 * kMiB);
  add("16.txt", 15 * kMiB + kMiB / 2);  // 255.5 MiB read so far
  // 255.5 + 1 = 256.5 MiB goes over the total, so this file is refused. It adds nothing to the
  // sum, so the next one still fits at 255.75 MiB.
  add("17.txt", kMiB);
  add("18.txt", kMiB / 4);
  // One byte over the limit for a single file. It gets that message and not the one about the
  // total.
  add("19.txt", 16 * kMiB + 1);
  const std::vector<ImportedNote> notes = scanImportFolder(files, folder.path(), {});
  ASSERT_EQ(notes.size(), 20u);
  EXPECT_EQ(notes[0].problem, kFileTooLarge);
  for (int i = 1; i <= 16; ++i)
    EXPECT_FALSE(notes[std::size_t(i)].problem) << i;
  EXPECT_EQ(notes[17].problem, kTotalTooLarge);
  EXPECT_FALSE(notes[18].problem);
  EXPECT_EQ(notes[19].problem, kFileTooLarge);
  // A file that went between the listing and the read is an access problem.
  files.sizes.clear();
  std::filesystem::remove(folder / "05.txt");
  struct Vanishing final : vardle::testkit::ForwardingFileSystem {
    std::string gone;
    std::vector<vardle::DirectoryEntry> list(const std::string& directory) override {
      auto entries = ForwardingFileSystem::list(directory);
      // The file is already gone from the disk, so the real listing lacks it and the entry is put
      // back by hand. It is added at the end but expected at index 5, since the scan sorts the
      // entries.
      entries.push_back({"05.txt", vardle::EntryType::regularFile});
      return entries;
    }
  } vanishing;
  const std::vector<ImportedNote> again = scanImportFolder(vanishing, folder.path(), {});
  EXPECT_EQ(again[5].problem, kUnreadableAccess);
  // A fault of the folder itself throws, unlike a fault of one file, because there is no list to
  // put it in.
  EXPECT_THROW(scanImportFolder(vanishing, folder / "missing", {}), vardle::FileSystemError);
}

TEST(FolderImport, TheSingleTextFile) {
  const vardle::testkit::ScratchDirectory folder;
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  writeFile(folder / "n.txt", "a\n\nb");
  EXPECT_EQ(readTextNoteLines(files, folder / "n.txt"), (std::vector<std::string>{"a", "", "b"}));
  const auto failure = [&files](const std::string& path) -> std::string {
    try {
      readTextNoteLines(files, path);
    } catch (const vardle::Error& error) {
      return error.what();
    }
    return "(no failure)";
  };
  std::string lines;
  for (int i = 0; i < 2001; ++i)
    lines += "z\n";
  // The last line break is cut off so that the text has exactly 2001 lines, however a final break
  // would be counted.
  writeFile(folder / "many.txt", lines.substr(0, lines.size() - 1));
  EXPECT_EQ(failure(folder / "many.txt"), "Zu viele oder zu lange Absätze");
  // 2000 letters and 1999 breaks make 3999 characters: exactly the number of lines still allowed.
  writeFile(folder / "two-thousand.txt", lines.substr(0, 2 * 2000 - 1));
  EXPECT_EQ(readTextNoteLines(files, folder / "two-thousand.txt").size(), 2000u);
  writeFile(folder / "latin.txt", "caf\xE9");
  EXPECT_EQ(failure(folder / "latin.txt"), "Textdatei ist kein gültiges UTF-8");
  writeFile(folder / "big.txt", std::string(kMaxImportFileBytes + 1, 'a'));
  EXPECT_EQ(failure(folder / "big.txt"), "Textdatei ist größer als 16 MiB");
  EXPECT_EQ(withoutImportExtension("Plan.MarkDown"), "Plan");
  // Only the last extension goes, and its case does not matter. A name that is nothing but an
  // extension leaves an empty string, so callers need a title to fall back on.
  EXPECT_EQ(withoutImportExtension("a.txt.md"), "a.txt");
  EXPECT_EQ(withoutImportExtension(".txt"), "");
}

}  // namespace
}  // namespace qavro::folder_import
