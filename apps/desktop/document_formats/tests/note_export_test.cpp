/*
 * Exports notes into real folders and compares the names and bytes found there with the expected
 * ones. The fixture keeps a vault and a target folder inside one scratch directory, so tests can
 * also look for stray files beside the target. A typical test stores asset bytes, builds a note
 * whose blocks carry their hash and length, exports it as Markdown or Word, and reads the folder
 * back. Other tests damage an asset first, or use a file system wrapper that changes the folder in
 * the middle of an export. Names and collected ids are checked without any folder.
 */
#include "document_formats/note_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "document_formats/docx_note_reader.h"
#include "document_formats/export_file_names.h"
#include "document_formats/markdown_writer.h"
#include "note_fixtures.h"
#include "outside_readers.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/scratch_directory.h"

using namespace qavro::document_formats;
using namespace qavro::document_formats::fixtures;
namespace fs = std::filesystem;

namespace {

// Any two fills give the same length, 29 + 64 = 93 bytes, but different hashes, which lets a test
// swap content without changing the recorded length.
std::string pngBytes(char fill) {
  // The explicit 29 is needed because the literal contains zero bytes; without it the string would
  // end at the first one, after 8 bytes.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29) +
         std::string(64, fill);
}

void writeBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // caller goes on. An existing file is truncated and replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::string& path) {
  // A file that can't be opened reads as an empty string, so a missing export shows up as a failed
  // comparison and not as an exception.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order. Sorting is by byte, so upper case comes before lower
  // case: "Plan.pdf" stands before "foto (2).png".
  std::sort(names.begin(), names.end());
  return names;
}

// A vault folder with its assets, and a target folder to export into.
class NoteExportTest : public ::testing::Test {
 protected:
  // Only the target is made here. The vault folder appears with the first call to stored(), which
  // is why a test without assets finds just "out" in the scratch directory.
  NoteExportTest() { fs::create_directories(target()); }

  std::string vault() const { return scratch_ / "vault"; }
  std::string target() const { return scratch_ / "out"; }

  // Stores `bytes` as a vault asset; answers its hash.
  std::string stored(const std::string& bytes) {
    // The file's place follows from its content, so storing the same bytes again writes the same
    // file and repairs one that was damaged earlier.
    const std::string hash = vardle::digest::sha256Hex(bytes);
    writeBytes(vardle::vault_asset::assetFile(vault(), hash), bytes);
    return hash;
  }

  // Uses the real file system. Tests that need to step in during the export call exportNoteFile
  // themselves with a FaultyFileSystem.
  std::string exported(const Json& data, NoteFileFormat format, const NamesTable& names = {}) {
    return exportNoteFile(*vardle::FileSystem::posix(), vault(), data, target(), names, format);
  }

  vardle::testkit::ScratchDirectory scratch_;
};

// A negative length or a null name leaves that member out entirely, so tests can build references
// that lack one of them.
Json assetAttrs(const std::string& hash, std::int64_t length, const char* name) {
  vardle::JsonObject asset;
  asset.set("hash", Json(hash));
  if (length >= 0) asset.set("length", Json(static_cast<long long>(length)));
  if (name != nullptr) asset.set("name", Json(name));
  return Json::object({{"asset", Json(std::move(asset))}});
}

BlockSpec imageBlock(const std::string& id, const std::string& hash, std::int64_t length, const char* name) {
  return BlockSpec{id, "image", {}, {}, assetAttrs(hash, length, name)};
}

BlockSpec attachmentBlock(const std::string& id, const std::string& hash, std::int64_t length,
                          const char* name) {
  return BlockSpec{id, "attachment", {}, {}, assetAttrs(hash, length, name)};
}

}  // namespace

