// The controls under reference cards and attachments, and the state line of
// an attachment: its texts by asset file and extraction status, its cache,
// and hashes that must never become paths.

#include "desktop_editor_integration/block_accessories.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <cerrno>
#include <filesystem>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "vardle_editor_core/document.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
using Faulty = vardle::testkit::FaultyFileSystem;

// A well-formed hash of sixty-four lower-case hex digits. The fixture puts a file in the vault for
// this one and none for kAbsentHash, so a test picks a present or a missing asset by its hash.
const std::string kStoredHash(64, 'a');
const std::string kAbsentHash(64, 'b');

std::string settled(const device::AsyncResult<std::string>& state) {
  if (!state.ready()) return "(pending)";
  return state.failure() ? "(failed)" : state.get();
}

// Fixture whose members steer the attachment sources. The lambdas from make() read open, graph,
// onlineOnly, indexFails and status at the time of the call, so a change reaches states that
// already exist; indexed and files are read once, inside make().
class AttachmentStatesTest : public ::testing::Test {
 protected:
  AttachmentStatesTest() {
    // Set again for each test, because the texts expected below are German and
    // EveryExtractionStatusHasItsText ends in English.
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    files = std::make_shared<Faulty>(vault.path());
    const std::string file = vardle::vault_asset::assetFile(vault.path(), kStoredHash);
    std::filesystem::create_directories(file.substr(0, file.rfind('/')));
    // Created through the plain POSIX file system, so this setup makes no call on the faulty one
    // that a test later counts or fails. The file stays empty, yet block a1 below names a length
    // of 12 and still reads "Anhang".
    vardle::FileSystem::posix()->createNew(file)->close();
  }

  // Builds new states on each call, so an expectation that calls make() afresh cannot be answered
  // from a cache filled earlier. The lambdas capture this, so the states must not be asked after
  // the fixture is gone.
  std::shared_ptr<AttachmentStates> make() {
    AttachmentStateSources s;
    s.vaultRoot = [this]() -> std::optional<std::string> {
      return open ? std::optional(vault.path()) : std::nullopt;
    };
    s.graph = [this] { return graph; };
    s.files = files;
    s.onlineOnly = [this] { return onlineOnly; };
    if (indexed)
      s.assetStatus = [this](const std::string& hash,
                             std::function<void(std::exception_ptr, std::optional<std::string>)> done) {
        ++indexQueries;
        if (indexFails) return done(std::make_exception_ptr(std::runtime_error("index")), std::nullopt);
        done(nullptr, status.contains(hash) ? std::optional(status.at(hash)) : std::nullopt);
      };
    return AttachmentStates::create(std::move(s));
  }

  vardle::testkit::TemporaryVault vault;
  std::shared_ptr<Faulty> files;
  std::shared_ptr<const vardle::VaultGraph> graph;
  bool open = true, indexed = true, indexFails = false;
  std::set<std::string> onlineOnly;
  std::map<std::string, std::string> status;
  int indexQueries = 0;
};

// Checks the texts on two routes: straight from attachmentStatusText and, where there is a status,
// through the index and label() for a file that exists. The empty string gets the same text as
// "unsupported", whereas a missing status reads as plain "Anhang".
TEST_F(AttachmentStatesTest, EveryExtractionStatusHasItsText) {
  const struct {
    std::optional<std::string> status;
    const char* text;
  } table[] = {
      {std::nullopt, "Anhang"},
      {"ready", "Anhang"},
      {"invalid", "Anhang · Text nicht lesbar (Datei beschädigt)"},
      {"password_protected", "Anhang · passwortgeschützt, Text nicht gelesen"},
      {"too_large", "Anhang · zu groß für die Textsuche"},
      {"unsupported_encoding", "Anhang · Zeichenkodierung nicht unterstützt"},
      {"missing", "Anhang · Bytes nicht lokal geprüft"},
      {"unavailable", "Anhang · Bytes nicht lokal geprüft"},
      {"unsupported", "Anhang · Text wird für diesen Typ nicht gelesen"},
      {"", "Anhang · Text wird für diesen Typ nicht gelesen"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.status.value_or("(none)"));
    EXPECT_EQ(attachmentStatusText(row.status), row.text);
    if (!row.status) continue;
    status[kStoredHash] = *row.status;
    EXPECT_EQ(settled(make()->label(kStoredHash)), row.text) << "through the index";
  }
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  EXPECT_EQ(attachmentStatusText("too_large"), "Attachment · too large for text search");
}

