/*
 * Builds repeatable JSON test data from a numeric seed: documents with block trees, other
 * aggregates, revisions, transactions and storage records. A public generator mixes the seed with
 * a stream constant into its own Rng, while the ids of related objects come from the bare seed
 * through Neighbours, so records made from one seed agree on the vault id. Data members are drawn
 * first, then wrapped in an envelope, and hashes are computed last. The result depends on the
 * order of draws, so adding, dropping or moving one draw changes the values drawn after it.
 */
#include "vardle_testkit/generators.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"

namespace vardle::testkit {

namespace {

// Distinct streams per generator, so that documentState(n, s) and
// aggregate("person", s) do not start from the same numbers.
enum class Stream : std::uint64_t {
  // Shared by documentData, documentState and meetingNoteState. documentState draws a document
  // type before the blocks, and meetingNoteState adds 1 to the mixed seed, so the three differ for
  // equal arguments.
  Document = 0x646f63756d656e74ull,
  People = 0x70656f706c650000ull,
  Aggregate = 0x6167677265676174ull,
  // Shared by the record generators, which add their own small offset to the mixed seed (1 for
  // revision, 2 for transaction, up to 7 for deltaPayload) so that they do not begin with the same
  // draws.
  Record = 0x7265636f72640000ull,
};

// Spreads the seed over all 64 bits before use, so consecutive seeds such as 1 and 2 lead to
// unrelated starting points. Callers may add a small offset or xor a hash into the result to split
// a stream further.
std::uint64_t mixSeed(std::uint64_t seed, Stream stream) {
  Rng rng(seed ^ static_cast<std::uint64_t>(stream));
  // The first output is dropped and the second one becomes the seed. Leaving this step out would
  // change all generated data.
  rng.next();
  return rng.next();
}

// Indexed by a 4-bit value, giving lower-case digits for ids and digests.
constexpr char kHex[] = "0123456789abcdef";

// Days since 1970-01-01 as a date, milliseconds since then as a stored
// timestamp.
std::string formatDate(std::int64_t days) {
  return iso8601::writeDate(std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days))));
}

// The argument is UTC milliseconds since the epoch: kDay2025 * kMillisPerDay = 1735689600000 is
// midnight at the start of 2025-01-01.
std::string formatInstant(std::int64_t millis) {
  return iso8601::writeUtc(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(millis)));
}

// 55 years of 365 days plus the 14 leap days from 1972 to 2024: 20075 + 14 = 20089.
constexpr std::int64_t kDay2025 = 20089;  // 2025-01-01
constexpr std::int64_t kMillisPerDay = 86400000;

// ASCII words are mixed with umlauts, ligatures, Japanese and symbols, so byte length and
// character count of the generated text differ. The declared size has to match the list: with
// fewer entries the rest would be empty views that pick could return. Changing the size also
// changes which word a given draw selects.
const std::array<std::string_view, 48> kWords = {
    "Projekt",   "Meeting",   "Entwurf", "budget",   "review",  "nächste", "Schritte", "Kunde",
    "Übersicht", "Qualität",  "plan",    "release",  "Straße",  "größere", "team",     "Termin",
    "Analyse",   "Daten",     "offene",  "Fragen",   "Roadmap", "Ziele",   "Risiko",   "Feedback",
    "migration", "Schnittst", "API",     "Dokument", "Notiz",   "Idee",    "prüfen",   "klären",
    "the",       "and",       "with",    "for",      "update",  "draft",   "summary",  "weekly",
    "Zürich",    "café",      "naïve",   "Œuvre",    "日本語",  "テスト",  "🚀",        "✓"};

const std::array<std::string_view, 8> kTimeZones = {"Europe/Berlin",    "Europe/Zurich",      "Europe/London",
                                                    "America/New_York", "Asia/Tokyo",         "UTC",
                                                    "Europe/Vienna",    "America/Los_Angeles"};

const std::array<std::string_view, 8> kFirstNames = {"Anna",  "Jonas", "Lea", "Lukas",
                                                     "Marie", "Felix", "Zoë", "Mehmet"};
const std::array<std::string_view, 8> kLastNames = {"Müller", "Schmidt", "Weber",  "Fischer",
                                                    "Keller", "Yılmaz",  "Becker", "Hoffmann"};

// Uses one draw. The array must not be empty, because below(0) would divide by zero. The returned
// view points at the array's own text, here string literals, so it stays valid after the call.
template <std::size_t N>
std::string_view pick(Rng& rng, const std::array<std::string_view, N>& items) {
  return items[rng.below(N)];
}

// Joins low to high words, both ends included, with single spaces. A count of 0 gives an empty
// string, which image() relies on for an empty alt text. Words may repeat.
std::string words(Rng& rng, int low, int high) {
  std::string out;
  const int count = rng.between(low, high);
  for (int i = 0; i < count; ++i) {
    if (i != 0) out += ' ';
    out += pick(rng, kWords);
  }
  return out;
}

std::string sentence(Rng& rng) {
  std::string text = words(rng, 3, 12);
  // Only an ASCII first letter is raised: "review ..." becomes "Review ...". Text starting with a
  // multi-byte character such as "日本語" is left alone, since changing its first byte would break
  // the UTF-8 sequence.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  // The trailing space keeps sentences apart when text runs follow one another in a block.
  text += rng.chance(85) ? ". " : "? ";
  return text;
}

// The id is drawn only when the chance hits, so changing the percentage also shifts the values
// that come later in the stream.
Json uuidOrNull(Rng& rng, int percent) { return rng.chance(percent) ? Json(rng.uuid()) : Json(); }

Json textOrNull(Rng& rng, int percent, int low, int high) {
  return rng.chance(percent) ? Json(words(rng, low, high)) : Json();
}

// A set of distinct ids drawn from a pool.
Json pickIds(Rng& rng, const std::vector<std::string>& pool, int maxCount) {
  // With an empty pool the function returns before drawing, which also keeps below() away from a
  // zero bound.
  JsonArray out;
  if (pool.empty()) return Json(std::move(out));
  // An upper limit, not the final size: a draw that hits an id already taken is skipped, not
  // repeated. With count 2 and the same project drawn twice, the result holds one id.
  const int count = rng.between(0, maxCount);
  for (int i = 0; i < count; ++i) {
    const std::string& id = pool[rng.below(pool.size())];
    if (std::none_of(out.begin(), out.end(), [&](const Json& j) { return j.asString() == id; }))
      out.push_back(id);
  }
  return Json(std::move(out));
}

Json emptyObject() { return Json(JsonObject{}); }
Json emptyArray() { return Json(JsonArray{}); }

