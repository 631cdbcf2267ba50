/*
 * Builds, reads and pastes the JSON text form of a copied or cut group of blocks. The build
 * function wraps a block table and its root ids in a fixed header, and the parse function accepts
 * only text whose header, block schema and tree shape all hold, giving a null value otherwise.
 * Materializing then turns a fragment into blocks ready to insert. It first decides whether the
 * old ids can stay, then maps each block id, and last rewrites the blocks through that map. It
 * relies on the closed tree that parsing checks, since child and root ids are looked up without a
 * fallback.
 */
#include "vardle_domain/clipboard_fragment.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"

namespace vardle::clipboard_fragment {
namespace {

constexpr std::string_view kFormatId = "vardle/clipboard";

// A value of another kind simply gives false, so callers need no kind test first.
bool isText(const Json& value, std::string_view text) { return value.isString() && value.asString() == text; }

// A UTF-16 code unit takes one to three UTF-8 bytes, so most texts are
// decided by their byte count alone and only a few need counting.
bool withinLengthLimit(std::string_view text) {
  // A text has at most as many units as bytes. "€" is three bytes and one unit, while a four-byte
  // character makes two units.
  if (text.size() <= kMaxTextUnits) return true;
  if (text.size() > 3 * kMaxTextUnits) return false;
  return utf16::length(text) <= kMaxTextUnits;
}

// Every id reached from the roots is an object of `blocks`, none is reached
// twice and none lies deeper than kMaxLevel; returns the number reached, or
// nullopt when the tree breaks a rule.
std::optional<std::size_t> reachableBlocks(const JsonArray& roots, const JsonObject& blocks) {
  // Shared by all the roots, so a root that is also a child is caught: with roots a and b, and b
  // listed under a, b is reached twice and the result is nullopt. The same test ends cycles.
  std::unordered_set<std::string> visited;
  std::vector<std::pair<const Json*, std::size_t>> stack;
  for (const Json& root : roots) {
    stack.emplace_back(&root, 0);
    while (!stack.empty()) {
      const auto [id, level] = stack.back();
      stack.pop_back();
      if (!id->isString() || level > kMaxLevel) return std::nullopt;
      if (!visited.insert(id->asString()).second) return std::nullopt;
      const Json* block = blocks.find(id->asString());
      if (block == nullptr || !block->isObject()) return std::nullopt;
      const JsonArray& children = (*block)["children"].asArray();
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.emplace_back(&*it, level + 1);
    }
  }
  return visited.size();
}

// Fails in two ways: a null result for a wrong header or tree, an exception from the reader or the
// schema check. The caller turns both into null.
Json parseChecked(std::string_view text) {
  json_reader::ReaderOptions options;
  // The caller has already bounded the length in UTF-16 units, so the byte limit is just the size
  // of this text.
  options.maxBytes = text.size();
  options.requireObject = true;
  Json fragment = json_reader::parse(text, options);

  if (!isText(fragment["formatId"], kFormatId)) return Json();
  const Json& version = fragment["formatVersion"];
  if (!version.isInt() || version.asInt() != 1) return Json();
  if (!fragment["vaultId"].isString() || !fragment["sourceDocumentId"].isString()) return Json();
  const Json& mode = fragment["mode"];
  if (!isText(mode, "copy") && !isText(mode, "cut")) return Json();
  const Json& roots = fragment["rootBlockIds"];
  const Json& blocks = fragment["blocksById"];
  if (!roots.isArray() || !blocks.isObject() || blocks.size() > kMaxBlocks) return Json();

  // Must come before the tree walk, which reads each block's children as an array without looking
  // at its kind.
  contract_schema::validateContract("blockMap", blocks);

  const auto reached = reachableBlocks(roots.asArray(), blocks.asObject());
  // Equal counts mean no block is left outside the tree. With root a, its child b and a stray c in
  // the table, two of three are reached and the fragment is refused.
  if (!reached || *reached != blocks.size()) return Json();
  return fragment;
}

}  // namespace

Json buildClipboardFragment(Json blocksById, bool cut, Json rootBlockIds, std::string_view sourceDocumentId,
                            std::string_view vaultId) {
  return Json::object({{"formatId", kFormatId},
                       {"formatVersion", 1},
                       {"vaultId", vaultId},
                       {"sourceDocumentId", sourceDocumentId},
                       {"mode", cut ? "cut" : "copy"},
                       {"rootBlockIds", std::move(rootBlockIds)},
                       {"blocksById", std::move(blocksById)}});
}

Json parseClipboardFragment(std::optional<std::string_view> text) {
  if (!text || !withinLengthLimit(*text)) return Json();
  try {
    return parseChecked(*text);
  } catch (const FormatError&) {
    return Json();
  } catch (const TypeError&) {
    return Json();
  }
}

MaterializedFragment materializeClipboardFragment(const Json& fragment,
                                                  const std::function<bool(std::string_view)>& idInUse,
                                                  std::string_view currentVaultId,
                                                  const std::function<std::string()>& newId) {
  const std::function<std::string()> drawId = newId ? newId : [] { return ids::newVaultId(); };
  const JsonObject& blocks = fragment["blocksById"].asObject();
  const bool sameVault = isText(fragment["vaultId"], currentVaultId);

  // Old ids survive only a cut pasted into its own vault, and only if all of them are free. One id
  // in use gives every block a new id.
  bool keep = sameVault && isText(fragment["mode"], "cut");
  if (keep) {
    for (const auto& member : blocks) {
      if (idInUse(member.first)) {
        keep = false;
        break;
      }
    }
  }

  std::unordered_map<std::string, std::string> mapped;
  mapped.reserve(blocks.size());
  // The map is complete before any block is rewritten, because a block may name a child that comes
  // later in the table.
  for (const auto& member : blocks)
    mapped.emplace(member.first, keep ? member.first : drawId());
  // A target inside the fragment follows its block to the new id; one outside it keeps pointing
  // where it did.
  auto mapTarget = [&](const Json& id) -> Json {
    if (!id.isString()) return id;
    const auto found = mapped.find(id.asString());
    return found == mapped.end() ? id : Json(found->second);
  };

  JsonObject result;
  result.reserve(blocks.size());
  for (const auto& [oldId, original] : blocks) {
    const std::string& id = mapped.at(oldId);
    Json block = original;
    JsonObject& fields = block.mutableObject();
    fields.set("id", id);
    // Throws std::out_of_range for a child that is not in the fragment.
    for (Json& child : fields.findMutable("children")->mutableArray())
      child = Json(mapped.at(child.asString()));

    for (Json& run : fields.findMutable("runs")->mutableArray()) {
      if (!isText(run["kind"], "reference")) continue;
      if (sameVault) {
        JsonObject& runFields = run.mutableObject();
        if (!keep) runFields.set("id", drawId());
        runFields.set("targetId", mapTarget(runFields.get("targetId")));
      } else {
        // The target lives in another vault; keep only what the reader saw.
        const Json& label = run["label"];
        // The right side is evaluated before the assignment, so `label`, which refers into the old
        // run, can still be read here.
        run = Json::object({{"kind", "text"},
                            {"text", label.isNull() ? run["fallbackLabel"] : label},
                            {"marks", run["marks"]}});
      }
    }

    const Json& type = fields.get("type");
    Json& attrs = *fields.findMutable("attrs");
    if (isText(type, "reference_embed")) {
      if (sameVault) {
        if (attrs.find("targetId") != nullptr) {
          attrs.mutableObject().set("targetId", mapTarget(attrs["targetId"]));
        }
      } else {
        // The fallback is read into a text run before `attrs`, which holds it, is replaced below.
        const Json& fallback = attrs["fallbackLabel"];
        Json text = Json::object({{"kind", "text"},
                                  {"text", fallback.isString() ? fallback : Json("")},
                                  {"marks", Json::object()}});
        fields.set("type", "paragraph");
        fields.set("attrs", Json::object());
        fields.set("runs", Json::array({std::move(text)}));
      }
    } else if (isText(type, "web_card") && !sameVault) {
      JsonObject& attrFields = attrs.mutableObject();
      attrFields.set("snapshots", Json::array());
      attrFields.set("current", nullptr);
    }

    if (!keep) {
      // Looked up again because the embed case above may have replaced the attributes.
      Json* attrsNow = fields.findMutable("attrs");
      Json* task = attrsNow->isObject() ? attrsNow->mutableObject().findMutable("task") : nullptr;
      Json* reminders =
          task != nullptr && task->isObject() ? task->mutableObject().findMutable("reminders") : nullptr;
      if (reminders != nullptr && reminders->isArray()) {
        for (Json& reminder : reminders->mutableArray()) {
          if (reminder.isObject()) reminder.mutableObject().set("id", drawId());
        }
      }
    }
    result.insertNew(std::string(id), std::move(block));
  }

  JsonArray roots;
  for (const Json& root : fragment["rootBlockIds"].asArray())
    roots.emplace_back(mapped.at(root.asString()));
  return {Json(std::move(result)), keep, Json(std::move(roots))};
}

}  // namespace vardle::clipboard_fragment
