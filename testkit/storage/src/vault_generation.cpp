/*
 * Fills a new vault by saving through VaultWriter: first the documents in batches, then saves that
 * edit some of them and sometimes add new ones. An edit save reads each document back from its
 * materialized copy, changes blocks in memory and commits the result with the head it started
 * from. What a save does and what text it writes come from separate random streams. With fixed
 * sources, ids and times follow from the seed as well. readCurrentDocument() and editBlocks() can
 * also be used on their own.
 */
#include "vardle_testkit/vault_generation.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::testkit {
namespace {

constexpr char kInvalidOptions[] = "Invalid vault generation options";
constexpr char kNoSingleHead[] = "Materialized copy shows no single head";

// 2026-01-05T08:00:00Z in seconds since the epoch.
constexpr std::int64_t kSeededClockStart = 1'767'600'000;

// Edit saves pick half of their documents among the newest ones, the way
// someone keeps working on what they wrote last; the rest anywhere.
constexpr std::size_t kRecentDocuments = 16;
constexpr int kRecentPercent = 50;

// Separate streams, so that adding a kind of choice to one does not shift
// the others.
constexpr std::uint64_t kSaveStream = 0x7361766573000000ull;
constexpr std::uint64_t kContentStream = 0x636f6e74656e7400ull;
constexpr std::uint64_t kIdStream = 0x6964730000000000ull;

// Zero documents and zero edit saves are both allowed. documentsPerSave must be at least 1 because
// it divides the number of documents and moves the creating loop forward.
void checkOptions(const VaultGenerationOptions& o) {
  const bool valid = !o.vaultDirectory.empty() && !o.localDirectory.empty() && o.documents >= 0 &&
                     o.documentsPerSave >= 1 && o.editSaves >= 0 && o.maxDocumentsPerEdit >= 1 &&
                     o.maxBlocksPerEdit >= 1 && o.newDocumentPercent >= 0 && o.newDocumentPercent <= 100 &&
                     o.minBlocks >= 1 && o.maxBlocks >= o.minBlocks;
  if (!valid) throw ArgumentError(kInvalidOptions);
}

Json textRun(std::string text) {
  return Json::object({{"kind", "text"}, {"text", Json(std::move(text))}, {"marks", Json::object()}});
}

// A sentence without the separator the word generator leaves after it.
std::string phrase(Rng& rng) {
  std::string text = rng.sentence();
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

enum class EditKind { rewrite, toggleTask, insert, remove };

// Guards rewrite(), which needs at least one text run to choose from.
bool hasTextRun(const Json& block) {
  for (const Json& run : block["runs"].asArray()) {
    if (run["kind"] == Json("text")) return true;
  }
  return false;
}

// Ids of the blocks an edit of `kind` can work on.
std::vector<std::string> candidates(const JsonObject& data, EditKind kind,
                                    const std::set<std::string>& added) {
  std::vector<std::string> ids;
  if (kind == EditKind::remove) {
    // A root paragraph without children goes without leaving orphans, and
    // the document keeps at least one block.
    const JsonArray& roots = data.find("rootBlockIds")->asArray();
    if (roots.size() < 2) return ids;
    const JsonObject& blocks = data.find("blocksById")->asObject();
    for (const Json& root : roots) {
      // Each root id has to be a key of blocksById, as the block is read straight through this
      // pointer.
      const Json* block = blocks.find(root.asString());
      // Removing a paragraph added by the same edit would undo it.
      if ((*block)["type"] == Json("paragraph") && (*block)["children"].asArray().empty() &&
          !added.contains(root.asString()))
        ids.push_back(root.asString());
    }
    return ids;
  }
  // Looks at every block, nested ones included, whereas removal considers only the roots.
  for (const auto& [id, block] : data.find("blocksById")->asObject()) {
    if (kind == EditKind::toggleTask ? block["type"] == Json("task") : hasTextRun(block)) ids.push_back(id);
  }
  return ids;
}

// The block must have a text run, which candidates() makes sure of. Works on copies and stores the
// block back at the end, so other runs and the marks of the changed one survive.
void rewrite(JsonObject& blocks, const std::string& id, Rng& rng) {
  Json block = *blocks.find(id);
  JsonArray runs = block["runs"].asArray();
  // Positions in the full list of runs, so that the chosen run is replaced in its place among runs
  // of other kinds.
  std::vector<std::size_t> textRuns;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i]["kind"] == Json("text")) textRuns.push_back(i);
  }
  Json& run = runs[textRuns[rng.below(textRuns.size())]];
  std::string text = run["text"].asString();
  // Mostly a continued thought, sometimes the whole run typed anew.
  text = rng.chance(70) && !text.empty() ? text + " " + phrase(rng) : phrase(rng);
  run.mutableObject().set("text", Json(std::move(text)));
  block.mutableObject().set("runs", Json(std::move(runs)));
  blocks.set(id, std::move(block));
}