TEST(NoteExportNames, BaseNameComesFromTheTitleMadeSafe) {
  // 150 characters, with different letters in front and behind, so the result shows which end is
  // cut: the last 120 stay and the 30 leading ones go.
  const std::string longTitle = std::string(30, 'a') + std::string(120, 'b');
  struct Case {
    std::string title;
    std::string base;
  };
  // A blank title falls back to "Notiz", while a title of nothing but dots becomes "Datei". Unsafe
  // characters turn into underscores one by one, and dots are dropped at both ends. The literal
  // after \x01 is split because the b behind it would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"", "Notiz"},
      {"  \t ", "Notiz"},
      {"Plan: Q3/Q4?", "Plan_ Q3_Q4_"},
      {"...Entwurf", "Entwurf"},
      {"Bericht...", "Bericht"},
      {"....", "Datei"},
      {"/", "_"},
      {"..", "Datei"},
      {"a\x01"
       "b\nc",
       "a_b_c"},
      {"  Plan  ", "Plan"},
      {longTitle, std::string(120, 'b')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(noteExportBaseName(noteOf(c.title, {}, {})), c.base) << c.title;
  // No title member at all counts as empty.
  EXPECT_EQ(noteExportBaseName(Json::object()), "Notiz");
  const std::string huge = noteExportBaseName(noteOf(std::string(10000, 'x'), {}, {}));
  EXPECT_TRUE(fitsNameBounds(huge));
  EXPECT_EQ(huge, std::string(120, 'x'));
}

TEST_F(NoteExportTest, NoteAndCompanionFolderTakeTheFirstFreeNames) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string note;
    std::string folder;
  };
  // The companion folder is named after the note name actually chosen, then numbered on its own.
  // With "Notiz.md" taken the note becomes "Notiz (2).md", so the folder starts from "Notiz (2)
  // Dateien"; as that exists too, it ends as "Notiz (2) Dateien (2)".
  const Case cases[] = {
      {"empty folder", {}, {}, "Notiz.md", "Notiz Dateien"},
      {"note name taken", {"Notiz.md"}, {}, "Notiz (2).md", "Notiz (2) Dateien"},
      {"folder name taken", {}, {"Notiz Dateien"}, "Notiz.md", "Notiz Dateien (2)"},
      {"both taken", {"Notiz.md"}, {"Notiz (2) Dateien"}, "Notiz (2).md", "Notiz (2) Dateien (2)"},
      {"folder name taken by a file", {"Notiz Dateien"}, {}, "Notiz.md", "Notiz Dateien (2)"},
  };
  const std::string bytes = pngBytes('a');
  for (const Case& c : cases) {
    // Each case exports into its own new directory, so names taken in one case can't shift the
    // numbers in the next. The vault is shared.
    vardle::testkit::ScratchDirectory out;
    for (const auto& file : c.files)
      writeBytes(out / file, "da");
    for (const auto& folder : c.folders)
      fs::create_directory(out / folder);
    const std::string hash = stored(bytes);
    // The empty title gives the base name "Notiz" that the table's names are built on.
    const Json data = noteOf("", {"i"}, {imageBlock("i", hash, std::int64_t(bytes.size()), "Bild.png")});
    const std::string note =
        exportNoteFile(*vardle::FileSystem::posix(), vault(), data, out.path(), {}, NoteFileFormat::markdown);
    EXPECT_EQ(note, out / c.note) << c.name;
    EXPECT_EQ(readBytes(out / (c.folder + "/Bild.png")), bytes) << c.name;
    // The links point into the folder that was made.
    EXPECT_EQ(readBytes(note), documentToMarkdown(data, c.folder, {}).text) << c.name;
    // What was there before is untouched.
    for (const auto& file : c.files)
      EXPECT_EQ(readBytes(out / file), "da") << c.name;
  }
}

