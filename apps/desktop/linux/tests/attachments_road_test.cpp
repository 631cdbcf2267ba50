// Attachments in the real program: an image, a text file and a file without
// extension dropped on the open note are each confirmed (the image with its
// typed description) and land as blocks backed by assets; the asset menu at
// the caret previews the text and opens it through the desktop's opener (a
// stand-in on the search path that notes what it was given), and the file
// without extension asks first and is only shown in the file manager.
// Screenshots in German and English go to "road-artefacts".

#include <gtest/gtest.h>

#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>

#include "desktop_device/local_device_store.h"
#include "hand_written_pdf.h"
#include "opener_on_path.h"
#include "program_home.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

void writeAttachmentFile(const QString& path, const QByteArray& bytes) {
  // The destructor of QFile flushes and closes, so the bytes are on disk when the helper returns
  // and a script can drop the file at once.
  QFile file(path);
  // A failed ASSERT leaves only this helper, and the calling test goes on. It also needs a
  // function returning void, which is why the helper hands nothing back.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A remembered vault "Notizen" with the note `title` of one paragraph "Text".
vardle::VaultWriter vaultWithNote(const ProgramHome& home, const std::string& note,
                                  const std::string& paragraph, const std::string& title) {
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  // The paragraph's id is given twice, once in the list of root blocks and once as the block
  // itself. The two have to match, since the tests look up each root id in "blocksById".
  std::vector<Json> states{
      tk::smallDocument(note, {paragraph}, {tk::paragraphBlock(paragraph, "Text")}, title)};
  // The note has to be committed before a script starts the program, because each script first
  // waits for the note's title in the structure.
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  return vault;
}

// One home and one vault serve both languages. The same script runs twice on the same note, the
// loop checks what each run handed to the opener, and the checks after the loop count what both
// runs together left in the vault.
TEST(AttachmentsRoadTest, DroppedFilesAreConfirmedStoredPreviewedAndOpenedThroughTheDesktop) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  const std::string note = tk::numberedId(801);
  vardle::VaultWriter vault = vaultWithNote(home, note, tk::numberedId(811), "Anhänge");

  // Width and height differ on purpose of the later check: with a square picture, swapped
  // attributes would go unnoticed.
  QImage picture(40, 30, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so it's filled before it is saved.
  picture.fill(QColor(20, 120, 200));
  const QString photo = home.filePath("photo.png");
  ASSERT_TRUE(picture.save(photo, "PNG"));
  const QString notes = home.filePath("notes.txt");
  writeAttachmentFile(notes, "Hallo aus der Datei\nzweite Zeile\n");
  const QString setup = home.filePath("setup");
  // The file is created with ordinary permissions and never made executable here. The question
  // that opening it brings up therefore can't depend on an execute bit of the dropped file.
  writeAttachmentFile(setup, "#!/bin/sh\necho nein\n");
  const QString noted = home.filePath("opened.txt");
  const OpenerOnPath opener(home.filePath("bin"), noted);

  for (const auto& [language, name] :
       {std::pair{"de_DE.UTF-8", "german"}, std::pair{"en_US.UTF-8", "english"}}) {
    SCOPED_TRACE(name);
    // A record left by the German run would hide an English run in which the opener is never
    // called, and could spoil the count of one line below.
    QFile::remove(noted);
    const QString shot = "shot " + artefacts + "/Attachments-" + name;
    // The files are confirmed in the order of the drop: photo, setup, notes.txt. The caret is then
    // at notes.txt, so the first openAtCursor acts on it. Return takes the menu's first entry, the
    // preview, while Down and Return take the second, the desktop's opener. Key Up then goes to
    // the setup block, where the same second entry brings up the question. A changed drop order
    // would send these steps to the wrong blocks.
    home.runScript(QString("attachments-") + name,
                   {
                       "wait structure-*@Anhänge",
                       "click structure-*@Anhänge",
                       "wait document-title=Anhänge",
                       "click block-editor",
                       "key End",
                       "drop file-drop-area " + photo + "|" + setup + "|" + notes,
                       "wait attachment-description",
                       "key End",
                       "type  am Meer",
                       shot + "-1-image.png",
                       // Return in the description field confirms.
                       "key Return",
                       "wait attachment-confirm-text@setup",
                       "click attachment-confirm",
                       "wait attachment-confirm-text@notes.txt",
                       shot + "-2-attachment.png",
                       "click attachment-confirm",
                       "gone attachment-confirm-dialog",
                       "blocks",
                       "command attachment.openAtCursor",
                       "wait m-menu",
                       shot + "-3-menu.png",
                       "key Return",
                       "wait attachment-preview-text",
                       shot + "-4-preview.png",
                       "click attachment-preview-close",
                       "gone attachment-preview-dialog",
                       "command attachment.openAtCursor",
                       "wait m-menu",
                       "key Down",
                       "key Return",
                       "file " + noted,
                       "focused block-editor",
                       "key Up",
                       "command attachment.openAtCursor",
                       "wait m-menu",
                       "key Down",
                       "key Return",
                       "wait attachment-executable-dialog",
                       shot + "-5-executable.png",
                       "click attachment-reveal",
                       "gone attachment-executable-dialog",
                       "quit",
                   },
                   language);
    // The opener got the staged text file, and only that one.
    QFile opened(noted);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // The line break at the end of the record would otherwise count as an empty second entry.
    const QStringList lines = QString::fromUtf8(opened.readAll()).split('\n', Qt::SkipEmptyParts);
    // The script tries to open setup after notes.txt, so a setup handed to the opener would show
    // up here as a second line.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith("file://")) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().endsWith("/notes.txt")) << lines.front().toStdString();
    // The opener got a URL. toLocalFile strips the scheme and undoes percent encoding, which gives
    // a path that can be opened and passed to stat.
    const QString staged = QUrl(lines.front()).toLocalFile();
    QFile copy(staged);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("Hallo aus der Datei\nzweite Zeile\n"));
    struct stat facts {};
    ASSERT_EQ(::stat(staged.toLocal8Bit().constData(), &facts), 0);
    // 0111 covers the execute bits of owner, group and others. A mode of 0644 leaves 0 after the
    // mask, while 0755 would leave 0111 and fail.
    EXPECT_EQ(facts.st_mode & 0111, 0u) << "the staged copy can be run";
  }

  // Both runs put an image and two attachments into the note, each backed by
  // a verified asset.
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const auto heads = graph->heads(note);
  // Two runs of the program wrote to this note one after the other. A single head means the second
  // built on the first and no competing version was left, so front() holds the blocks of both.
  ASSERT_EQ(heads.size(), 1u);
  const Json state = heads.front()->state();
  int images = 0, attachments = 0;
  std::string setupHash;
  auto files = vardle::FileSystem::posix();
  // "rootBlockIds" holds the order and "blocksById" the content, so each block is reached through
  // its id. The paragraph the note began with is passed over below.
  for (const Json& root : state["data"]["rootBlockIds"].asArray()) {
    const Json& block = state["data"]["blocksById"][root.asString()];
    const std::string type = block["type"].asString();
    if (type != "image" && type != "attachment") continue;
    const Json& asset = block["attrs"]["asset"];
    // The hash and the length come from the block itself, so a block that describes its stored
    // asset wrongly fails here too.
    EXPECT_TRUE(vardle::vault_asset::verifyVaultAsset(*files, vault.vaultDirectory(),
                                                      asset["hash"].asString(), asset["length"].asInt()));
    if (type == "image") {
      ++images;
      EXPECT_EQ(asset["mediaType"], Json("image/png"));
      // The description field starts out with the file name. The script goes to its end and types
      // " am Meer" with the leading space, which makes "photo.png am Meer".
      EXPECT_EQ(block["attrs"]["alt"], Json("photo.png am Meer"));
      EXPECT_EQ(block["attrs"]["width"], Json(40));
      EXPECT_EQ(block["attrs"]["height"], Json(30));
    } else {
      ++attachments;
      // Both runs dropped the same bytes, so the second setup block sets the same hash again and
      // it doesn't matter which one comes last.
      if (asset["name"] == Json("setup")) setupHash = asset["hash"].asString();
    }
  }
  EXPECT_EQ(images, 2);
  // Equal content shares a hash, but every drop still adds its own block: two runs with setup and
  // notes.txt make four.
  EXPECT_EQ(attachments, 4);
  // "Im Dateimanager zeigen" staged the file without extension, unopened.
  const device::LocalDeviceStore store(
      device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                               {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
  // The staged path is worked out from the hash, so without a setup block the next check would
  // look in a meaningless place.
  ASSERT_FALSE(setupHash.empty());
  // The store is built on the HOME and XDG_DATA_HOME of the test's home, so that it arrives at the
  // same path as the program that ran there.
  EXPECT_TRUE(QFile::exists(QString::fromStdString(store.openedAttachmentPath(setupHash, "setup"))));
}

// Refusals: eleven dropped files import none; a folder is refused with its
// notice while the file beside it goes on; a bmp is an image and the image
// check refuses it; a file without extension becomes an attachment; an
// image description of spaces stores nothing.
TEST(AttachmentsRoadTest, RefusedDropsNameTheirReasonAndStoreNothing) {
  ProgramHome home;
  home.useUsualWindow();
  const std::string note = tk::numberedId(901);
  vardle::VaultWriter vault = vaultWithNote(home, note, tk::numberedId(911), "Ablage");
  QStringList eleven;
  // Eleven is one more than the ten files a single drop may hold.
  for (int i = 0; i < 11; ++i) {
    eleven << home.filePath(QString("file-%1.txt").arg(i));
    writeAttachmentFile(eleven.back(), "x");
  }
  QDir().mkpath(home.filePath("folder"));
  const QString bmp = home.filePath("photo.BMP");
  // The two letters "BM" are the signature of a bitmap. The extension, in capitals here, already
  // sends the file down the image road, where the format is refused; it doesn't fall back to an
  // attachment.
  writeAttachmentFile(bmp, QByteArray("BM") + QByteArray(60, '\0'));
  const QString plain = home.filePath("notes");
  writeAttachmentFile(plain, "plain words");
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString photo = home.filePath("spaces.png");
  ASSERT_TRUE(picture.save(photo, "PNG"));

  // The drop of eleven is refused as a whole, so no confirmation is closed after it. Of the three
  // items in the next drop only "notes" asks for one, and "texts" lists what the window shows
  // while that dialog is still open. In the last drop Ctrl+A selects the file name offered as
  // description, so that the typed spaces replace it instead of following it.
  const QStringList output =
      home.runScript("attachment-refusals",
                     {
                         "wait structure-*@Ablage",
                         "click structure-*@Ablage",
                         "wait document-title=Ablage",
                         "click block-editor",
                         "key End",
                         "drop file-drop-area " + eleven.join('|'),
                         "status Es können höchstens 10 Dateien gleichzeitig abgelegt werden.",
                         "drop file-drop-area " + home.filePath("folder") + "|" + bmp + "|" + plain,
                         "wait attachment-confirm-text@notes",
                         "say before confirming",
                         "texts",
                         "click attachment-confirm",
                         "gone attachment-confirm-dialog",
                         "drop file-drop-area " + photo,
                         "wait attachment-description",
                         "key Ctrl+A",
                         "type    ",
                         "click attachment-confirm",
                         "status Bild konnte nicht hinzugefügt werden: Bitte eine Bildbeschreibung eingeben",
                         "quit",
                     },
                     "de_DE.UTF-8");
  // The reason for the bmp is looked up in the output of "texts", so it must be on show while the
  // confirmation of the file beside it waits.
  EXPECT_TRUE(
      output.contains("text Bild konnte nicht hinzugefügt werden: Nur PNG, JPEG, GIF und WebP sind möglich"))
      << output.join('\n').toStdString();
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const Json state = graph->heads(note).front()->state();
  std::vector<std::string> added;
  for (const Json& root : state["data"]["rootBlockIds"].asArray()) {
    const Json& block = state["data"]["blocksById"][root.asString()];
    // Each added block becomes its type and its asset's name, such as "attachment notes". Anything
    // but a paragraph is listed, so a block of an unexpected type shows up as well.
    if (block["type"] != Json("paragraph"))
      added.push_back(block["type"].asString() + " " + block["attrs"]["asset"]["name"].asString());
  }
  // Comparing the whole list also proves the refusals: one of the eleven files, the folder, the
  // bmp or the picture with the blank description would be an extra entry.
  EXPECT_EQ(added, (std::vector<std::string>{"attachment notes"}));
}

// A PDF attachment previews its pages, drawn by the PDF program; a damaged
// one says so and leaves the window running.
TEST(AttachmentsRoadTest, APdfPreviewShowsItsDrawnPagesAndADamagedOneItsStatus) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  const std::string note = tk::numberedId(951);
  vardle::VaultWriter vault = vaultWithNote(home, note, tk::numberedId(961), "Berichte");
  const QString report = home.filePath("report.pdf");
  // Two pages are needed because the script waits for page 2, which a preview that stops after the
  // first page would never show.
  writeAttachmentFile(report, QByteArray::fromStdString(testing_pdf::pdfOf({"Erste Seite", "Zweite Seite"})));
  const QString broken = home.filePath("broken.pdf");
  // The first line is that of a PDF but no objects follow, so the name and the opening bytes look
  // right and only reading the document can fail.
  writeAttachmentFile(broken, "%PDF-1.4\nnothing of a document follows\n");
  const QString shot = "shot " + artefacts + "/Attachments-pdf";
  // The damaged file is dropped first and the good one last, which leaves the caret at report.pdf.
  // Its preview opens first, and key Up then goes to broken.pdf. The steps after the damaged
  // status, closing the dialog and quitting, need a window that still answers. There are no checks
  // after the script, as the awaited page and status are what this test is about.
  home.runScript("attachment-pdf",
                 {
                     "wait structure-*@Berichte",
                     "click structure-*@Berichte",
                     "wait document-title=Berichte",
                     "click block-editor",
                     "key End",
                     "drop file-drop-area " + broken + "|" + report,
                     "wait attachment-confirm-text@broken.pdf",
                     "click attachment-confirm",
                     "wait attachment-confirm-text@report.pdf",
                     "click attachment-confirm",
                     "gone attachment-confirm-dialog",
                     "command attachment.openAtCursor",
                     "wait m-menu",
                     "key Return",
                     "wait attachment-pdf-page-2",
                     shot + "-1-pages.png",
                     "click attachment-preview-close",
                     "gone attachment-preview-dialog",
                     "key Up",
                     "command attachment.openAtCursor",
                     "wait m-menu",
                     "key Return",
                     "wait attachment-preview-status=PDF nicht lokal lesbar (invalid).",
                     shot + "-2-damaged.png",
                     "click attachment-preview-close",
                     "gone attachment-preview-dialog",
                     "quit",
                 },
                 "de_DE.UTF-8");
}

// The commands choose their file in the file dialog: "Bild einfügen" shows
// images, and the chosen picture goes in after its confirmation; "Anhang
// hinzufügen" with the note open but never clicked into appends the file
// to the note, and what is done right after it stays too.
TEST(AttachmentsRoadTest, TheCommandsImportAChosenImageAndAChosenFile) {
  ProgramHome home;
  home.useUsualWindow();
  const std::string note = tk::numberedId(971);
  vardle::VaultWriter vault = vaultWithNote(home, note, tk::numberedId(981), "Gewählt");
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  const QString photo = home.filePath("chosen.png");
  ASSERT_TRUE(picture.save(photo, "PNG"));
  const QString letter = home.filePath("letter.txt");
  writeAttachmentFile(letter, "Brief");
  // The first command runs before any click into the editor, so there's no caret to insert at. The
  // click comes only after the attachment is in the note. "fileNameEdit" is the name field inside
  // Qt's own file dialog, so these steps work only while the program uses that one and not a
  // dialog of the desktop. Both hasblock steps look for the block in the open editor, and the
  // vault is read after the program has quit.
  const QStringList output = home.runScript("attachment-chosen",
                                            {
                                                "wait structure-*@Gewählt",
                                                "click structure-*@Gewählt",
                                                "wait document-title=Gewählt",
                                                "command attachment.add",
                                                "wait fileNameEdit",
                                                "click fileNameEdit",
                                                "type " + letter,
                                                "key Return",
                                                "wait attachment-confirm-text@letter.txt",
                                                "click attachment-confirm",
                                                "gone attachment-confirm-dialog",
                                                "hasblock attachment",
                                                "click block-editor",
                                                "command image.insert",
                                                "wait fileNameEdit",
                                                "click fileNameEdit",
                                                "type " + photo,
                                                "key Return",
                                                "wait attachment-description",
                                                "click attachment-confirm",
                                                "gone attachment-confirm-dialog",
                                                "hasblock image",
                                                "blocks",
                                                "quit",
                                            },
                                            "de_DE.UTF-8");
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const Json state = graph->heads(note).front()->state();
  std::vector<std::string> added;
  for (const Json& root : state["data"]["rootBlockIds"].asArray()) {
    const Json& block = state["data"]["blocksById"][root.asString()];
    if (block["type"] != Json("paragraph"))
      added.push_back(block["type"].asString() + " " + block["attrs"]["asset"]["name"].asString());
  }
  // Where the picture lands depends on the caret, so the entries are sorted and the check is about
  // which blocks exist, not their order. "attachment letter.txt" sorts before "image chosen.png".
  std::sort(added.begin(), added.end());
  // Missing either entry would mean that one import was lost, for example the attachment when the
  // picture was inserted right after it. The script's output is added because its "blocks" step
  // shows what the editor held at that time.
  EXPECT_EQ(added, (std::vector<std::string>{"attachment letter.txt", "image chosen.png"}))
      << output.join('\n').toStdString();
}

// Quick open finds the text of a PDF attachment's second page; Enter opens
// the note and the preview at that page.
TEST(AttachmentsRoadTest, AQuickOpenHitOnAPdfPageOpensThePreviewAtThatPage) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  const std::string note = tk::numberedId(991);
  vardle::VaultWriter vault = vaultWithNote(home, note, tk::numberedId(992), "Protokolle");
  const QString report = home.filePath("minutes.pdf");
  // The searched word "Quartalszahlen" stands only on page 2, so a hit that led to the start of
  // the document would show the wrong page.
  writeAttachmentFile(report, QByteArray::fromStdString(
                                  testing_pdf::pdfOf({"Anfang des Berichts", "Quartalszahlen Nordsee"})));
  const device::LocalDeviceStore store(
      device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                               {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
  // The search index lies in the device's state folder for this vault, not in the vault itself.
  // The store works out that folder from the vault's id and directory, with the same environment
  // as the program.
  const QString index =
      QString::fromStdString(store.vaultState(vault.vaultId(), vault.vaultDirectory())) + "/search.sqlite";
  // The first run only brings the PDF into the vault. Searching in a second run shows that the
  // text can be found after a restart, without the import having just happened in the same window.
  home.runScript("attachment-quick-drop",
                 {
                     "wait structure-*@Protokolle",
                     "click structure-*@Protokolle",
                     "wait document-title=Protokolle",
                     "click block-editor",
                     "key End",
                     "drop file-drop-area " + report,
                     "wait attachment-confirm-text@minutes.pdf",
                     "click attachment-confirm",
                     "gone attachment-confirm-dialog",
                     "quit",
                 },
                 "de_DE.UTF-8");
  // The order of the waits matters. The query is typed only once the index file exists and the
  // busy sign is gone, since an earlier search could miss the PDF's text. Return waits for the
  // first result, or there might be nothing to open. At the end page 2 must be there and page 1
  // must not, so the preview has really opened at the hit.
  home.runScript("attachment-quick-open",
                 {
                     "file " + index,
                     "activate",
                     "wait sidebar",
                     "gone index-busy",
                     "key Ctrl+P",
                     "wait quick-query",
                     "type Quartalszahlen",
                     "wait quick-icon-0",
                     "key Return",
                     "gone quick-open-panel",
                     "wait attachment-pdf-page-2",
                     "gone attachment-pdf-page-1",
                     "shot " + artefacts + "/Attachments-quick-open-page.png",
                     "click attachment-preview-close",
                     "quit",
                 },
                 "de_DE.UTF-8");
}

// Another note opened while a large file is being stored: the asset stays
// in the vault, and neither note gets a block.
TEST(AttachmentsRoadTest, AnotherNoteOpenedDuringTheImportGetsNoBlockAndTheAssetStays) {
  ProgramHome home;
  home.useUsualWindow();
  const std::string note = tk::numberedId(1001);
  vardle::VaultWriter vault = vaultWithNote(home, note, tk::numberedId(1011), "Erste");
  const std::string other = tk::numberedId(1002);
  const std::string third = tk::numberedId(1003);
  // Each of the other notes also starts with exactly one paragraph, so the count of one root block
  // at the end holds for all three.
  std::vector<Json> states{tk::smallDocument(other, {tk::numberedId(1012)},
                                             {tk::paragraphBlock(tk::numberedId(1012), "Text")}, "Zweite"),
                           tk::smallDocument(third, {tk::numberedId(1013)},
                                             {tk::paragraphBlock(tk::numberedId(1013), "Text")}, "Dritte")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const QString large = home.filePath("large.bin");
  {
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 64 chunks of 1 MiB make 67,108,864 bytes. The size is there to keep the import busy while
    // the script changes notes; with a small file it could finish before the click.
    const QByteArray chunk(1 << 20, 'q');
    for (int i = 0; i < 64; ++i)
      file.write(chunk);
  }
  // The writing QFile went out of scope above, so its buffer is flushed and the hash is taken over
  // the complete file.
  QFile bytes(large);
  ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
  // An asset's place in the vault follows from the SHA-256 of its content. Working it out here
  // gives the script a path to wait for before the program has stored anything.
  const std::string hash =
      QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
  const QString asset = QString::fromStdString(vardle::vault_asset::assetFile(vault.vaultDirectory(), hash));
  // No wait stands between confirming and the click on "Zweite", so that the note changes while
  // the import is under way. Waiting for the asset's file then makes sure that the storing went on
  // without the first note. "Zweite" is opened once more at the end, so a block that arrived late
  // would have an open note to land in.
  home.runScript("attachment-switch",
                 {
                     "wait structure-*@Erste",
                     "click structure-*@Erste",
                     "wait document-title=Erste",
                     "click block-editor",
                     "drop file-drop-area " + large,
                     "wait attachment-confirm-text@large.bin",
                     "click attachment-confirm",
                     "click structure-*@Zweite",
                     "wait document-title=Zweite",
                     "file " + asset,
                     // A few openings later the finished import has long answered.
                     "click structure-*@Dritte",
                     "wait document-title=Dritte",
                     "click structure-*@Zweite",
                     "wait document-title=Zweite",
                     "quit",
                 },
                 "de_DE.UTF-8");
  const auto graph = tk::openGraph(vault.vaultDirectory());
  for (const std::string& id : {note, other, third}) {
    const Json state = graph->heads(id).front()->state();
    // One root block is the paragraph each note began with. A second would mean that the import
    // had put its attachment there, be it in the note it started from or in one opened later.
    EXPECT_EQ(state["data"]["rootBlockIds"].asArray().size(), 1u) << id;
  }
  // The length is 64 << 20, the same 67,108,864 bytes as written above. The asset has to be
  // complete and match its hash, although no block refers to it.
  EXPECT_TRUE(vardle::vault_asset::verifyVaultAsset(*vardle::FileSystem::posix(), vault.vaultDirectory(),
                                                    hash, std::int64_t{64} << 20));
}

}  // namespace
}  // namespace qavro::host