void toggleTask(JsonObject& blocks, const std::string& id, Rng& rng) {
  Json block = *blocks.find(id);
  Json attrs = block["attrs"];
  Json task = attrs["task"];
  // Any status other than done counts as open and becomes done. Reopening clears completedAt, so
  // that the time is set only on finished tasks.
  const bool done = task["status"] == Json("done");
  task.mutableObject().set("status", Json(done ? "todo" : "done"));
  task.mutableObject().set("completedAt", done ? Json() : Json(rng.instant()));
  // The nested values are copies, so each has to be put back into the one around it, from the
  // inside out.
  attrs.mutableObject().set("task", std::move(task));
  block.mutableObject().set("attrs", std::move(attrs));
  blocks.set(id, std::move(block));
}

// Adds the paragraph at the top level and returns its id, so that the same round of edits will not
// remove it again.
std::string insertParagraph(JsonObject& data, Rng& rng) {
  std::string id = rng.uuid();
  Json block = Json::object({{"id", Json(id)},
                             {"type", "paragraph"},
                             {"attrs", Json::object()},
                             {"runs", Json::array({textRun(phrase(rng))})},
                             {"children", Json::array()},
                             {"extensions", Json::object()}});
  JsonArray roots = data.find("rootBlockIds")->asArray();
  // One more position than there are roots: with three roots the draw is 0 to 3, and 3 appends at
  // the end.
  const auto at = static_cast<std::ptrdiff_t>(rng.below(roots.size() + 1));
  roots.insert(roots.begin() + at, Json(id));
  data.set("rootBlockIds", Json(std::move(roots)));
  Json blocks = *data.find("blocksById");
  // The id has to be in both rootBlockIds and blocksById, since removal and other readers go from
  // one to the other.
  blocks.mutableObject().set(id, std::move(block));
  data.set("blocksById", std::move(blocks));
  return id;
}

// The id must be among the roots, because the search result is erased directly. The block must
// have no children, or they would stay behind without a parent. candidates() offers only ids that
// meet both.
void removeParagraph(JsonObject& data, const std::string& id) {
  JsonArray roots = data.find("rootBlockIds")->asArray();
  roots.erase(std::find(roots.begin(), roots.end(), Json(id)));
  data.set("rootBlockIds", Json(std::move(roots)));
  Json blocks = *data.find("blocksById");
  blocks.mutableObject().erase(id);
  data.set("blocksById", std::move(blocks));
}

// One edit of `data`; false when the document offers no block for that kind.
// `added` collects the paragraphs inserted so far.
bool applyEdit(JsonObject& data, EditKind kind, Rng& rng, std::set<std::string>& added) {
  // Inserting works on any document, even one without blocks, so it never fails. editBlocks()
  // depends on this to finish.
  if (kind == EditKind::insert) {
    added.insert(insertParagraph(data, rng));
    return true;
  }
  const std::vector<std::string> ids = candidates(data, kind, added);
  if (ids.empty()) return false;
  const std::string& id = ids[rng.below(ids.size())];
  if (kind == EditKind::remove) {
    removeParagraph(data, id);
    return true;
  }
  // The edit changes a copy of the block map, which takes effect only when it is set back below.
  Json blocks = *data.find("blocksById");
  if (kind == EditKind::rewrite) {
    rewrite(blocks.mutableObject(), id, rng);
  } else {
    toggleTask(blocks.mutableObject(), id, rng);
  }
  data.set("blocksById", std::move(blocks));
  return true;
}

// Of 100 draws, about 60 rewrite, 15 toggle a task, 15 insert and 10 remove. A kind without a
// fitting block is drawn again, so the real shares depend on the document.
EditKind pickEditKind(Rng& rng) {
  const int roll = rng.between(0, 99);
  if (roll < 60) return EditKind::rewrite;
  if (roll < 75) return EditKind::toggleTask;
  if (roll < 90) return EditKind::insert;
  return EditKind::remove;
}