// In 70 percent of the calls the marks stay empty after a single draw. Otherwise each mark is
// decided on its own, so several can combine, and in about one case in five none of them hits and
// the object is empty after all.
Json marks(Rng& rng) {
  JsonObject out;
  if (!rng.chance(30)) return Json(std::move(out));
  if (rng.chance(50)) out.set("bold", true);
  if (rng.chance(40)) out.set("italic", true);
  if (rng.chance(10)) out.set("underline", true);
  if (rng.chance(8)) out.set("strike", true);
  if (rng.chance(12)) out.set("inline_code", true);
  if (rng.chance(10)) out.set("highlight", rng.chance(50) ? "yellow" : "green");
  return Json(std::move(out));
}

// Takes text and marks by value and moves them in, so callers can hand over temporaries without a
// copy.
Json textRun(std::string text, Json runMarks) {
  JsonObject run;
  run.set("kind", "text");
  run.set("text", std::move(text));
  run.set("marks", std::move(runMarks));
  return Json(std::move(run));
}

// Pools of objects that a document refers to: people, projects, topics and
// other documents of the same imagined vault.
struct Neighbours {
  // The six people serve both as targets of reference runs and as assignees and meeting
  // participants, so these ids recur within one document.
  std::vector<std::string> people;
  std::vector<std::string> projects;
  std::vector<std::string> topics;
  // Index 0 is used as the parent document and index 1 as the task inbox. Embeds, relations and
  // references to documents draw from the whole pool.
  std::vector<std::string> documents;
  // Also read by transaction, materializedCopy, vaultManifest and packIndex, which is how records
  // of one seed end up in the same vault.
  std::string vaultId;

  // Depends on the seed alone, not on the caller's stream or block count, so building it again
  // with the same seed yields the same ids.
  explicit Neighbours(std::uint64_t seed) {
    Rng rng(mixSeed(seed, Stream::People));
    // Drawn before the pools, so changing a pool's size leaves the vault id as it was.
    vaultId = rng.uuid();
    for (int i = 0; i < 6; ++i)
      people.push_back(rng.uuid());
    for (int i = 0; i < 3; ++i)
      projects.push_back(rng.uuid());
    for (int i = 0; i < 4; ++i)
      topics.push_back(rng.uuid());
    for (int i = 0; i < 8; ++i)
      documents.push_back(rng.uuid());
  }
};

// Builds a flat map of blocks plus the list of top-level ids, spending a fixed budget of blocks.
// The budget is checked before a block is added, so it ends at exactly zero and the document holds
// the requested number of blocks. Call build() once, then each take method once.
class DocumentBuilder {
 public:
  // A count of zero or less is raised to 1, so a document has at least one block. The Rng and the
  // neighbours are held by reference and must outlive the builder.
  DocumentBuilder(Rng& rng, const Neighbours& neighbours, int blockCount)
      : rng_(rng), neighbours_(neighbours), remaining_(std::max(blockCount, 1)) {
    blocks_.reserve(static_cast<std::size_t>(remaining_));
  }

  // Fills the budget: first one unit of every kind (as far as it fits), so
  // that even small documents show every block type, then a weighted mix.
  void build() {
    // Runs through units 0 to 13 once, then adds two more paragraphs. A small budget cuts the tour
    // short: with 3 blocks the result is a heading, a paragraph and a bullet list of a single
    // item.
    static constexpr int kTour[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 1};
    for (int unit : kTour) {
      if (remaining_ == 0) break;
      emitUnit(unit);
    }
    // The loop ends because emitUnit adds at least one block per call while budget is left.
    while (remaining_ > 0) {
      // The thresholds are cumulative, so a unit's weight is the distance to the one before:
      // headings 8 percent, paragraphs 45 - 8 = 37, bullet lists 10, tables 2. The weights count
      // units, not blocks, so lists, tasks and tables take a larger share of the blocks than of
      // the rolls.
      const int roll = static_cast<int>(rng_.below(100));
      int unit = 1;  // paragraph
      if (roll < 8)
        unit = 0;
      else if (roll < 45)
        unit = 1;
      else if (roll < 55)
        unit = 2;
      else if (roll < 61)
        unit = 3;
      else if (roll < 73)
        unit = 4;
      else if (roll < 75)
        unit = 5;
      else if (roll < 79)
        unit = 6;
      else if (roll < 83)
        unit = 7;
      else if (roll < 86)
        unit = 8;
      else if (roll < 89)
        unit = 9;
      else if (roll < 92)
        unit = 10;
      else if (roll < 94)
        unit = 11;
      else if (roll < 97)
        unit = 12;
      else
        unit = 13;
      emitUnit(unit);
    }
  }

  // Moves the ids out and leaves the builder without them, so it belongs after build() and must
  // not be called twice.
  JsonArray takeRoots() { return std::move(roots_); }
  JsonObject takeBlocks() { return std::move(blocks_); }

 private:
  // Expects at least one block of budget. Single blocks return their id, which is appended to the
  // roots here. Lists, tasks and tables append their ids themselves, since they may add several
  // roots or choose a fallback.
  void emitUnit(int unit) {
    switch (unit) {
      case 0:
        roots_.push_back(heading());
        break;
      case 1:
        roots_.push_back(paragraph());
        break;
      case 2:
        // There is no block for the list as a whole: its outer items go straight into the roots,
        // one after the other.
        list("bullet_item", 0, roots_);
        break;
      case 3:
        list("numbered_item", 0, roots_);
        break;
      case 4:
        tasks(roots_);
        break;
      case 5:
        table();
        break;
      case 6:
        roots_.push_back(code());
        break;
      case 7:
        roots_.push_back(quote());
        break;
      case 8:
        roots_.push_back(callout());
        break;
      case 9:
        roots_.push_back(leaf("divider", emptyObject()));
        break;
      case 10:
        roots_.push_back(image());
        break;
      case 11:
        roots_.push_back(attachment());
        break;
      case 12:
        roots_.push_back(embed());
        break;
      default:
        roots_.push_back(webCard());
        break;
    }
  }

  // Adds a block with no children yet and returns its id.
  std::string add(std::string_view type, Json attrs, Json runs) {
    // The id is drawn after the attributes and runs, because the caller has already evaluated
    // those arguments.
    std::string id = rng_.uuid();
    JsonObject block;
    block.reserve(6);
    block.set("id", id);
    block.set("type", type);
    block.set("attrs", std::move(attrs));
    block.set("runs", std::move(runs));
    // Children are filled in later through setChildren, so a parent is stored before its children
    // exist.
    block.set("children", emptyArray());
    block.set("extensions", emptyObject());
    blocks_.set(id, Json(std::move(block)));
    // The one place where the budget shrinks. A block stored by another route would break the
    // promised block count.
    --remaining_;
    return id;
  }

  // The id must come from add(), as the lookup result is used without a check. Looking the block
  // up by id here avoids holding on to it while its children are being added to the same map. An
  // empty list needs no work, since add() already set an empty one.
  void setChildren(const std::string& id, JsonArray children) {
    if (children.empty()) return;
    blocks_.findMutable(id)->mutableObject().set("children", Json(std::move(children)));
  }

