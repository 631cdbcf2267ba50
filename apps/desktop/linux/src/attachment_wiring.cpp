#include "desktop_host/attachment_wiring.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>

#include "desktop_documents/document_editor.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/position.h"
#include "vardle_storage/assets/vault_asset.h"

namespace qavro::host {

using vardle::Json;
using vardle::JsonObject;

namespace {

constexpr char kNoEditableDocument[] = "Öffne zuerst ein bearbeitbares Dokument, um Dateien abzulegen.";
constexpr char kTooManyFiles[] = "Es können höchstens 10 Dateien gleichzeitig abgelegt werden.";
constexpr char kNotAFile[] = "Nur einzelne Dateien können abgelegt werden, keine Ordner oder Verknüpfungen.";
constexpr char kImageKinds[] = "Nur PNG, JPEG, GIF und WebP sind möglich";
constexpr char kImportFailed[] = "{0} konnte nicht hinzugefügt werden: {1}";
constexpr std::int64_t kLongestSide = 16384;
constexpr std::int64_t kMostPixels = 100'000'000;

std::string lastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The media type, width and height of an image file; FormatError kImageKinds
// for anything but a PNG, JPEG, GIF or WebP of sound size.
Json imageFacts(vardle::FileSystem& files, const std::string& path) {
  const vardle::CappedFileRead read =
      files.readCappedRegularFile(path, static_cast<std::size_t>(kLargestImage));
  if (read.outcome != vardle::CappedFileRead::Outcome::read || read.bytes.empty())
    throw vardle::FormatError(kImageKinds);
  QByteArray bytes = QByteArray::fromStdString(read.bytes);
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  static const std::pair<const char*, const char*> kinds[] = {
      {"png", "image/png"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"}};
  const QByteArray format = reader.format();
  const auto kind =
      std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return format == k.first; });
  const QSize size = reader.size();
  if (kind == std::end(kinds) || size.width() < 1 || size.height() < 1 || size.width() > kLongestSide ||
      size.height() > kLongestSide || std::int64_t{size.width()} * size.height() > kMostPixels)
    throw vardle::FormatError(kImageKinds);
  JsonObject facts;
  facts.set("mediaType", Json(kind->second));
  facts.set("width", Json(size.width()));
  facts.set("height", Json(size.height()));
  return Json(std::move(facts));
}

struct Imported {
  vardle::vault_asset::VaultAsset asset;
  std::optional<Json> image;
};

// One drop, walked path by path on the user-interface loop.
struct Drop {
  AttachmentSources sources;
  std::vector<std::string> paths;
  std::size_t next = 0;
  std::weak_ptr<state::DocumentSession> session;
  device::AsyncPromise<void> done;