TEST_F(NoteExportTest, MarkdownCopiesEachLinkedAssetOnceUnderItsLinkName) {
  const std::string photo = pngBytes('p');
  const std::string other = pngBytes('o');
  const std::string pdf = "%PDF-1.4 Anhang";
  const std::string unnamed = "ohne Namen";
  const std::string photoHash = stored(photo);
  const std::string otherHash = stored(other);
  const std::string pdfHash = stored(pdf);
  const std::string unnamedHash = stored(unnamed);
  const auto length = [](const std::string& bytes) { return std::int64_t(bytes.size()); };
  // Blocks a and b point to the same hash and must share one copy. Block c has other bytes and a
  // name that differs only in case, which counts as a clash, so it becomes "foto (2).png". Block e
  // has no name and is filed under its hash.
  const Json data =
      noteOf("Reise", {"p", "a", "b", "c", "d", "e"},
             {said("p", "paragraph", "Bilder:"), imageBlock("a", photoHash, length(photo), "Foto.png"),
              imageBlock("b", photoHash, length(photo), "Foto.png"),
              imageBlock("c", otherHash, length(other), "foto.png"),
              attachmentBlock("d", pdfHash, length(pdf), "Plan.pdf"),
              attachmentBlock("e", unnamedHash, length(unnamed), nullptr)});
  const std::string note = exported(data, NoteFileFormat::markdown);
  EXPECT_EQ(note, target() + "/Reise.md");
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Reise Dateien", "Reise.md"}));
  const std::string folder = target() + "/Reise Dateien";
  // The hash comes first in byte order only because it starts with a digit; one starting with a
  // letter a to f would sort behind "Plan.pdf". Changing the bytes of `unnamed` can therefore
  // change this order.
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{unnamedHash, "Foto.png", "Plan.pdf", "foto (2).png"}));
  EXPECT_EQ(readBytes(folder + "/Foto.png"), photo);
  EXPECT_EQ(readBytes(folder + "/foto (2).png"), other);
  EXPECT_EQ(readBytes(folder + "/Plan.pdf"), pdf);
  EXPECT_EQ(readBytes(folder + "/" + unnamedHash), unnamed);
  // The text is the writer's, encoded as UTF-8 without a byte-order mark.
  const std::string text = readBytes(note);
  EXPECT_EQ(text, documentToMarkdown(data, "Reise Dateien", {}).text);
  // With position 0, rfind looks only at the very start of the text, the one place where a
  // byte-order mark would stand.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), std::string::npos);
  // The space in the folder name has to be percent-encoded in the link, although the folder on
  // disk keeps it.
  EXPECT_NE(text.find("![Foto.png](Reise%20Dateien/Foto.png)"), std::string::npos) << text;
}

TEST_F(NoteExportTest, MarkdownWithoutAssetsMakesNoFolder) {
  const Json data = noteOf("Kurz", {"p"}, {said("p", "paragraph", "Nur Text")});
  EXPECT_EQ(exported(data, NoteFileFormat::markdown), target() + "/Kurz.md");
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Kurz.md"}));
  // The whole file is compared: title as heading, one blank line, the paragraph and a single final
  // newline.
  EXPECT_EQ(readBytes(target() + "/Kurz.md"), "# Kurz\n\nNur Text\n");
}

TEST_F(NoteExportTest, DamagedAssetStopsTheExportBeforeTheNoteFile) {
  const std::string good = pngBytes('g');
  const std::string bad = pngBytes('b');
  struct Case {
    const char* name;
    // Plants the damage; answers the reference's recorded length.
    std::function<std::int64_t(const std::string& hash)> damage;
    // The Word export leaves an image without a recorded length unread.
    bool wordReadsIt = true;
  };
  const Case cases[] = {
      {"missing file",
       [&](const std::string& hash) {
         fs::remove(vardle::vault_asset::assetFile(vault(), hash));
         return std::int64_t(bad.size());
       }},
      {"other bytes of the same length",
       [&](const std::string& hash) {
         // Same length as the stored bytes, so the size can't give the damage away; only comparing
         // the content with the hash can.
         writeBytes(vardle::vault_asset::assetFile(vault(), hash), pngBytes('x'));
         return std::int64_t(bad.size());
       }},
      {"other length recorded", [&](const std::string&) { return std::int64_t(bad.size() - 1); }},
      {"no length recorded", [&](const std::string&) { return std::int64_t(-1); }, false},
      {"a link to the right bytes",
       [&](const std::string& hash) {
         const std::string file = vardle::vault_asset::assetFile(vault(), hash);
         // The original bytes move out of the vault and a link takes their place. Reading through
         // it would give the right length and hash, so the export has to refuse the link itself.
         fs::rename(file, scratch_ / "elsewhere");
         fs::create_symlink(scratch_ / "elsewhere", file);
         return std::int64_t(bad.size());
       }},
  };
  for (const Case& c : cases) {
    // Starts every case from an empty target, since the previous one may have left a folder or a
    // Word file. remove does not throw when "elsewhere" is absent.
    fs::remove_all(target());
    fs::create_directories(target());
    fs::remove(scratch_ / "elsewhere");
    const std::string goodHash = stored(good);
    // Storing again restores the asset that the previous case removed or overwrote, so each case
    // has exactly one kind of damage.
    const std::string badHash = stored(bad);
    const std::int64_t recorded = c.damage(badHash);
    // The damaged image stands between two intact ones, so the result shows how far the export
    // got: "gut.png" is copied, "danach.png" is not.
    const Json data = noteOf("Defekt", {"a", "b", "c"},
                             {imageBlock("a", goodHash, std::int64_t(good.size()), "gut.png"),
                              imageBlock("b", badHash, recorded, "kaputt.png"),
                              imageBlock("c", goodHash == badHash ? "" : stored(pngBytes('z')),
                                         std::int64_t(good.size()), "danach.png")});
    try {
      exported(data, NoteFileFormat::markdown);
      // Reached only if the export did not throw. The try block is used in place of EXPECT_THROW
      // because the message is checked as well.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const vardle::FormatError& failure) {
      EXPECT_STREQ(failure.what(), kDamagedNoteFile) << c.name;
    }
    // The copy before the damaged asset stays; nothing after it is written.
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Defekt Dateien"})) << c.name;
    EXPECT_EQ(namesIn(target() + "/Defekt Dateien"), (std::vector<std::string>{"gut.png"})) << c.name;
    // The Word export of the same document writes nothing at all.
    fs::remove_all(target());
    fs::create_directories(target());
    // Without a recorded length the image is never read for Word, so its damage goes unnoticed and
    // the export succeeds.
    if (!c.wordReadsIt) {
      EXPECT_EQ(exported(data, NoteFileFormat::word), target() + "/Defekt.docx") << c.name;
      continue;
    }
    // The same damage must stop Word before any file is made, unlike Markdown, which leaves the
    // copies it has finished.
    EXPECT_THROW(exported(data, NoteFileFormat::word), vardle::FormatError) << c.name;
    EXPECT_TRUE(namesIn(target()).empty()) << c.name;
  }
}