  Json richRuns() {
    JsonArray runs;
    const int count = rng_.between(1, 4);
    for (int i = 0; i < count; ++i) {
      const int roll = rng_.between(0, 99);
      // Splits into 12 percent references, 8 percent external links and 80 percent plain text.
      if (roll < 12) {
        runs.push_back(referenceRun());
      } else if (roll < 20) {
        JsonObject link;
        link.set("kind", "external_link");
        link.set("text", words(rng_, 1, 3));
        link.set("url", "https://example.org/" + std::to_string(rng_.below(100000)));
        link.set("marks", marks(rng_));
        runs.push_back(Json(std::move(link)));
      } else {
        runs.push_back(textRun(sentence(rng_), marks(rng_)));
      }
    }
    return Json(std::move(runs));
  }

  Json referenceRun() {
    const bool toPerson = rng_.chance(50);
    // The pool and the targetKind below follow the same flag, so a person id is not labelled as a
    // document or the other way round.
    const auto& pool = toPerson ? neighbours_.people : neighbours_.documents;
    const bool custom = rng_.chance(25);
    JsonObject run;
    run.reserve(9);
    run.set("kind", "reference");
    run.set("id", rng_.uuid());
    run.set("targetId", pool[rng_.below(pool.size())]);
    run.set("targetKind", toPerson ? "person" : "document");
    run.set("vaultId", rng_.chance(70) ? Json() : Json(neighbours_.vaultId));
    run.set("labelMode", custom ? "custom" : "automatic");
    // A label is present only in custom mode and null in automatic mode, while the fallback label
    // is filled in both.
    run.set("label", custom ? Json(words(rng_, 1, 2)) : Json());
    // The conversion makes both branches a std::string. Without it the result would be a
    // string_view, and the words() branch would become a view of a temporary.
    run.set("fallbackLabel", toPerson ? std::string(pick(rng_, kFirstNames)) : words(rng_, 1, 3));
    run.set("marks", emptyObject());
    return Json(std::move(run));
  }

  // A single run without marks, for places where references and links are not wanted: headings,
  // task titles and table cells.
  Json plainRuns(int low, int high) {
    return Json(JsonArray{textRun(words(rng_, low, high), emptyObject())});
  }

  std::string heading() {
    JsonObject attrs;
    attrs.set("level", rng_.between(1, 3));
    // The key is left out when the heading is not collapsed, so readers meet both an absent and a
    // true value.
    if (rng_.chance(5)) attrs.set("collapsed", true);
    return add("heading", Json(std::move(attrs)), plainRuns(1, 6));
  }

  std::string paragraph() { return add("paragraph", emptyObject(), richRuns()); }

  // A list of items; items may hold a nested list of the same kind.
  void list(std::string_view type, int depth, JsonArray& into) {
    // The count is a wish: the loop stops as soon as the budget is used up, by the items
    // themselves or by their nested lists.
    const int count = rng_.between(2, 6);
    for (int i = 0; i < count && remaining_ > 0; ++i) {
      const std::string id = add(type, emptyObject(), richRuns());
      into.push_back(id);
      // Depth runs from 0 to 3, giving at most four levels. Nesting also needs room for two more
      // blocks. When either condition fails, the chance is not drawn.
      if (depth < 3 && remaining_ > 1 && rng_.chance(30)) {
        // The nested ids go into their own array, not into the caller's, so they are reachable
        // only through their parent item.
        JsonArray children;
        list(type, depth + 1, children);
        setChildren(id, std::move(children));
      }
    }
  }

  Json due() {
    // One roll decides the shape: 40 percent no due value, 35 percent a plain date, 25 percent a
    // point in time. The last two carry a time zone.
    const int roll = rng_.between(0, 99);
    if (roll < 40) return Json();
    JsonObject out;
    if (roll < 75) {
      out.set("kind", "date");
      out.set("date", rng_.date());
    } else {
      out.set("kind", "instant");
      out.set("at", rng_.instant());
    }
    out.set("timeZone", pick(rng_, kTimeZones));
    return Json(std::move(out));
  }

  Json task() {
    static constexpr std::array<std::string_view, 5> kStatuses = {"todo", "in_progress", "blocked", "done",
                                                                  "cancelled"};
    static constexpr std::array<std::string_view, 4> kPriorities = {"none", "low", "normal", "high"};
    const std::string_view status = kStatuses[rng_.below(rng_.chance(60) ? 1 : kStatuses.size())];
    JsonObject fields;
    fields.reserve(8);
    fields.set("status", status);
    fields.set("priority", pick(rng_, kPriorities));
    fields.set("plannedDate", rng_.chance(30) ? Json(rng_.date()) : Json());
    fields.set("due", due());
    fields.set("assigneeIds", pickIds(rng_, neighbours_.people, 2));
    // Tied to the status: a completion time is present exactly when the task is done.
    fields.set("completedAt", status == "done" ? Json(rng_.instant()) : Json());
    JsonArray reminders;
    // Four tasks in five have no reminders; the rest get one or two.
    const int reminderCount = rng_.chance(20) ? rng_.between(1, 2) : 0;
    for (int i = 0; i < reminderCount; ++i) {
      JsonObject reminder;
      reminder.set("id", rng_.uuid());
      reminder.set("at", rng_.instant());
      reminder.set("enabled", rng_.chance(80));
      reminders.push_back(Json(std::move(reminder)));
    }
    fields.set("reminders", Json(std::move(reminders)));
    // Stays null for the nine tasks in ten that do not recur, so the key is present either way.
    Json recurrence;
    if (rng_.chance(10)) {
      static constexpr std::array<std::string_view, 3> kFrequencies = {"daily", "weekly", "monthly"};
      JsonObject rec;
      rec.set("seriesId", rng_.uuid());
      rec.set("occurrenceIndex", rng_.between(0, 20));
      // An optional key: it is missing, not null, when the chance fails.
      if (rng_.chance(50)) rec.set("anchorIndex", rng_.between(0, 3));
      rec.set("frequency", pick(rng_, kFrequencies));
      rec.set("interval", rng_.between(1, 4));
      rec.set("anchorDate", rng_.date());
      rec.set("timeZone", pick(rng_, kTimeZones));
      rec.set("enabled", rng_.chance(85));
      recurrence = Json(std::move(rec));
    }
    fields.set("recurrence", std::move(recurrence));
    // The fields are nested under "task" because the returned value is used as the block's whole
    // attrs object.
    return Json(JsonObject{{"task", Json(std::move(fields))}});
  }

  // Works like list() with a lower depth limit: levels 0 to 2 and a 20 percent chance of subtasks.
  // At the top level the target array is the roots, deeper down it is a local array handed to the
  // parent.
  void tasks(JsonArray& into, int depth = 0) {
    const int count = rng_.between(1, 4);
    for (int i = 0; i < count && remaining_ > 0; ++i) {
      const std::string id = add("task", task(), plainRuns(2, 8));
      into.push_back(id);
      if (depth < 2 && remaining_ > 1 && rng_.chance(20)) {
        JsonArray children;
        tasks(children, depth + 1);
        setChildren(id, std::move(children));
      }
    }
  }