// Holds the state of one generation. run() may be called once only, as it moves the result out,
// and the options must outlive the object because it keeps just a reference.
class Generator {
 public:
  explicit Generator(const VaultGenerationOptions& options)
      : options_(options),
        saves_(options.seed ^ kSaveStream),
        content_(options.seed ^ kContentStream),
        sources_(options.fixedSources ? seededSources(options.seed) : realSources()) {
    // now() reads this clock, so it must be set even when the sources come without one.
    if (!sources_.clock) sources_.clock = worker::systemClock();
  }

  GeneratedVault run() {
    // Each save reads only what the previous one added, as the application's
    // writer does.
    sources_.memo = std::make_shared<VaultGraphMemo>();
    // The hook runs after clock and memo are in place and before the writer is created, so it can
    // change either in time for the writer.
    if (options_.prepareSources) options_.prepareSources(sources_);
    writer_.emplace(VaultWriter::create(options_.vaultDirectory, options_.localDirectory, {}, sources_));
    result_.vaultId = writer_->vaultId();
    result_.replicaId = writer_->replicaId();

    // Rounds up, so that a last partial batch counts as a save: 10 documents at 4 per save give 13
    // / 4 = 3 saves, of 4, 4 and 2.
    const std::int64_t creating =
        (options_.documents + options_.documentsPerSave - 1) / options_.documentsPerSave;
    progress_.savesTotal = creating + options_.editSaves;
    for (std::int64_t written = 0; written < options_.documents;) {
      const std::int64_t batch = std::min(options_.documentsPerSave, options_.documents - written);
      std::vector<Json> states;
      // Read once per save, so all documents of a batch carry the same time.
      const Stamp stamp = now();
      for (std::int64_t i = 0; i < batch; ++i)
        states.push_back(newDocument(stamp));
      save(states, {}, "create_document");
      ++result_.creatingSaves;
      written += batch;
    }
    for (std::int64_t i = 0; i < options_.editSaves; ++i) {
      editSave();
      ++result_.editSaves;
    }
    return std::move(result_);
  }

 private:
  // One clock reading in two forms. Reading twice would give different times, since the seeded
  // clock moves on with each reading.
  struct Stamp {
    worker::Instant time;
    std::string text;
  };

  Stamp now() const {
    const worker::Instant time = sources_.clock->wallNow();
    return {time, iso8601::writeUtc(time)};
  }

  // If the draws are even over 1 to 10, the result is 1 in 19 percent of cases and 10 in only 1
  // percent.
  int blockCount() {
    // The smaller of two draws: many short notes, some long ones.
    return std::min(saves_.between(options_.minBlocks, options_.maxBlocks),
                    saves_.between(options_.minBlocks, options_.maxBlocks));
  }

  // A working note (knowledge and decision notes among them), a meeting
  // note, or a document made from a built-in blueprint, still nearly empty.
  Json newDocument(const Stamp& stamp) {
    // The running number gives each document its own content seed, and the multiplication may wrap
    // around without harm.
    const std::uint64_t seed = options_.seed * 0x9E3779B97F4A7C15ull + ++documentsMade_;
    const int roll = saves_.between(0, 99);
    Json state;
    if (roll < 70) {
      // Takes only the content from the builder. The id comes from the writer and the times from
      // the stamp, so they fit the rest of the vault.
      state = document_templates::newAggregate(writer_->newId(), "document", stamp.text,
                                               documentState(blockCount(), seed)["data"]);
    } else if (roll < 85) {
      state = document_templates::newAggregate(writer_->newId(), "document", stamp.text,
                                               meetingNoteState(blockCount(), seed)["data"]);
    } else {
      const std::string_view type =
          document_templates::kBaseTypes[saves_.below(document_templates::kBaseTypes.size())];
      const auto ids = [this] { return content_.uuid(); };
      const Json blueprint = document_templates::builtInBlueprint(type, ids);
      const std::optional<std::string> project =
          saves_.chance(30) ? std::optional<std::string>("Projekt " + std::to_string(saves_.between(1, 9)))
                            : std::nullopt;
      // The first ten characters of the stamp are the date, such as 2026-01-05. Ids inside the
      // blueprint come from the content stream, while those of the finished document come from the
      // writer.
      state = document_templates::instantiateBlueprint(blueprint, type, stamp.text.substr(0, 10), stamp.time,
                                                       project, "UTC", phrase(content_),
                                                       [this] { return writer_->newId(); })
                  .state;
    }
    result_.documentIds.push_back(state["id"].asString());
    return state;
  }

  // With 100 documents, half of the picks fall on positions 84 to 99. Up to 16 documents, every
  // pick is drawn from the whole list. The list must not be empty.
  std::string pickDocument() {
    const auto& ids = result_.documentIds;
    if (ids.size() > kRecentDocuments && saves_.chance(kRecentPercent))
      return ids[ids.size() - 1 - saves_.below(kRecentDocuments)];
    return ids[saves_.below(ids.size())];
  }