  void report(const char* german) const {
    if (sources.error) sources.error(l10n::tr(german));
  }
  documents::DocumentEditor* editor() const {
    const state::DocumentSessionPtr now = sources.editableSession ? sources.editableSession() : nullptr;
    const state::DocumentSessionPtr started = session.lock();
    if (!now || now != started || now->disposed()) return nullptr;
    return documents::editorOf(*now);
  }
};

void importNext(const std::shared_ptr<Drop>& drop);

void placeImported(const std::shared_ptr<Drop>& drop, const std::string& name, bool image,
                   vardle::worker::Outcome<Imported> outcome) {
  if (!outcome.ok()) {
    const std::string what = drop->sources.describe ? drop->sources.describe(outcome.error()) : std::string();
    if (drop->sources.error)
      drop->sources.error(l10n::tr(kImportFailed, {l10n::tr(image ? "Bild" : "Anhang"), what}));
    return importNext(drop);
  }
  documents::DocumentEditor* editor = drop->editor();
  // Another document or none: the asset stays stored, no block is added.
  if (!editor) return drop->done.complete();
  const Imported& imported = outcome.get();
  editor->controller().run([&](vardle::editor::EditorEngine& engine) {
    return insertAssetBlock(
        engine, image ? "image" : "attachment",
        assetBlockAttrs(name, imported.asset.hash, imported.asset.length, imported.image));
  });
  importNext(drop);
}

void importNext(const std::shared_ptr<Drop>& drop) {
  const std::optional<std::string> vault =
      drop->sources.vaultDirectory ? drop->sources.vaultDirectory() : std::nullopt;
  if (drop->next >= drop->paths.size() || !vault || !drop->editor()) return drop->done.complete();
  const std::string path = drop->paths[drop->next++];
  vardle::FileSystem& files = *drop->sources.files;
  std::optional<vardle::EntryStatus> status;
  try {
    status = vardle::inspectEntry(files, path, false, "Inspect dropped file");
  } catch (...) {
    status.reset();
  }
  if (!status || status->type != vardle::EntryType::regularFile) {
    drop->report(kNotAFile);
    return importNext(drop);
  }
  const bool image = imageByName(path);
  const std::string name = lastComponent(path);
  jobs::runJob(
      drop->sources.loop,
      [filesystem = drop->sources.files, vault = *vault, path, image]() {
        vardle::FileSystem& files = *filesystem;
        Imported imported;
        if (image) imported.image = imageFacts(files, path);
        imported.asset = vardle::vault_asset::importVaultAsset(files, vault, path);
        return imported;
      },
      jobs::JobDone<Imported>([drop, name, image](vardle::worker::Outcome<Imported> outcome) {
        placeImported(drop, name, image, std::move(outcome));
      }));
}

}  // namespace

bool imageByName(const std::string& path) {
  const std::string name = lastComponent(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* known : {"png", "jpg", "jpeg", "gif", "webp", "bmp"})
    if (extension == known) return true;
  return false;
}

Json assetBlockAttrs(const std::string& name, const std::string& hash, std::int64_t length,
                     const std::optional<Json>& imageFacts) {
  JsonObject asset;
  asset.set("hash", Json(hash));
  asset.set("length", Json(length));
  asset.set("name", Json(name));
  JsonObject attrs;
  if (imageFacts) {
    asset.set("mediaType", (*imageFacts)["mediaType"]);
    attrs.set("asset", Json(std::move(asset)));
    attrs.set("alt", Json(name));
    attrs.set("width", (*imageFacts)["width"]);
    attrs.set("height", (*imageFacts)["height"]);
  } else {
    attrs.set("asset", Json(std::move(asset)));
  }
  return Json(std::move(attrs));
}

std::optional<std::string> insertAssetBlock(vardle::editor::EditorEngine& engine, const std::string& type,
                                            Json attrs) {
  using namespace vardle::editor;
  const EditorDocument& document = engine.document();
  std::optional<std::string> anchor;
  if (engine.selection()) {
    const std::string end = orderedRange(document, *engine.selection()).second.blockId;
    if (document.isInTree(end)) anchor = document.tableOf(end).value_or(end);
  }
  if (!anchor && !document.rootBlockIds().empty()) anchor = document.rootBlockIds().back();
  const std::string id = engine.newId();
  const TransactionPtr done = engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    std::optional<std::string> parent;
    std::size_t index = builder.document().rootBlockIds().size();
    bool replace = false;
    if (anchor) {
      const Block& at = builder.document().block(*anchor);
      replace = at.type() == "paragraph" && at.length() == 0 && at.children().empty();
      parent = builder.document().parentOf(*anchor);
      index = builder.document().indexOf(*anchor) + (replace ? 0 : 1);
    }
    std::vector<Block> blocks;
    blocks.emplace_back(id, type, attrs);
    builder.add<InsertSubtree>(parent, static_cast<std::int64_t>(index), std::move(blocks));
    if (replace) builder.add<RemoveSubtree>(*anchor);
    return DocSelection::collapsed({id, 0});
  });
  return done ? std::optional<std::string>(id) : std::nullopt;
}

device::AsyncResult<void> attachDroppedFiles(AttachmentSources sources, std::vector<std::string> paths) {
  auto drop = std::make_shared<Drop>(Drop{.sources = std::move(sources), .paths = std::move(paths)});
  const state::DocumentSessionPtr session =
      drop->sources.editableSession ? drop->sources.editableSession() : nullptr;
  if (!session) {
    drop->report(kNoEditableDocument);
    drop->done.complete();
  } else if (drop->paths.size() > kMostDroppedFiles) {
    drop->report(kTooManyFiles);
    drop->done.complete();
  } else {
    drop->session = session;
    importNext(drop);
  }
  return drop->done.result();
}

}  // namespace qavro::host