  // table > rows > cells > one paragraph each: 1 + r + 2rc blocks.
  void table() {
    int rows = rng_.between(2, 5);
    int columns = rng_.between(2, 4);
    // Rows are given up first, then columns, until the table fits. With 5 rows, 4 columns and 20
    // blocks left, the cost falls from 46 over 37 and 28 to 1 + 2 + 16 = 19, so 2 rows of 4
    // columns remain.
    while (rows > 1 && 1 + rows + 2 * rows * columns > remaining_)
      --rows;
    while (columns > 1 && 1 + rows + 2 * rows * columns > remaining_)
      --columns;
    // The smallest table, one row with one cell, costs 4 blocks. With fewer left a paragraph takes
    // its place, which keeps build() moving towards an empty budget.
    if (1 + rows + 2 * rows * columns > remaining_) {
      roots_.push_back(paragraph());
      return;
    }
    // From here on the full cost is known to fit, so the loops below add blocks without looking at
    // the budget.
    const std::string tableId = add("table", emptyObject(), emptyArray());
    roots_.push_back(tableId);
    JsonArray rowIds;
    for (int r = 0; r < rows; ++r) {
      const std::string rowId = add("table_row", emptyObject(), emptyArray());
      rowIds.push_back(rowId);
      JsonArray cellIds;
      for (int c = 0; c < columns; ++c) {
        const std::string cellId = add("table_cell", emptyObject(), emptyArray());
        cellIds.push_back(cellId);
        // The cell has to be added before this line, because setChildren looks it up by id.
        setChildren(cellId, JsonArray{Json(add("paragraph", emptyObject(), plainRuns(1, 3)))});
      }
      setChildren(rowId, std::move(cellIds));
    }
    setChildren(tableId, std::move(rowIds));
  }

  // The language is only a label: the text is the same short C++ function whichever is picked,
  // with one random digit in it.
  std::string code() {
    static constexpr std::array<std::string_view, 4> kLanguages = {"cpp", "python", "json", "sql"};
    JsonObject attrs;
    attrs.set("language", pick(rng_, kLanguages));
    std::string text = "int main() {\n  return " + std::to_string(rng_.below(10)) + ";\n}\n";
    return add("code", Json(std::move(attrs)), Json(JsonArray{textRun(std::move(text), emptyObject())}));
  }

  std::string quote() {
    const std::string id = add("quote", emptyObject(), richRuns());
    // The budget is checked after the quote itself has been added, since that may have used the
    // last block.
    if (remaining_ > 0 && rng_.chance(30)) setChildren(id, JsonArray{Json(paragraph())});
    return id;
  }

  std::string callout() {
    static constexpr std::array<std::string_view, 3> kVariants = {"info", "warning", "todo"};
    JsonObject attrs;
    attrs.set("variant", pick(rng_, kVariants));
    return add("callout", Json(std::move(attrs)), richRuns());
  }

  // For blocks whose content sits entirely in attrs: they have neither runs nor children.
  std::string leaf(std::string_view type, Json attrs) { return add(type, std::move(attrs), emptyArray()); }

  // The hash is a random digest and the length a random number below 5000000. Neither is computed
  // from real content, so no stored file matches them.
  Json asset(std::string name) {
    JsonObject out;
    out.set("hash", rng_.digest());
    out.set("length", static_cast<std::int64_t>(rng_.below(5'000'000)));
    out.set("name", std::move(name));
    return Json(std::move(out));
  }

  std::string image() {
    JsonObject attrs;
    attrs.set("asset", asset("bild-" + std::to_string(rng_.below(1000)) + ".png"));
    // A range starting at 0 lets some images come without alt text.
    attrs.set("alt", words(rng_, 0, 4));
    return leaf("image", Json(std::move(attrs)));
  }

  std::string attachment() {
    JsonObject attrs;
    attrs.set("asset", asset("Bericht " + std::to_string(rng_.below(1000)) + ".pdf"));
    return leaf("attachment", Json(std::move(attrs)));
  }

  std::string embed() {
    JsonObject attrs;
    attrs.set("targetId", neighbours_.documents[rng_.below(neighbours_.documents.size())]);
    attrs.set("targetKind", "document");
    attrs.set("fallbackLabel", words(rng_, 1, 4));
    return leaf("reference_embed", Json(std::move(attrs)));
  }

  std::string webCard() {
    JsonArray snapshots;
    const int count = rng_.between(0, 2);
    for (int i = 0; i < count; ++i) {
      JsonObject snapshot;
      snapshot.set("id", rng_.uuid());
      snapshot.set("capturedAt", rng_.instant());
      snapshot.set("asset", asset("snapshot.json"));
      snapshots.push_back(Json(std::move(snapshot)));
    }
    // Refers to the last snapshot, or is null when there are none. It has to be read before the
    // snapshots are moved into attrs below.
    Json current = snapshots.empty() ? Json() : snapshots.back()["id"];
    JsonObject attrs;
    attrs.set("url", "https://example.com/artikel/" + std::to_string(rng_.below(100000)));
    attrs.set("title", words(rng_, 2, 6));
    attrs.set("snapshots", Json(std::move(snapshots)));
    attrs.set("current", std::move(current));
    return leaf("web_card", Json(std::move(attrs)));
  }

  // The caller's generator, not a copy, so the caller's own draws continue where the last block
  // stopped.
  Rng& rng_;
  const Neighbours& neighbours_;
  // Blocks still to be added.
  int remaining_;
  // Holds blocks of all levels by id. The tree exists only through the children lists and roots_.
  JsonObject blocks_;
  // Top-level ids in reading order.
  JsonArray roots_;
};

