/*
 * Turns the interface preferences into JSON and back, and keeps them in a file. Reading is
 * forgiving field by field: each value passes through a small helper that falls back to a default
 * or a bounded value, so one damaged entry does not cost the user the others. Writing uses the
 * same name tables as reading, which keeps both directions in step. `load` parses the file and
 * hands it to `fromJson`, `save` replaces the file with the output of `toJson`, and `hashValue`
 * mixes the fields into one number.
 */
#include "desktop_device/app_preferences.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string_view>

#include "device_files.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;
using vardle::JsonObject;

namespace {

// Each enumeration is stored by the names of its values, in declaration order.
constexpr std::array<std::string_view, 3> kThemeModes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kLanguages = {"system", "de", "en"};
constexpr std::array<std::string_view, 4> kDocumentSorts = {"standard", "updated", "title", "type"};
constexpr std::array<std::string_view, 3> kCollectionSorts = {"structure", "name", "activity"};
constexpr std::array<std::string_view, 5> kDateStyles = {"automatic", "dotted", "text", "us", "iso"};
// Reading accepts only these exact values, so a scale missing here falls back to the default on
// the next load.
constexpr std::array<double, 4> kScales = {0.9, 1.0, 1.15, 1.3};
constexpr std::array<std::int64_t, 6> kRetentionDays = {0, 7, 14, 30, 90, 365};

// Written on every save. Reading refuses no version and only tells version 1 apart, for
// `documentStructure`.
constexpr int kFormatVersion = 2;

// The position of the matching name becomes the enumeration value, so a table in another order
// than its enumeration would silently swap settings. Matching is case-sensitive: "dark" gives the
// value at index 2, while "Dark", an unknown name or a non-string gives the fallback.
template <typename Enum, std::size_t N>
Enum byName(const Json& value, const std::array<std::string_view, N>& names, Enum fallback) {
  if (!value.isString()) return fallback;
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == value.asString()) return static_cast<Enum>(i);
  return fallback;
}

// The value indexes the table unchecked, so a value added to an enumeration needs its name in the
// table as well.
template <typename Enum, std::size_t N>
Json nameOf(Enum value, const std::array<std::string_view, N>& names) {
  return Json(names[static_cast<std::size_t>(value)]);
}

// For settings that are off unless stored as true: the number 1 or the text "true" leaves them
// off.
bool exactlyTrue(const Json& value) { return value.isBool() && value.asBool(); }
// For settings that are on unless stored as false: a value of any other type leaves them on.
bool notExactlyFalse(const Json& value) { return !(value.isBool() && !value.asBool()); }

// Compares without tolerance and does not round to the nearest step: 1.15 is kept, 1.1 gives the
// fallback.
double scale(const Json& value, double fallback) {
  if (!value.isNumber()) return fallback;
  const double number = value.asNumber();
  return std::find(kScales.begin(), kScales.end(), number) != kScales.end() ? number : fallback;
}

// Out-of-range numbers are pulled to the nearer bound instead of being dropped: with 200 to 460, a
// stored 150 becomes 200 and 900 becomes 460. The finite check comes first because a NaN would
// pass through the clamp unchanged.
double width(const Json& value, double fallback, double low, double high) {
  if (!value.isNumber() || !std::isfinite(value.asNumber())) return fallback;
  return std::clamp(value.asNumber(), low, high);
}

// Unlike a width, a number off the list is not moved to a neighbour: 30 stays 30, 31 gives the
// fallback.
std::int64_t retentionDays(const Json& value, std::int64_t fallback) {
  if (!value.isInt()) return fallback;
  const auto days = value.asInt();
  return std::find(kRetentionDays.begin(), kRetentionDays.end(), days) != kRetentionDays.end() ? days
                                                                                               : fallback;
}

StringListMap stringLists(const Json& value) {
  StringListMap lists;
  if (!value.isObject()) return lists;
  for (const auto& [key, entry] : value.asObject()) {
    if (!entry.isArray()) continue;
    // Creates the entry before looking at the items, so an empty array, or one without any text,
    // survives as an empty list. Items that are not text are skipped: ["a", 3, "b"] becomes a, b.
    auto& list = lists[key];
    for (const auto& item : entry.asArray())
      if (item.isString()) list.push_back(item.asString());
  }
  return lists;
}

