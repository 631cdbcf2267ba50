#pragma once

// The device-wide user preferences: one immutable value kept in
// `app-preferences.json` of the per-device folder.
//
// Reading is forgiving: each field that is missing, of the wrong type or out
// of range falls back to its own default (widths are clamped), so a damaged
// or older file never blocks the application. Unknown keys are dropped.
// The file is written with two-space indentation, `formatVersion` 2 first,
// then the fields in declaration order (`reviewedWeek` only when present).
// A file of format version 1 reads `documentStructure` as true.
//
// Equality compares every field, `similaritySearch` included, so changing
// any preference notifies the watchers of the preferences.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/ui_text.h"
#include "desktop_i18n/date_format.h"
#include "vardle_domain/json.h"

namespace qavro::device {

enum class ThemeMode { system, light, dark };
enum class DocumentSort { standard, updated, title, type };
enum class CollectionSort { structure, name, activity };
using DateStyle = i18n::DateStyle;

using StringListMap = std::map<std::string, std::vector<std::string>>;
using TaskViewMap = std::map<std::string, std::map<std::string, std::string>>;

class AppPreferences {
 public:
  // The fields with their defaults, in file order.
  struct Values {
    ThemeMode themeMode = ThemeMode::system;
    double textScale = 1.0;  // one of 0.9, 1.0, 1.15, 1.3
    bool reduceMotion = false;
    AppLanguage language = AppLanguage::system;
    double editorScale = 1.0;  // as textScale
    bool expandAliases = true;
    bool typingShortcuts = true;
    bool aliasesAsLinks = true;
    bool markTerms = true;
    bool expandTermsOnExport = true;
    bool systemNotifications = true;
    bool similaritySearch = true;
    bool pageCaptures = false;
    double listWidth = 274.0;        // 200 to 460
    double inspectorWidth = 292.0;   // 240 to 520
    double secondViewWidth = 360.0;  // 280 to 640
    bool navCollapsed = false;
    bool documentStructure = true;
    bool structureByActivity = false;
    std::optional<std::string> reviewedWeek;
    DocumentSort documentSort = DocumentSort::standard;
    CollectionSort collectionSort = CollectionSort::structure;
    StringListMap structureOpen;
    StringListMap recentPlaces;
    std::int64_t historyRetentionDays = 30;  // one of 0, 7, 14, 30, 90, 365
    DateStyle dateStyle = DateStyle::automatic;
    TaskViewMap taskViews;

    friend bool operator==(const Values&, const Values&) = default;
  };

  AppPreferences() = default;
  explicit AppPreferences(Values values) : values_(std::move(values)) {}

  // The defaults, used before loading and when no file exists.
  static AppPreferences debugInitial() { return AppPreferences(); }

  const Values& values() const { return values_; }

  // A copy with the fields that `edit` changes.
  template <typename Edit>
  AppPreferences copyWith(Edit&& edit) const {
    Values changed = values_;
    edit(changed);
    return AppPreferences(std::move(changed));
  }

  // Any decoded JSON value; anything but an object gives the defaults.
  static AppPreferences fromJson(const vardle::Json& value);
  vardle::Json toJson() const;

  // Missing file: the defaults. Malformed JSON: the defaults, the file left as
  // it is. A file that exists but cannot be read: FileSystemError.
  static AppPreferences load(const std::string& file);
  // Creates the folder, writes `<file>.tmp` and renames it onto `file`.
  void save(const std::string& file) const;

  friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
  std::size_t hashValue() const;

 private:
  Values values_;
};

}  // namespace qavro::device