// Draws the blocks first and the title, projects and relations afterwards, so a different block
// count also changes those. The meeting value is passed in ready-made and is null for documents
// that are not meeting notes.
Json buildDocumentData(Rng& rng, const Neighbours& neighbours, int blockCount, std::string_view documentType,
                       Json meeting) {
  DocumentBuilder builder(rng, neighbours, blockCount);
  builder.build();

  JsonObject data;
  data.reserve(11);
  data.set("title", words(rng, 2, 6));
  data.set("documentType", documentType);
  Json projectIds = pickIds(rng, neighbours.projects, 2);
  // The primary project is the first of projectIds, or null when there are none, so it is also in
  // the list. It must be read before the list is moved on the next line.
  data.set("primaryProjectId", projectIds.size() > 0 ? projectIds[0] : Json());
  data.set("projectIds", std::move(projectIds));
  data.set("topicIds", pickIds(rng, neighbours.topics, 3));
  static const std::vector<std::string> kTags = {"wichtig", "entwurf", "q3", "kunde", "intern", "später"};
  data.set("tags", pickIds(rng, kTags, 3));
  data.set("parentDocumentId", rng.chance(30) ? Json(neighbours.documents[0]) : Json());
  data.set("meeting", std::move(meeting));
  JsonArray relations;
  const int relationCount = rng.between(0, 2);
  static constexpr std::array<std::string_view, 3> kRelationKinds = {"derived_from", "supersedes",
                                                                     "relates_to"};
  for (int i = 0; i < relationCount; ++i) {
    JsonObject relation;
    relation.set("id", rng.uuid());
    relation.set("kind", pick(rng, kRelationKinds));
    relation.set("targetId", neighbours.documents[rng.below(neighbours.documents.size())]);
    relation.set("targetKind", "document");
    relations.push_back(Json(std::move(relation)));
  }
  data.set("relations", Json(std::move(relations)));
  data.set("rootBlockIds", Json(builder.takeRoots()));
  data.set("blocksById", Json(builder.takeBlocks()));
  return Json(std::move(data));
}

Json meeting(Rng& rng, const Neighbours& neighbours) {
  JsonObject when;
  if (rng.chance(25)) {
    when.set("kind", "date");
    when.set("date", rng.date());
  } else {
    // A day within 730 days from 2025-01-01, an hour from 7 to 18 UTC and a quarter of an hour.
    // Draws of 0, 9 and 2 give 2025-01-01 09:30.
    const std::int64_t start = (kDay2025 + static_cast<std::int64_t>(rng.below(730))) * kMillisPerDay +
                               static_cast<std::int64_t>(rng.between(7, 18)) * 3600000 +
                               static_cast<std::int64_t>(rng.below(4)) * 900000;
    when.set("kind", "timed");
    when.set("startsAt", formatInstant(start));
    // Ends 15 minutes to 2 hours after the start, so it lies after it. 15 percent of the timed
    // meetings have no end.
    when.set("endsAt", rng.chance(85) ? Json(formatInstant(start + rng.between(1, 8) * 900000)) : Json());
  }
  when.set("timeZone", pick(rng, kTimeZones));
  JsonObject out;
  out.set("when", Json(std::move(when)));
  out.set("participantIds", pickIds(rng, neighbours.people, 4));
  out.set("location", textOrNull(rng, 50, 1, 3));
  out.set("url",
          rng.chance(40) ? Json("https://meet.example.com/" + std::to_string(rng.below(100000))) : Json());
  return Json(std::move(out));
}

// createdAt <= updatedAt, both in 2025-2026.
std::pair<std::string, std::string> lifetime(Rng& rng) {
  // Creation falls in the first 600 days and the update less than 90 days later. The sum stays
  // below 690 days, within the 730 days of 2025 and 2026. The factors are 64-bit because 600 days
  // are 51840000000 milliseconds, too many for 32 bits.
  const std::int64_t created =
      kDay2025 * kMillisPerDay + static_cast<std::int64_t>(rng.below(600ull * 86400000ull));
  const std::int64_t updated = created + static_cast<std::int64_t>(rng.below(90ull * 86400000ull));
  return {formatInstant(created), formatInstant(updated)};
}

// Expects finished data, so the data is drawn before the dates and the object id. The aggregate is
// made with the creation time, then updatedAt is overwritten with the later one.
Json envelope(Rng& rng, std::string_view kind, Json data) {
  auto [created, updated] = lifetime(rng);
  Json out = document_templates::newAggregate(rng.uuid(), kind, created, std::move(data), emptyObject());
  out.mutableObject().set("updatedAt", std::move(updated));
  return out;
}

// The braced list is evaluated from left to right, so the projects are drawn before the topics.
Json scope(Rng& rng, const Neighbours& neighbours) {
  return Json(JsonObject{{"projectIds", pickIds(rng, neighbours.projects, 2)},
                         {"topicIds", pickIds(rng, neighbours.topics, 2)}});
}

Json termData(Rng& rng, const Neighbours& neighbours) {
  // The aliases are drawn before the name and description, although they are stored last. Moving
  // this block below would change the generated terms.
  JsonArray aliases;
  const int count = rng.between(0, 3);
  for (int i = 0; i < count; ++i) {
    JsonObject alias;
    alias.set("id", rng.uuid());
    alias.set("text", words(rng, 1, 2));
    alias.set("matchPolicy", rng.chance(50) ? "exact" : "folded");
    alias.set("scope", rng.chance(30) ? scope(rng, neighbours) : Json());
    // Null unless the chance hits. If present, it holds a trigger made of a semicolon and one
    // word, for example ";plan".
    Json expansion;
    if (rng.chance(40)) {
      // Built with append: g++ 12 at -O3 reports a false -Wrestrict overlap for
      // a one-character literal plus a string.
      std::string trigger(";");
      trigger.append(pick(rng, kWords));
      expansion = Json(JsonObject{{"trigger", std::move(trigger)},
                                  {"enabled", rng.chance(80)},
                                  {"insertAsReference", rng.chance(50)}});
    }
    alias.set("expansion", std::move(expansion));
    aliases.push_back(Json(std::move(alias)));
  }
  JsonObject data;
  data.set("name", words(rng, 1, 3));
  data.set("description", sentence(rng));
  data.set("definitionDocumentId", uuidOrNull(rng, 40));
  data.set("scope", scope(rng, neighbours));
  data.set("aliases", Json(std::move(aliases)));
  return Json(std::move(data));
}

Json personData(Rng& rng) {
  std::string name = std::string(pick(rng, kFirstNames)) + " " + std::string(pick(rng, kLastNames));
  JsonObject data;
  data.set("name", name);
  data.set("role", textOrNull(rng, 60, 1, 2));
  data.set("team", textOrNull(rng, 50, 1, 2));
  data.set("email",
           rng.chance(70) ? Json("person" + std::to_string(rng.below(10000)) + "@example.com") : Json());
  data.set("descriptionDocumentId", uuidOrNull(rng, 30));
  data.set("archived", rng.chance(10));
  return Json(std::move(data));
}

// Serves projects and topics, which differ only in parentTopicId. ownId matters for topics alone,
// so projects pass an empty string.
Json collectionData(Rng& rng, bool topic, const std::string& ownId) {
  static constexpr std::array<std::string_view, 4> kIcons = {"folder", "star", "book", "flag"};
  static constexpr std::array<std::string_view, 4> kColours = {"blue", "green", "orange", "purple"};
  JsonObject data;
  data.set("name", words(rng, 1, 3));
  // A missing description is an empty string here, unlike the nullable fields around it.
  data.set("description", rng.chance(50) ? sentence(rng) : std::string());
  data.set("iconId", pick(rng, kIcons));
  data.set("colorToken", rng.chance(70) ? Json(pick(rng, kColours)) : Json());
  if (topic) {
    std::string parent = rng.uuid();
    // The comparison keeps a topic from being its own parent. The candidate id is drawn even when
    // the result is null, so later values do not depend on the outcome.
    data.set("parentTopicId", rng.chance(50) && parent != ownId ? Json(std::move(parent)) : Json());
  }
  data.set("descriptionDocumentId", uuidOrNull(rng, 30));
  data.set("archived", rng.chance(10));
  return Json(std::move(data));
}