// Pins that the state of the file outranks the index: both hashes carry the status "invalid", yet
// the missing file and the cloud placeholder give their own texts.
TEST_F(AttachmentStatesTest, TheFileDecidesBeforeTheIndex) {
  status[kStoredHash] = "invalid";
  status[kAbsentHash] = "invalid";
  EXPECT_EQ(settled(make()->label(kAbsentHash)), "Fehlt lokal");
  onlineOnly = {"assets/aa/" + kStoredHash + ".bin"};
  EXPECT_EQ(settled(make()->label(kStoredHash)), "Anhang · nur online, wird beim Öffnen geladen")
      << "a cloud placeholder says so even when the index knows a status";
  // Zero after both labels shows that the index was not even asked. It has to be read here, since
  // the failing index below raises the count.
  EXPECT_EQ(indexQueries, 0);
  onlineOnly.clear();
  indexFails = true;
  EXPECT_EQ(settled(make()->label(kStoredHash)), "Anhang") << "a failing index makes it plain";
  indexed = false;
  EXPECT_EQ(settled(make()->label(kStoredHash)), "Anhang");
  open = false;
  EXPECT_EQ(settled(make()->label(kStoredHash)), "Fehlt lokal");
}

TEST_F(AttachmentStatesTest, ABadHashOrAFailingDiskLeavesTheStateOpenWithoutAPath) {
  int statusCalls = 0;
  files->beforeCall(Faulty::Call::status, 1, [&] { ++statusCalls; });
  // Four ways to be malformed: path parts, upper-case digits, one digit short, and empty. Each
  // must fail before a status call, which the hook above counts.
  for (const std::string& hash :
       {std::string("../../etc/passwd"), std::string(64, 'A'), std::string(63, 'a'), std::string()}) {
    SCOPED_TRACE(hash);
    EXPECT_EQ(settled(make()->label(hash)), "(failed)");
  }
  EXPECT_EQ(statusCalls, 0) << "no path is composed for a malformed hash";
  // A read error does not prove absence, so EIO has to give a failed state and not "Fehlt lokal".
  files->failCall(Faulty::Call::status, 1, EIO);
  EXPECT_EQ(settled(make()->label(kStoredHash)), "(failed)");
}

// The count goes 1, 2, 3: the repeated calls add nothing, the new graph adds one query and clear()
// adds one.
TEST_F(AttachmentStatesTest, OneQueryPerHashUntilTheGraphChangesOrAReload) {
  const auto states = make();
  states->cached(kStoredHash);
  states->cached(kStoredHash);
  EXPECT_EQ(states->queries(), 1);
  graph = vault.graph();
  states->cached(kStoredHash);
  EXPECT_EQ(states->queries(), 2) << "another graph";
  states->cached(kStoredHash);
  states->clear();
  states->cached(kStoredHash);
  EXPECT_EQ(states->queries(), 3) << "a reload";
}

template <typename Widget>
Widget* keyed(QWidget* root, const std::string& key) {
  return root->findChild<Widget*>(QString::fromStdString(key));
}

vardle::editor::Block attachment(const std::string& id, Json asset) {
  return vardle::editor::Block(id, "attachment", Json::object({{"asset", std::move(asset)}}));
}

