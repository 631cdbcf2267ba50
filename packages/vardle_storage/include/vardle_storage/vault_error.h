#pragma once

// The store's own failure type and the classification of any failure into a
// small, stable set of kinds. Screens and the command bus choose notices and
// log outcomes by kind rather than by message text; background services send
// the kind's name across process boundaries.

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"

namespace vardle {

// Declaration order is interface: code that lists all kinds uses it.
enum class VaultErrorKind {
  temporarilyUnavailable,
  accessDenied,
  diskFull,
  sourceMissing,
  unsupportedFormat,
  corruptSource,
  conflict,
  cancelled,
  migrationRequired,
  invalidInput,
  unknown,
};

inline constexpr std::array<VaultErrorKind, 11> kAllVaultErrorKinds = {
    VaultErrorKind::temporarilyUnavailable,
    VaultErrorKind::accessDenied,
    VaultErrorKind::diskFull,
    VaultErrorKind::sourceMissing,
    VaultErrorKind::unsupportedFormat,
    VaultErrorKind::corruptSource,
    VaultErrorKind::conflict,
    VaultErrorKind::cancelled,
    VaultErrorKind::migrationRequired,
    VaultErrorKind::invalidInput,
    VaultErrorKind::unknown,
};

// "diskFull" for VaultErrorKind::diskFull.
std::string_view vaultErrorKindName(VaultErrorKind kind) noexcept;

// The kind's text form, "VaultErrorKind.diskFull".
std::string vaultErrorKindText(VaultErrorKind kind);

// The kind with that name; `unknown` for any text that is not a kind's name.
VaultErrorKind vaultErrorKindFromName(std::string_view name) noexcept;

class VaultError : public Error {
 public:
  // `operationId` is the id of the user operation during which the failure
  // happened; none outside a user operation.
  explicit VaultError(VaultErrorKind kind, std::optional<std::string> operationId = std::nullopt);

  std::string_view typeName() const noexcept override { return "VaultError"; }
  VaultErrorKind kind() const noexcept { return kind_; }
  const std::optional<std::string>& operationId() const noexcept { return operationId_; }

  // "VaultError(<kind name>)"; the operation id is not part of it. what()
  // returns the same text.
  std::string toString() const { return what(); }

  // The one instance that cancellation checks throw: kind `cancelled`, no
  // operation id.
  static const VaultError& cancelled();

 private:
  VaultErrorKind kind_;
  std::optional<std::string> operationId_;
};

namespace vault_error {

// Turns a caught failure into a VaultError. A VaultError comes back unchanged
// (with its own operation id); every other failure becomes a new VaultError
// carrying `operationId`. Failures that are not the store's own (including a
// null pointer and thrown non-exceptions) are `unknown`. Throws nothing but an
// allocation failure.
VaultError classifyVaultError(const std::exception& failure,
                              std::optional<std::string> operationId = std::nullopt);
VaultError classifyVaultError(const std::exception_ptr& failure,
                              std::optional<std::string> operationId = std::nullopt);

// The kind of a file-system failure with the given errno.
VaultErrorKind kindForOsError(std::optional<int> errnoValue) noexcept;

// The kind of a format failure with the given message text.
VaultErrorKind kindForFormatMessage(std::string_view message) noexcept;

}  // namespace vault_error
}  // namespace vardle