Json queryNode(Rng& rng, int depth) {
  const int roll = rng.between(0, 99);
  // Groups appear only at depths 0 to 2, so the recursion ends with text or filter nodes at depth
  // 3. There, rolls below 35 fall through to the text case, making text 65 percent instead of 30.
  if (depth < 3 && roll < 35) {
    JsonArray children;
    // Zero is allowed, so groups without children occur.
    const int count = rng.between(0, 3);
    for (int i = 0; i < count; ++i)
      children.push_back(queryNode(rng, depth + 1));
    return Json(
        JsonObject{{"kind", rng.chance(60) ? "all" : "any"}, {"children", Json(std::move(children))}});
  }
  if (roll < 65) {
    return Json(JsonObject{
        {"kind", "text"}, {"text", words(rng, 1, 3)}, {"mode", rng.chance(70) ? "literal" : "expanded"}});
  }
  static constexpr std::array<std::string_view, 7> kOperators = {"eq",      "in",       "before", "after",
                                                                 "between", "contains", "is_null"};
  const std::string_view op = pick(rng, kOperators);
  Json value;
  // The value's shape follows the operator: a list for "in", a pair of dates for "between", one
  // date for "before" and "after", a number or word for "eq", a word for "contains". For "is_null"
  // it stays null.
  if (op == "in")
    value = Json::array({"todo", "in_progress"});
  else if (op == "between")
    value = Json::array({Json(rng.date()), Json(rng.date())});
  else if (op == "before" || op == "after")
    value = Json(rng.date());
  else if (op == "eq")
    value = rng.chance(50) ? Json(rng.between(1, 3)) : Json("high");
  else if (op == "contains")
    value = Json(std::string(pick(rng, kWords)));
  static constexpr std::array<std::string_view, 5> kFields = {"status", "priority", "due", "tags", "project"};
  return Json(
      JsonObject{{"kind", "filter"}, {"field", pick(rng, kFields)}, {"operator", op}, {"value", value}});
}

Json savedViewData(Rng& rng) {
  JsonArray sort;
  if (rng.chance(70)) {
    sort.push_back(Json(JsonObject{{"field", "due"}, {"direction", "asc"}}));
    // A second sort key is drawn only after the first exists, so "updatedAt" does not appear
    // alone.
    if (rng.chance(40)) sort.push_back(Json(JsonObject{{"field", "updatedAt"}, {"direction", "desc"}}));
  }
  JsonObject data;
  data.set("name", words(rng, 1, 3));
  data.set("query", queryNode(rng, 0));
  data.set("sort", Json(std::move(sort)));
  data.set("columns", rng.chance(50) ? Json::array({"title", "status", "due"}) : Json::array({"title"}));
  return Json(std::move(data));
}

// Both entries are decided separately but keep this order, so the list may hold none, one or two.
Json placeholders(Rng& rng) {
  JsonArray out;
  if (rng.chance(60)) out.push_back(Json(JsonObject{{"key", "{{date}}"}, {"kind", "date"}}));
  if (rng.chance(40)) out.push_back(Json(JsonObject{{"key", "{{title}}"}, {"kind", "text"}}));
  return Json(std::move(out));
}

}  // namespace

// One step of SplitMix64: the state moves by a fixed odd constant and the output is a scrambled
// copy of it. The unsigned arithmetic wraps by definition, so the sequence is the same on every
// platform. Changing a constant or shift would change all generated data.
std::uint64_t Rng::next() noexcept {
  state_ += 0x9e3779b97f4a7c15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The result lies in 0 to bound - 1. The bound must not be zero. The modulo favours small values
// slightly, which does not matter at the bounds used here.
std::uint64_t Rng::below(std::uint64_t bound) noexcept { return next() % bound; }

// Both ends are included: between(7, 18) computes 7 + below(12), so 7 to 18. It needs low <= high.
// Equal limits return low but still use up a draw.
int Rng::between(int low, int high) noexcept {
  return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low) + 1));
}

// 0 gives false and 100 gives true whatever is drawn. One draw is used in either case.
bool Rng::chance(int percent) noexcept { return static_cast<int>(below(100)) < percent; }

std::string Rng::uuid() {
  std::uint64_t hi = next();
  std::uint64_t lo = next();
  // Sets the first digit of the third group, which is bits 12 to 15 of the high word, to 4.
  hi = (hi & ~0xf000ull) | 0x4000ull;                         // version 4
  // Forces the top two bits to 10, so the first digit of the fourth group is 8, 9, a or b.
  lo = (lo & 0x3fffffffffffffffull) | 0x8000000000000000ull;  // RFC 4122 variant
  // Starts as 36 hyphens. Writing 32 digits around positions 8, 13, 18 and 23 leaves the four
  // separators in place.
  std::string out(36, '-');
  int position = 0;
  auto put = [&](std::uint64_t word) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      // position is shared by both calls of put, so the second word goes on where the first
      // stopped: 16 digits and 2 hyphens end at 18, which is skipped before the next digit.
      if (position == 8 || position == 13 || position == 18 || position == 23) ++position;
      out[static_cast<std::size_t>(position++)] = kHex[(word >> shift) & 0xf];
    }
  };
  put(hi);
  put(lo);
  return out;
}

// Four 64-bit words make 64 hex digits, the length of a SHA-256 value. It stands in for hashes
// whose content is not generated.
std::string Rng::digest() {
  std::string out;
  out.reserve(64);
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t word = next();
    for (int shift = 60; shift >= 0; shift -= 4)
      out += kHex[(word >> shift) & 0xf];
  }
  return out;
}

// Covers 2025 and 2026, 2 * 365 = 730 days, to the millisecond.
std::string Rng::instant() {
  return formatInstant(kDay2025 * kMillisPerDay + static_cast<std::int64_t>(below(730ull * 86400000ull)));
}

// Covers three years of 365 days, from 2025-01-01 to 2027-12-31.
std::string Rng::date() { return formatDate(kDay2025 + static_cast<std::int64_t>(below(3 * 365))); }

// The qualified name is needed: a plain sentence() would find this member function first.
std::string Rng::sentence() { return testkit::sentence(*this); }

// transaction and materializedCopy choose from this list by index, so changing its order or length
// changes what they produce. A kind added here also needs a branch in aggregate(), which throws
// for names it does not know.
const std::vector<std::string_view>& aggregateKinds() {
  static const std::vector<std::string_view> kinds = {
      "document",           "person",        "project",       "topic",    "term",
      "workspace_settings", "link_redirect", "document_type", "template", "saved_view"};
  return kinds;
}