TEST_F(AttachmentStatesTest, AccessoriesByBlockType) {
  std::vector<std::string> ran;
  BlockAccessories accessories(
      make(),
      AccessoryActions{
          .openReference = [&](const std::string& id) { ran.push_back("open " + id); },
          .preview =
              [&](const std::string& hash, std::int64_t length, const std::string& name) {
                ran.push_back("preview " + hash.substr(0, 2) + " " + std::to_string(length) + " " + name);
              },
          .openExternally =
              [&](const std::string& hash, std::int64_t length, const std::string& name) {
                ran.push_back("system " + hash.substr(0, 2) + " " + std::to_string(length) + " " + name);
              },
          .webCardAccessory = {}});
  // Declared after accessories and therefore destroyed first, along with its child widgets, while
  // accessories and the captured ran still exist.
  QWidget parent;
  EXPECT_EQ(accessories.accessory(&parent, vardle::editor::Block("i", "image")), nullptr);
  EXPECT_EQ(accessories.accessory(&parent, vardle::editor::Block("p", "paragraph")), nullptr);
  EXPECT_EQ(accessories.accessory(&parent, vardle::editor::Block("w", "web_card")), nullptr);

  accessories.accessory(&parent,
                        vardle::editor::Block("r", "reference_embed",
                                              Json::object({{"targetId", "ziel"}, {"fallbackLabel", "Z"}})));
  auto* source = keyed<ui::MButton>(&parent, "reference-embed-open-r");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->label(), "Quelle bearbeiten");
  source->click();
  EXPECT_EQ(ran, std::vector<std::string>{"open ziel"});

  // The rows go from valid to unusable. a2 carries 2^62, which must come through as a full 64-bit
  // integer. a3 has a malformed hash, a length of 1e300 that no int64 can hold, and a number as
  // its name; a4 has no asset. Both show 0 bytes and "Status offen", the text for a failed label.
  const struct {
    const char* id;
    Json asset;
    const char* facts;
    const char* open;
    const char* state;
  } rows[] = {
      {"a1", Json::object({{"hash", kStoredHash}, {"length", std::int64_t(12)}, {"name", "bericht.pdf"}}),
       "12 Bytes · SHA-256 im Wissensordner", "Öffnen…", "Anhang"},
      {"a2", Json::object({{"hash", kAbsentHash}, {"length", std::int64_t(1) << 62}, {"name", "LIESMICH"}}),
       "4611686018427387904 Bytes · SHA-256 im Wissensordner", "Öffnen ⚠", "Fehlt lokal"},
      {"a3", Json::object({{"hash", "../x"}, {"length", 1e300}, {"name", std::int64_t(3)}}),
       "0 Bytes · SHA-256 im Wissensordner", "Öffnen ⚠", "Status offen"},
      {"a4", Json(), "0 Bytes · SHA-256 im Wissensordner", "Öffnen ⚠", "Status offen"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    QWidget* line = accessories.accessory(&parent, attachment(row.id, row.asset));
    ASSERT_NE(line, nullptr);
    auto* facts = keyed<QWidget>(line, std::string("attachment-facts-") + row.id);
    auto* state = keyed<QWidget>(line, std::string("attachment-state-") + row.id);
    auto* open = keyed<ui::MButton>(line, std::string("attachment-open-") + row.id);
    auto* preview = keyed<ui::MButton>(line, std::string("attachment-preview-") + row.id);
    ASSERT_TRUE(facts && state && open && preview);
    EXPECT_EQ(facts->accessibleName(), row.facts);
    EXPECT_EQ(state->accessibleName(), row.state);
    EXPECT_EQ(open->label(), row.open);
    EXPECT_EQ(preview->label(), "Vorschau");
  }
  ran.clear();
  keyed<ui::MButton>(&parent, "attachment-preview-a1")->click();
  keyed<ui::MButton>(&parent, "attachment-open-a2")->click();
  EXPECT_EQ(
      ran, (std::vector<std::string>{"preview aa 12 bericht.pdf", "system bb 4611686018427387904 LIESMICH"}));

  // A reload clears the states; the lines on screen ask again.
  status[kStoredHash] = "too_large";
  // The index already says too_large, but the line keeps the state it got when it was built until
  // clearStates() makes it ask again.
  EXPECT_EQ(keyed<QWidget>(&parent, "attachment-state-a1")->accessibleName(), "Anhang");
  accessories.clearStates();
  EXPECT_EQ(keyed<QWidget>(&parent, "attachment-state-a1")->accessibleName(),
            "Anhang · zu groß für die Textsuche");
}

// Keeps the index callback instead of calling it, so the label stays pending until the test
// delivers the answer. The graph and onlineOnly sources are left unset, so states must work
// without them.
TEST_F(AttachmentStatesTest, APendingStateShowsAnhangUntilItArrives) {
  std::function<void(std::exception_ptr, std::optional<std::string>)> later;
  AttachmentStateSources s;
  s.vaultRoot = [this] { return std::optional(vault.path()); };
  s.files = files;
  s.assetStatus = [&](const std::string&,
                      std::function<void(std::exception_ptr, std::optional<std::string>)> done) {
    later = std::move(done);
  };
  BlockAccessories accessories(AttachmentStates::create(std::move(s)), {});
  QWidget parent;
  accessories.accessory(
      &parent,
      attachment("a", Json::object({{"hash", kStoredHash}, {"length", std::int64_t(1)}, {"name", "a.txt"}})));
  // The pointer is taken while the state is pending and read again afterwards, so the arriving
  // answer has to update this widget in place and not replace it.
  auto* state = keyed<QWidget>(&parent, "attachment-state-a");
  EXPECT_EQ(state->accessibleName(), "Anhang");
  ASSERT_TRUE(later);
  later(nullptr, std::string("password_protected"));
  EXPECT_EQ(state->accessibleName(), "Anhang · passwortgeschützt, Text nicht gelesen");
}

}  // namespace
}  // namespace qavro::editor_integration