TEST_F(NoteExportTest, WordEmbedsTheReachableImagesAndReadsNoOtherAsset) {
  const std::string shown = pngBytes('s');
  const std::string shownHash = stored(shown);
  // Neither an unreachable image nor an attachment is read: both are damaged.
  const std::string orphanHash = vardle::digest::sha256Hex("nie gespeichert");
  const std::string attachmentHash = vardle::digest::sha256Hex("auch nicht");
  // Block i is reached as a child of the heading and twice as a root, yet fills one table entry.
  // "orphan" and "p" are in the block table, but no root or child list names them. The hashes of
  // "orphan" and "f" were never stored, so trying to read either would fail the export.
  const Json data = noteOf(
      "Bericht...", {"h", "i", "i", "f"},
      {said("h", "heading", "Oben", {"i"}), imageBlock("i", shownHash, std::int64_t(shown.size()), "a.png"),
       imageBlock("orphan", orphanHash, 15, "weg.png"), attachmentBlock("f", attachmentHash, 10, "x.pdf"),
       said("p", "paragraph", "unerreichbar")});
  const std::string note = exported(data, NoteFileFormat::word);
  EXPECT_EQ(note, target() + "/Bericht.docx");
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Bericht.docx"}));
  const std::string bytes = readBytes(note);
  // The one image went into the package; the landed Word reader reads the text back.
  const std::vector<DocxPart> expected =
      documentToDocxParts(data, ImageTable{{shownHash, shown}}, NamesTable{});
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const DocxPart& part) {
    return part.name == "word/media/" + shownHash + ".png";
  }));
  // Comparing whole files works only as long as the Word writer gives the same bytes for the same
  // input; a timestamp in the package would break this.
  EXPECT_EQ(bytes, documentToDocx(data, ImageTable{{shownHash, shown}}, {}));
  const auto read = parseDocxNote(bytes);
  // Stops the test here if nothing was read, because front() on an empty vector is undefined.
  ASSERT_FALSE(read.blocks.empty());
  EXPECT_EQ(read.blocks.front().text, "Oben");
  // A second export does not replace the first.
  EXPECT_EQ(exported(data, NoteFileFormat::word), target() + "/Bericht (2).docx");
}