// Returns the bare data without id or timestamps. deltaPayload takes its blocks from here.
Json documentData(int blockCount, std::uint64_t seed) {
  Rng rng(mixSeed(seed, Stream::Document));
  const Neighbours neighbours(seed);
  return buildDocumentData(rng, neighbours, blockCount, "note", Json());
}

Json documentState(int blockCount, std::uint64_t seed) {
  Rng rng(mixSeed(seed, Stream::Document));
  const Neighbours neighbours(seed);
  static constexpr std::array<std::string_view, 3> kTypes = {"note", "knowledge", "decision"};
  const std::string_view type = pick(rng, kTypes);
  Json data = buildDocumentData(rng, neighbours, blockCount, type, Json());
  return envelope(rng, "document", std::move(data));
}

Json meetingNoteState(int blockCount, std::uint64_t seed) {
  // The offset keeps a meeting note from sharing its start with documentState of the same seed.
  // The meeting facts are drawn before the blocks.
  Rng rng(mixSeed(seed, Stream::Document) + 1);
  const Neighbours neighbours(seed);
  Json facts = meeting(rng, neighbours);
  Json data = buildDocumentData(rng, neighbours, blockCount, "meeting", std::move(facts));
  return envelope(rng, "document", std::move(data));
}

Json aggregate(std::string_view kind, std::uint64_t seed) {
  if (kind == "document") {
    // The lowest bit of the seed decides: seed 3 gives a meeting note, seed 4 an ordinary
    // document, both with 40 blocks.
    return (seed & 1) != 0 ? meetingNoteState(40, seed) : documentState(40, seed);
  }
  // FNV-1a of the kind: a stable stream per kind on every platform.
  std::uint64_t kindHash = 0xcbf29ce484222325ull;
  // The cast to unsigned char matters where char is signed: a byte above 127 would otherwise be
  // sign-extended and alter the upper bits of the hash.
  for (char c : kind)
    kindHash = (kindHash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  Rng rng(mixSeed(seed, Stream::Aggregate) ^ kindHash);
  const Neighbours neighbours(seed);
  Json data;
  if (kind == "person") {
    data = personData(rng);
  } else if (kind == "project") {
    data = collectionData(rng, false, {});
  } else if (kind == "topic") {
    // The own id is drawn first so the parent can never equal it.
    Json state = envelope(rng, "topic", emptyObject());
    JsonObject& object = state.mutableObject();
    // Replaces the empty data given to envelope. For topics the dates are therefore drawn before
    // the data, the reverse of the other kinds.
    object.set("data", collectionData(rng, true, object.get("id").asString()));
    return state;
  } else if (kind == "term") {
    data = termData(rng, neighbours);
  } else if (kind == "workspace_settings") {
    JsonObject settings;
    settings.set("name", "Arbeit " + words(rng, 1, 2));
    settings.set("timeZone", pick(rng, kTimeZones));
    settings.set("locale", rng.chance(70) ? "de-DE" : "en-US");
    settings.set("selfPersonId", rng.chance(60) ? Json(neighbours.people[0]) : Json());
    settings.set("taskInboxDocumentId", neighbours.documents[1]);
    JsonObject templates;
    // Templates that are not chosen have no key at all, so the object may be empty.
    if (rng.chance(50)) templates.set("meeting", rng.uuid());
    if (rng.chance(30)) templates.set("note", rng.uuid());
    settings.set("defaultTemplateIds", Json(std::move(templates)));
    data = Json(std::move(settings));
  } else if (kind == "link_redirect") {
    static constexpr std::array<std::string_view, 3> kReasons = {"merge_blocks", "merge_entities",
                                                                 "identity_migration"};
    data = Json(JsonObject{{"fromId", rng.uuid()}, {"toId", rng.uuid()}, {"reason", pick(rng, kReasons)}});
  } else if (kind == "document_type") {
    static constexpr std::array<std::string_view, 4> kBases = {"note", "knowledge", "meeting", "decision"};
    JsonObject type;
    type.set("key", "custom-" + std::to_string(rng.below(1000)));
    type.set("name", words(rng, 1, 2));
    type.set("iconId", "doc");
    type.set("colorToken", rng.chance(50) ? Json("teal") : Json());
    type.set("baseType", pick(rng, kBases));
    type.set("templateId", uuidOrNull(rng, 50));
    data = Json(std::move(type));
  } else if (kind == "template") {
    JsonObject tpl;
    tpl.set("name", "Vorlage " + words(rng, 1, 2));
    tpl.set("baseType", rng.chance(50) ? "meeting" : "note");
    // A template carries complete document data of 3 to 12 blocks, built by the same code as real
    // documents.
    tpl.set("blueprint", buildDocumentData(rng, neighbours, rng.between(3, 12), "note", Json()));
    tpl.set("placeholders", placeholders(rng));
    data = Json(std::move(tpl));
  } else if (kind == "saved_view") {
    data = savedViewData(rng);
  } else {
    throw ArgumentError("Unknown aggregate kind: " + std::string(kind));
  }
  return envelope(rng, kind, std::move(data));
}

Json snapshotPayload(const Json& state) { return Json(JsonObject{{"kind", "snapshot"}, {"state", state}}); }

Json deltaPayload(std::uint64_t seed) {
  Rng rng(mixSeed(seed, Stream::Record) + 7);
  // The blocks come from the Document stream of the same seed, while the remaining members use
  // this function's own generator.
  Json data = documentData(rng.between(2, 8), seed);
  JsonObject payload;
  payload.set("kind", "document_delta");
  // A random digest, so there is no generated revision this delta could be applied to.
  payload.set("baseRevisionHash", rng.digest());
  JsonObject header;
  header.set("updatedAt", rng.instant());
  if (rng.chance(20)) header.set("deletedAt", rng.instant());
  payload.set("headerSet", Json(std::move(header)));
  payload.set("dataSet", Json(JsonObject{{"title", words(rng, 2, 4)}}));
  payload.set("dataUnset", rng.chance(30) ? Json::array({"parentDocumentId"}) : emptyArray());
  payload.set("upsertBlocks", data["blocksById"]);
  payload.set("deleteBlockIds", Json::array({Json(rng.uuid())}));
  // The root ids and the upserted blocks come from the same data, so the listed roots are among
  // the upserted blocks.
  if (rng.chance(50)) payload.set("rootBlockIds", data["rootBlockIds"]);
  return Json(std::move(payload));
}

namespace {

Json author(Rng& rng) {
  if (rng.chance(85)) return Json(JsonObject{{"kind", "replica"}, {"replicaId", rng.uuid()}});
  return Json(JsonObject{{"kind", "algorithm"}, {"algorithmId", "history-thinning"}});
}

// Shared by revision and transaction. A parentCount of 0 gives a revision without parents. The
// parents are random digests, not hashes of generated revisions.
Json revisionWith(Rng& rng, const Json& objectId, const Json& authoredAt, Json payload, int parentCount) {
  std::vector<std::string> parents;
  for (int i = 0; i < parentCount; ++i)
    parents.push_back(rng.digest());
  // Sorting gives the parents one fixed order, so the revision hash does not depend on the order
  // in which they were drawn.
  std::sort(parents.begin(), parents.end());
  JsonArray parentList(parents.begin(), parents.end());
  JsonObject out;
  out.reserve(9);
  out.set("formatVersion", 1);
  out.set("objectId", objectId);
  out.set("parents", Json(std::move(parentList)));
  out.set("author", author(rng));
  out.set("authoredAt", authoredAt);
  out.set("requiredFeatures", emptyArray());
  // A snapshot carries its state, so its hash can be the real one; a delta's
  // state depends on a base revision that is not generated.
  const bool snapshot = payload["kind"].asString() == "snapshot";
  // Reads the state out of the payload, so it must come before the payload is moved on the next
  // line.
  out.set("stateHash", snapshot ? canonical::jsonHash(payload["state"]) : rng.digest());
  out.set("payload", std::move(payload));
  // Taken from a copy once the other members are set. A member added or changed after this line
  // would no longer match the hash.
  std::string hash = canonical::envelopeHash(Json(out), "revisionHash");
  out.set("revisionHash", std::move(hash));
  return Json(std::move(out));
}

}  // namespace

// Object id and timestamp are copied from the state, so the state has to be a full aggregate, not
// bare document data.
Json revision(const Json& state, std::uint64_t seed, int parentCount) {
  Rng rng(mixSeed(seed, Stream::Record) + 1);
  return revisionWith(rng, state["id"], state["updatedAt"], snapshotPayload(state), parentCount);
}

Json transaction(std::uint64_t seed, int revisionCount) {
  Rng rng(mixSeed(seed, Stream::Record) + 2);
  const auto& kinds = aggregateKinds();
  JsonArray revisions;
  for (int i = 0; i < revisionCount; ++i) {
    // Gives the revisions separate seeds: seed 2 uses 62, 63, 64 and so on. Up to 31 revisions,
    // the ranges of neighbouring seeds do not overlap.
    const std::uint64_t childSeed = seed * 31 + static_cast<std::uint64_t>(i);
    // Each third revision is a delta: with 5 revisions that is index 2, with 6 also index 5. It
    // has one parent, since a delta builds on a base.
    if (i % 3 == 2) {
      // A delta revision of a document edited in place.
      revisions.push_back(
          revisionWith(rng, Json(rng.uuid()), Json(rng.instant()), deltaPayload(childSeed), 1));
    } else {
      const Json state = aggregate(kinds[rng.below(kinds.size())], childSeed);
      // 30 percent of the snapshots start a history without parents; the others have one or two.
      revisions.push_back(revisionWith(rng, state["id"], state["updatedAt"], snapshotPayload(state),
                                       rng.chance(30) ? 0 : rng.between(1, 2)));
    }
  }
  JsonObject out;
  out.reserve(8);
  out.set("formatId", "vardle/transaction");
  out.set("formatVersion", 1);
  // Uses the transaction's own seed, not childSeed, so the vault id matches vaultManifest(seed).
  out.set("vaultId", Neighbours(seed).vaultId);
  out.set("transactionId", rng.uuid());
  out.set("requiredFeatures", emptyArray());
  out.set("revisions", Json(std::move(revisions)));
  out.set("operation", Json(JsonObject{{"kind", "edit_document"},
                                       {"affectedBlockIds", emptyArray()},
                                       {"sourceDocumentId", Json()},
                                       {"targetDocumentId", Json()}}));
  // Must follow all other members, for the same reason as the revision hash, and covers the
  // finished revisions with their own hashes.
  std::string hash = canonical::envelopeHash(Json(out), "transactionHash");
  out.set("transactionHash", std::move(hash));
  return Json(std::move(out));
}

Json materializedCopy(std::uint64_t seed) {
  Rng rng(mixSeed(seed, Stream::Record) + 3);
  const auto& kinds = aggregateKinds();
  // Built from the unmodified seed, so the state equals what aggregate() returns for the same kind
  // and seed.
  const Json state = aggregate(kinds[rng.below(kinds.size())], seed);
  const bool conflicted = rng.chance(20);
  JsonArray heads{Json(rng.digest())};
  // A conflicted copy has two heads and a clean one has a single head, so the status below agrees
  // with the number of heads.
  if (conflicted) heads.push_back(Json(rng.digest()));
  JsonObject out;
  out.reserve(9);
  out.set("formatId", "vardle/materialized");
  out.set("formatVersion", 1);
  out.set("vaultId", Neighbours(seed).vaultId);
  out.set("objectId", state["id"]);
  // Copied, not moved, because the first head is read again as the displayed revision.
  out.set("headRevisionHashes", Json(heads));
  out.set("status", conflicted ? "conflicted" : "clean");
  out.set("displayRevisionHash", heads[0]);
  // The real hash of the state stored next to it, unlike the head hashes, which are random.
  out.set("stateHash", canonical::jsonHash(state));
  out.set("state", state);
  return Json(std::move(out));
}

Json vaultManifest(std::uint64_t seed) {
  Rng rng(mixSeed(seed, Stream::Record) + 4);
  JsonObject out;
  out.reserve(8);
  out.set("formatId", "vardle/vault");
  out.set("formatVersion", 1);
  out.set("vaultId", Neighbours(seed).vaultId);
  out.set("createdAt", rng.instant());
  out.set("requiredFeatures", rng.chance(50) ? Json::array({"history-thinning-v1"}) : emptyArray());
  // The genesis and settings ids are drawn at random and do not match the output of transaction()
  // or aggregate() for the same seed.
  out.set("genesisTransactionId", rng.uuid());
  out.set("genesisTransactionHash", rng.digest());
  out.set("settingsObjectId", rng.uuid());
  return Json(std::move(out));
}

Json packIndex(std::uint64_t seed, int entryCount) {
  Rng rng(mixSeed(seed, Stream::Record) + 5);
  JsonArray entries;
  for (int i = 0; i < entryCount; ++i) {
    std::string id = rng.uuid();
    JsonObject entry;
    entry.set("transactionId", id);
    entry.set("transactionHash", rng.digest());
    // The path repeats the transaction id of the entry, so the two can be checked against each
    // other.
    entry.set("path", id + ".json");
    entry.set("uncompressedBytes", static_cast<std::int64_t>(rng.below(2'000'000)));
    entries.push_back(Json(std::move(entry)));
  }
  JsonObject out;
  out.set("formatId", "vardle/revision-pack");
  out.set("formatVersion", 1);
  out.set("vaultId", Neighbours(seed).vaultId);
  out.set("entries", Json(std::move(entries)));
  return Json(std::move(out));
}

}  // namespace vardle::testkit
