#pragma once

// Interface texts of this area. Every text shown to the user is written in
// German at its call site and passes through `uiText`, the one point where
// the translation lookup takes over.

#include <string>
#include <string_view>

namespace qavro::device {

// The interface language as stored in the preferences.
enum class AppLanguage { system, de, en };

// The language the interface is actually shown in (the system language
// resolved).
enum class InterfaceLanguage { german, english };

// The interface text for a German source text. Until the lookup is wired in
// this is the German text itself.
std::string uiText(std::string_view german);

}  // namespace qavro::device
