#pragma once

// Fresh random identifiers for vaults, replicas, objects, blocks,
// transactions, operations and records.

#include <array>
#include <cstdint>
#include <string>

namespace vardle::ids {

// A new version-4 UUID in lower case ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx")
// from the operating system's cryptographically secure random source.
std::string newVaultId();

// The UUID text of 16 bytes after stamping the version nibble (high nibble of
// byte 6) and the RFC 9562 variant (top bits 10 of byte 8).
std::string uuidFromBytes(std::array<std::uint8_t, 16> bytes, std::uint8_t version);

}  // namespace vardle::ids