// Works like `stringLists` one level deeper: a view that is not an object is dropped, and inside a
// view only the text values are kept.
TaskViewMap taskViews(const Json& value) {
  TaskViewMap views;
  if (!value.isObject()) return views;
  for (const auto& [key, entry] : value.asObject()) {
    if (!entry.isObject()) continue;
    auto& view = views[key];
    for (const auto& [name, text] : entry.asObject())
      if (text.isString()) view[name] = text.asString();
  }
  return views;
}

Json listsJson(const StringListMap& lists) {
  JsonObject object;
  for (const auto& [key, list] : lists) {
    vardle::JsonArray items;
    for (const auto& item : list)
      items.emplace_back(item);
    object.set(key, Json(std::move(items)));
  }
  return Json(std::move(object));
}

Json viewsJson(const TaskViewMap& views) {
  JsonObject object;
  for (const auto& [key, view] : views) {
    JsonObject entries;
    for (const auto& [name, text] : view)
      entries.set(name, Json(text));
    object.set(key, Json(std::move(entries)));
  }
  return Json(std::move(object));
}

// The result depends on the order of the calls, so equal values in different fields do not cancel
// out. The constant makes even a zero hash change a zero seed; overflow wraps, as the type is
// unsigned.
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

AppPreferences AppPreferences::fromJson(const Json& value) {
  if (!value.isObject()) return AppPreferences();
  // A default-constructed `Values` supplies the fallbacks, so defaults are set in one place for
  // new and for damaged preferences.
  const Values defaults;
  const auto& o = value.asObject();
  Values v;
  v.themeMode = byName(o.get("themeMode"), kThemeModes, defaults.themeMode);
  v.textScale = scale(o.get("textScale"), defaults.textScale);
  v.reduceMotion = exactlyTrue(o.get("reduceMotion"));
  v.language = byName(o.get("language"), kLanguages, defaults.language);
  v.editorScale = scale(o.get("editorScale"), defaults.editorScale);
  v.expandAliases = notExactlyFalse(o.get("expandAliases"));
  v.typingShortcuts = notExactlyFalse(o.get("typingShortcuts"));
  v.aliasesAsLinks = notExactlyFalse(o.get("aliasesAsLinks"));
  v.markTerms = notExactlyFalse(o.get("markTerms"));
  v.expandTermsOnExport = notExactlyFalse(o.get("expandTermsOnExport"));
  v.systemNotifications = notExactlyFalse(o.get("systemNotifications"));
  v.similaritySearch = notExactlyFalse(o.get("similaritySearch"));
  v.pageCaptures = exactlyTrue(o.get("pageCaptures"));
  v.listWidth = width(o.get("listWidth"), defaults.listWidth, 200.0, 460.0);
  v.inspectorWidth = width(o.get("inspectorWidth"), defaults.inspectorWidth, 240.0, 520.0);
  v.secondViewWidth = width(o.get("secondViewWidth"), defaults.secondViewWidth, 280.0, 640.0);
  v.navCollapsed = exactlyTrue(o.get("navCollapsed"));
  const Json& version = o.get("formatVersion");
  const bool firstVersion = version.isNumber() && version.asNumber() == 1.0;
  // A version 1 file turns this on whatever it stores. As saving writes version 2, the override
  // ends with the first save, and a false chosen after that is kept.
  v.documentStructure = firstVersion || notExactlyFalse(o.get("documentStructure"));
  v.structureByActivity = exactlyTrue(o.get("structureByActivity"));
  // Any text is taken as it stands, without checking that it names a week.
  if (const Json& week = o.get("reviewedWeek"); week.isString()) v.reviewedWeek = week.asString();
  v.documentSort = byName(o.get("documentSort"), kDocumentSorts, defaults.documentSort);
  v.collectionSort = byName(o.get("collectionSort"), kCollectionSorts, defaults.collectionSort);
  v.structureOpen = stringLists(o.get("structureOpen"));
  v.recentPlaces = stringLists(o.get("recentPlaces"));
  v.historyRetentionDays = retentionDays(o.get("historyRetentionDays"), defaults.historyRetentionDays);
  v.dateStyle = byName(o.get("dateStyle"), kDateStyles, defaults.dateStyle);
  v.taskViews = taskViews(o.get("taskViews"));
  return AppPreferences(std::move(v));
}

