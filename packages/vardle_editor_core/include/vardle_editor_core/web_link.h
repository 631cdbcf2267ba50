#pragma once

// The normal form of a web address a user typed or pasted, as links and web
// cards store it.
//
// Accepted are http, https and mailto addresses: the text trimmed, 1 to 2000
// UTF-16 units, without white space or control characters. A text without a
// scheme gets "https://" in front; a text whose "scheme" is really a host
// and port ("localhost:8080/x") too; any other scheme is refused. A web
// address needs a host that contains a dot or is "localhost"; a mailto
// address needs an "@". The result is the trimmed (perhaps prefixed) text
// itself, never re-encoded. Pure; never fails; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vardle::web_link {

// The address to store, or nullopt when the text is no acceptable address.
// `text` is UTF-8.
std::optional<std::string> normalizeWebLink(std::string_view text);

}  // namespace vardle::web_link