TEST_F(NoteExportTest, ChildrenCyclesEndTheImageWalk) {
  const std::string shown = pngBytes('c');
  const std::string hash = stored(shown);
  // Block a lists b and b lists a again. The walk has to remember visited blocks, or it would
  // never end, and must still go on to the image behind the cycle.
  const Json data = noteOf("Kreis", {"a"},
                           {said("a", "paragraph", "a", {"b"}), said("b", "paragraph", "b", {"a", "i"}),
                            imageBlock("i", hash, std::int64_t(shown.size()), "k.png")});
  const ImageTable images = reachableImages(*vardle::FileSystem::posix(), vault(), data);
  EXPECT_EQ(images, (ImageTable{{hash, shown}}));
}

TEST_F(NoteExportTest, MissingTargetFolderFailsAndWritesNothing) {
  fs::remove_all(target());
  const Json data = noteOf("Weg", {"p"}, {said("p", "paragraph", "x")});
  // The export does not create the target itself; the last check makes sure that neither format
  // did so on the way to failing.
  EXPECT_THROW(exported(data, NoteFileFormat::markdown), vardle::FileSystemError);
  EXPECT_THROW(exported(data, NoteFileFormat::word), vardle::FileSystemError);
  EXPECT_FALSE(fs::exists(target()));
}

TEST(NoteExportReferences, ReferencedIdsKeepTheFirstOccurrence) {
  const Json mention = Json::object({{"kind", "mention"}, {"targetId", "person-1"}, {"text", "Ada"}});
  const Json link = Json::object({{"kind", "internal_link"}, {"targetId", "doc-2"}, {"text", "Plan"}});
  const Json data =
      noteOf("", {"a", "b"},
             {BlockSpec{"a", "paragraph", {mention, link, mention, Json("kein Objekt")}, {}, Json::object()},
              BlockSpec{"b",
                        "reference",
                        {Json::object({{"targetId", 7}})},
                        {},
                        Json::object({{"targetId", "block-3"}})}});
  EXPECT_EQ(referencedIds(data), (std::vector<std::string>{"person-1", "doc-2", "block-3"}));
  // A block table of the wrong type yields an empty list, not an exception.
  EXPECT_TRUE(referencedIds(Json::object({{"blocksById", Json("kaputt")}})).empty());
}

TEST(NoteExportReferences, NameIdsAddTheHeaderAndTaskPeopleOnce) {
  const Json mention = Json::object({{"kind", "mention"}, {"targetId", "person-1"}, {"text", "Ada"}});
  Json data = noteOf(
      "", {"t"},
      {BlockSpec{"t",
                 "task",
                 {mention},
                 {},
                 Json::object({{"task", Json::object({{"assigneeIds",
                                                       Json::array({"person-2", "person-1", 3})}})}})}});
  // Works on a copy of the members, which is wrapped into a new document below. "topicIds" is
  // deliberately not an array and must be skipped.
  vardle::JsonObject members = data.asObject();
  members.set("projectIds", Json::array({"project-1"}));
  members.set("topicIds", Json("kein Feld"));
  members.set("meeting", Json::object({{"participantIds", Json::array({"person-3", "project-1"})}}));
  // Order of the result: ids referenced in the text, then the header's projects and participants,
  // then task assignees. The second "project-1" and "person-1" are dropped as repeats, and the 3
  // is no string.
  EXPECT_EQ(exportNameIds(Json(std::move(members))),
            (std::vector<std::string>{"person-1", "project-1", "person-3", "person-2"}));
}

TEST_F(NoteExportTest, ACompanionFolderMadeMeanwhileIsUsedUnlessItIsALink) {
  const std::string bytes = pngBytes('m');
  const std::string hash = stored(bytes);
  const Json data = noteOf("Mitte", {"i"}, {imageBlock("i", hash, std::int64_t(bytes.size()), "m.png")});
  const std::string folder = target() + "/Mitte Dateien";
  // Lies outside the target, so anything written through the planted link would show up here.
  fs::create_directories(scratch_ / "fremd");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool written;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directory(folder); }, true},
      {"a link to another folder", [&] { fs::create_directory_symlink(scratch_ / "fremd", folder); }, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(target());
    fs::create_directories(target());
    vardle::testkit::FaultyFileSystem files(scratch_.path());
    // Plants the obstacle right before the first makeDirectory call, when the folder name has
    // already been chosen. This plays another program acting at that moment, and explains why the
    // folder case keeps "Mitte Dateien" and does not move on to "(2)".
    files.beforeCall(vardle::testkit::FaultyFileSystem::Call::makeDirectory, 1, c.plant);
    if (c.written) {
      EXPECT_EQ(exportNoteFile(files, vault(), data, target(), {}, NoteFileFormat::markdown),
                target() + "/Mitte.md")
          << c.name;
      EXPECT_EQ(readBytes(folder + "/m.png"), bytes) << c.name;
    } else {
      EXPECT_THROW(exportNoteFile(files, vault(), data, target(), {}, NoteFileFormat::markdown),
                   vardle::FileSystemError)
          << c.name;
      // An empty folder shows that no asset was copied through the link before the export gave up.
      EXPECT_TRUE(fs::is_empty(scratch_ / "fremd")) << c.name;
      EXPECT_FALSE(fs::exists(target() + "/Mitte.md")) << c.name;
    }
  }
}

