#pragma once

// Fresh random identifiers for vaults, replicas, objects, blocks,
// transactions, operations and records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vardle::ids {

// A new version-4 UUID in lower case ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx")
// from the operating system's cryptographically secure random source.
std::string newVaultId();

// Fills `out` with `count` bytes from the same cryptographically secure
// source (each uniform over 0 to 255). StateError "Secure random source
// unavailable" when the system refuses.
void secureRandomBytes(std::uint8_t* out, std::size_t count);

// The UUID text of 16 bytes after stamping the version nibble (high nibble of
// byte 6) and the RFC 9562 variant (top bits 10 of byte 8).
std::string uuidFromBytes(std::array<std::uint8_t, 16> bytes, std::uint8_t version);

// The one check of the identifier forms that name files and folders: a UUID
// in lower case, 8-4-4-4-12 hex digits with hyphens (any version), and a
// SHA-256 digest as 64 lower-case hex digits. Everything that composes a path
// from an id or a hash read from outside checks it here first.
bool isLowerUuid(std::string_view text) noexcept;
bool isLowerHexDigest(std::string_view text) noexcept;

}  // namespace vardle::ids