Json AppPreferences::toJson() const {
  const Values& v = values_;
  JsonObject o;
  o.set("formatVersion", Json(kFormatVersion));
  o.set("themeMode", nameOf(v.themeMode, kThemeModes));
  o.set("textScale", Json(v.textScale));
  o.set("reduceMotion", Json(v.reduceMotion));
  o.set("language", nameOf(v.language, kLanguages));
  o.set("editorScale", Json(v.editorScale));
  o.set("expandAliases", Json(v.expandAliases));
  o.set("typingShortcuts", Json(v.typingShortcuts));
  o.set("aliasesAsLinks", Json(v.aliasesAsLinks));
  o.set("markTerms", Json(v.markTerms));
  o.set("expandTermsOnExport", Json(v.expandTermsOnExport));
  o.set("systemNotifications", Json(v.systemNotifications));
  o.set("similaritySearch", Json(v.similaritySearch));
  o.set("pageCaptures", Json(v.pageCaptures));
  o.set("listWidth", Json(v.listWidth));
  o.set("inspectorWidth", Json(v.inspectorWidth));
  o.set("secondViewWidth", Json(v.secondViewWidth));
  o.set("navCollapsed", Json(v.navCollapsed));
  o.set("documentStructure", Json(v.documentStructure));
  o.set("structureByActivity", Json(v.structureByActivity));
  // The key is left out when there is no week, so reading the file back leaves the field empty
  // too.
  if (v.reviewedWeek) o.set("reviewedWeek", Json(*v.reviewedWeek));
  o.set("documentSort", nameOf(v.documentSort, kDocumentSorts));
  o.set("collectionSort", nameOf(v.collectionSort, kCollectionSorts));
  o.set("structureOpen", listsJson(v.structureOpen));
  o.set("recentPlaces", listsJson(v.recentPlaces));
  o.set("historyRetentionDays", Json(static_cast<long long>(v.historyRetentionDays)));
  o.set("dateStyle", nameOf(v.dateStyle, kDateStyles));
  o.set("taskViews", viewsJson(v.taskViews));
  return Json(std::move(o));
}

// A missing file and a malformed one take different paths: the first gives `debugInitial()`, the
// second plain defaults. The read stands outside the try block, so its failures reach the caller
// and are not mistaken for an empty profile.
AppPreferences AppPreferences::load(const std::string& file) {
  const auto text = files::readIfPresent(file);
  if (!text) return debugInitial();
  try {
    return fromJson(files::parseJson(*text));
  } catch (const vardle::FormatError&) {
    return AppPreferences();
  }
}

void AppPreferences::save(const std::string& file) const {
  files::writeReplacingInFolder(file, vardle::json_text::pretty(toJson()));
}

// The map fields `structureOpen`, `recentPlaces` and `taskViews` are left out, so preferences that
// differ only there share a hash and need a full comparison to be told apart.
std::size_t AppPreferences::hashValue() const {
  const Values& v = values_;
  std::size_t seed = 0;
  const auto add = [&](const auto& field) {
    combine(seed, std::hash<std::decay_t<decltype(field)>>{}(field));
  };
  add(v.themeMode), add(v.textScale), add(v.reduceMotion), add(v.language), add(v.editorScale);
  add(v.expandAliases), add(v.typingShortcuts), add(v.aliasesAsLinks), add(v.markTerms);
  add(v.expandTermsOnExport), add(v.systemNotifications), add(v.similaritySearch), add(v.pageCaptures);
  add(v.listWidth), add(v.inspectorWidth), add(v.secondViewWidth), add(v.navCollapsed);
  add(v.documentStructure), add(v.structureByActivity), add(v.reviewedWeek.value_or(std::string()));
  // Separates "no week" from an empty text, which `value_or` above hashes alike.
  add(v.reviewedWeek.has_value()), add(v.documentSort), add(v.collectionSort);
  add(v.historyRetentionDays), add(v.dateStyle);
  return seed;
}

}  // namespace qavro::device