  void editSave() {
    std::vector<Json> states;
    VaultWriter::ExpectedHeads heads;
    const auto wanted =
        std::min<std::size_t>(static_cast<std::size_t>(saves_.between(1, options_.maxDocumentsPerEdit)),
                              result_.documentIds.size());
    // Distinct documents; a draw that repeats one is simply not used.
    for (std::size_t draw = 0; heads.size() < wanted && draw < 8 * wanted; ++draw) {
      std::string id = pickDocument();
      if (heads.contains(id)) continue;
      CurrentDocument current = readCurrentDocument(options_.vaultDirectory, id);
      const int blocks = saves_.between(1, options_.maxBlocksPerEdit);
      states.push_back(editBlocks(current.state, blocks, content_));
      result_.editedBlocks += blocks;
      // The head comes from the same read as the state that was edited, so the writer learns which
      // revision the new snapshot is based on.
      heads[std::move(id)] = {std::move(current.headRevisionHash)};
    }
    // A vault without documents ends up here with no states, and gets new ones instead of an empty
    // save. New documents are made only after the picking, because until the save they have no
    // copy that could be read. They have no entry in heads.
    if (states.empty() || saves_.chance(options_.newDocumentPercent)) {
      const Stamp stamp = now();
      for (int i = saves_.between(1, 2); i > 0; --i)
        states.push_back(newDocument(stamp));
    }
    save(states, heads, "edit_document");
  }

  // Progress is updated after the commit, so a commit that throws is not reported as done.
  void save(std::vector<Json>& states, const VaultWriter::ExpectedHeads& heads, std::string_view kind) {
    writer_->beginWrite().commitSnapshots(states, heads, kind);
    ++progress_.savesDone;
    progress_.documents = static_cast<std::int64_t>(result_.documentIds.size());
    if (options_.onSave) options_.onSave(progress_);
  }

  const VaultGenerationOptions& options_;
  Rng saves_;    // what each save does
  Rng content_;  // text and ids inside documents
  VaultWriter::Sources sources_;
  std::optional<VaultWriter> writer_;
  GeneratedVault result_;
  GenerationProgress progress_;
  std::uint64_t documentsMade_ = 0;
};

}  // namespace

VaultWriter::Sources seededSources(std::uint64_t seed) {
  auto clock =
      std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::seconds(kSeededClockStart)});
  // Each reading moves the clock on by a second. The times are reproducible only as long as the
  // number of readings stays the same.
  clock->stepEachReading(std::chrono::seconds(1));
  // Shared ownership lets all copies of newId draw from one stream. A generator copied along with
  // the function would hand out the same ids again.
  auto ids = std::make_shared<Rng>(seed ^ kIdStream);
  return {
      .clock = std::move(clock), .newId = [ids] { return ids->uuid(); }, .fileSystem = FileSystem::posix()};
}

GeneratedVault generateVault(const VaultGenerationOptions& options) {
  // Must come first, as the generator divides by these options and creates the vault on disk.
  checkOptions(options);
  return Generator(options).run();
}

// Reads the materialized copy instead of going through the revisions, so it returns what the last
// written copy shows.
CurrentDocument readCurrentDocument(const std::string& vaultDirectory, std::string_view documentId) {
  std::string path = vault_layout::join(vault_layout::join(vaultDirectory, vault_layout::kDocumentsDirectory),
                                        std::string(documentId) + ".json");
  const Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
  const JsonArray& heads = copy["headRevisionHashes"].asArray();
  // With several heads there is no single revision an edit could name as its base, and without a
  // head there is none at all.
  if (heads.size() != 1) throw FormatError(kNoSingleHead);
  return {copy["state"], heads.front().asString()};
}

// Returns an edited copy in which only data differs. Times and ids of the document itself stay as
// they are.
Json editBlocks(const Json& document, int blockCount, Rng& rng) {
  JsonObject data = document["data"].asObject();
  std::set<std::string> added;
  // Only edits that took effect count, so the loop may draw more often than blockCount. Several
  // edits can hit the same block, since each works on the result of the one before.
  for (int done = 0; done < blockCount;) {
    // A document without text or tasks still takes a new paragraph.
    if (applyEdit(data, pickEditKind(rng), rng, added)) ++done;
  }
  Json state = document;
  state.mutableObject().set("data", Json(std::move(data)));
  return state;
}

}  // namespace vardle::testkit