TEST_F(NoteExportTest, BadTitlesWriteOneFileInsideTheTargetFolder) {
  struct Case {
    std::string title;
    std::string note;
  };
  // "../../x" first becomes ".._.._x" and then loses its leading dots, which leaves "_.._x", a
  // plain name with no path in it. In "Zeile\nzwei\r" the inner line break turns into an
  // underscore, while the one at the end is trimmed.
  const Case cases[] = {
      {"....", "Datei.md"},
      {"/", "_.md"},
      {"..", "Datei.md"},
      {"../../x", "_.._x.md"},
      {"\x01\x02\x7F", "___.md"},
      {"Zeile\nzwei\r", "Zeile_zwei.md"},
      // The base name keeps the title's last 120 characters; the extension
      // takes its room from them.
      {std::string(10000, 'w'), std::string(117, 'w') + ".md"},
  };
  for (const Case& c : cases) {
    fs::remove_all(target());
    fs::create_directories(target());
    const Json data = noteOf(c.title, {"p"}, {said("p", "paragraph", "x")});
    // Only the first 20 characters go into a failure message, as one title has 10000.
    EXPECT_EQ(exported(data, NoteFileFormat::markdown), target() + "/" + c.note) << c.title.substr(0, 20);
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{c.note})) << c.title.substr(0, 20);
    // No asset is stored in this test, so even the vault folder must be absent.
    EXPECT_EQ(namesIn(scratch_.path()), (std::vector<std::string>{"out"})) << "nothing beside the target";
  }
}

TEST_F(NoteExportTest, ATargetFolderRemovedMeanwhileEndsTheExportWithoutWritingElsewhere) {
  const std::string bytes = pngBytes('r');
  const std::string hash = stored(bytes);
  const Json data = noteOf("Weg", {"i"}, {imageBlock("i", hash, std::int64_t(bytes.size()), "r.png")});
  struct Case {
    const char* name;
    NoteFileFormat format;
    vardle::testkit::FaultyFileSystem::Call before;  // the target goes just before this call
    // Counted from 1 among the calls of that kind.
    int nth;
  };
  using Call = vardle::testkit::FaultyFileSystem::Call;
  // The counts follow the order of the export. Markdown makes the companion folder, then creates
  // the asset's copy (create 1) and the note file (create 2); Word makes no folder and copies no
  // asset, so its first create is the document. Changing that order means changing these numbers.
  const Case cases[] = {
      {"before the companion folder", NoteFileFormat::markdown, Call::makeDirectory, 1},
      {"before the asset's copy", NoteFileFormat::markdown, Call::create, 1},
      {"before the note file", NoteFileFormat::markdown, Call::create, 2},
      {"before the Word file", NoteFileFormat::word, Call::create, 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(target());
    fs::create_directories(target());
    // A new wrapper for each case, so the calls are counted from the start again.
    vardle::testkit::FaultyFileSystem files(scratch_.path());
    files.beforeCall(c.before, c.nth, [&] { fs::remove_all(target()); });
    EXPECT_THROW(exportNoteFile(files, vault(), data, target(), {}, c.format), vardle::FileSystemError)
        << c.name;
    // The export must not bring the removed folder back in order to finish.
    EXPECT_FALSE(fs::exists(target())) << c.name;
    // Nothing went beside it or into the vault.
    EXPECT_EQ(namesIn(scratch_.path()), (std::vector<std::string>{"vault"})) << c.name;
  }
}
