/*
 * Reduces arbitrary failures to a small set of error kinds and converts those kinds to and from
 * their names. Classification looks at the exception's type first, then at its errno value or its
 * message text. An exception_ptr is unpacked and goes through the same path, so both overloads
 * agree on a given std::exception.
 */
#include "vardle_storage/vault_error.h"

#include <cerrno>
#include <filesystem>

#include "vardle_storage/vault_messages.h"

namespace vardle {

std::string_view vaultErrorKindName(VaultErrorKind kind) noexcept {
  switch (kind) {
    case VaultErrorKind::temporarilyUnavailable:
      return "temporarilyUnavailable";
    case VaultErrorKind::accessDenied:
      return "accessDenied";
    case VaultErrorKind::diskFull:
      return "diskFull";
    case VaultErrorKind::sourceMissing:
      return "sourceMissing";
    case VaultErrorKind::unsupportedFormat:
      return "unsupportedFormat";
    case VaultErrorKind::corruptSource:
      return "corruptSource";
    case VaultErrorKind::conflict:
      return "conflict";
    case VaultErrorKind::cancelled:
      return "cancelled";
    case VaultErrorKind::migrationRequired:
      return "migrationRequired";
    case VaultErrorKind::invalidInput:
      return "invalidInput";
    case VaultErrorKind::unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

std::string vaultErrorKindText(VaultErrorKind kind) {
  return "VaultErrorKind." + std::string(vaultErrorKindName(kind));
}

// Searches by the bare name, so the result of vaultErrorKindName is accepted but the prefixed form
// from vaultErrorKindText yields unknown, as does any unrecognized name.
VaultErrorKind vaultErrorKindFromName(std::string_view name) noexcept {
  for (VaultErrorKind kind : kAllVaultErrorKinds) {
    if (vaultErrorKindName(kind) == name) return kind;
  }
  return VaultErrorKind::unknown;
}

VaultError::VaultError(VaultErrorKind kind, std::optional<std::string> operationId)
    : Error("VaultError(" + std::string(vaultErrorKindName(kind)) + ")"),
      kind_(kind),
      operationId_(std::move(operationId)) {}

// One shared instance, built on the first call and carrying no operation id.
const VaultError& VaultError::cancelled() {
  static const VaultError instance(VaultErrorKind::cancelled);
  return instance;
}

namespace vault_error {

VaultErrorKind kindForOsError(std::optional<int> errnoValue) noexcept {
  // A failure without an errno value is treated like an unlisted one, as temporary.
  if (!errnoValue) return VaultErrorKind::temporarilyUnavailable;
  switch (*errnoValue) {
    case ENOSPC:
    case EDQUOT:
      return VaultErrorKind::diskFull;
    case EPERM:
    case EACCES:
    case EIO:
    case EROFS:
      return VaultErrorKind::accessDenied;
    case ENOENT:
    case ENOTDIR:
      return VaultErrorKind::sourceMissing;
    default:
      return VaultErrorKind::temporarilyUnavailable;
  }
}

// The order of the tests decides: exact messages and specific prefixes come before the broad word
// search. A message that starts with an unsupported prefix and also contains a corruption word is
// therefore unsupportedFormat, not corruptSource.
VaultErrorKind kindForFormatMessage(std::string_view message) noexcept {
  using namespace vault_messages;
  if (message == kStaleRevision) return VaultErrorKind::conflict;
  if (message == kNewerAppRequired || message == kFeaturesUnsupported)
    return VaultErrorKind::migrationRequired;
  if (message.starts_with(kSpilledSnapshotPrefix) || message == kIncompleteVault ||
      message == kIncompleteOrInvalidFiles) {
    return VaultErrorKind::sourceMissing;
  }
  for (std::string_view prefix : kUnsupportedPrefixes) {
    if (message.starts_with(prefix)) return VaultErrorKind::unsupportedFormat;
  }
  for (std::string_view word : kCorruptionWords) {
    if (message.find(word) != std::string_view::npos) return VaultErrorKind::corruptSource;
  }
  return VaultErrorKind::invalidInput;
}

VaultError classifyVaultError(const std::exception& failure, std::optional<std::string> operationId) {
  // An already classified error keeps its kind and its own operation id; the id passed in is
  // ignored.
  if (const auto* vaultError = dynamic_cast<const VaultError*>(&failure)) return *vaultError;
  if (const auto* fileError = dynamic_cast<const FileSystemError*>(&failure)) {
    return VaultError(kindForOsError(fileError->osError()), std::move(operationId));
  }
  // The standard library's file-system failures carry their errno the same way.
  if (const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
    const std::error_code code = fileError->code();
    // Only these two categories are read as errno values. A code from another category could share
    // a number with an unrelated errno, so it is passed on as nullopt and becomes
    // temporarilyUnavailable.
    const bool isErrno =
        code && (code.category() == std::generic_category() || code.category() == std::system_category());
    return VaultError(kindForOsError(isErrno ? std::optional<int>(code.value()) : std::nullopt),
                      std::move(operationId));
  }
  if (const auto* formatError = dynamic_cast<const FormatError*>(&failure)) {
    return VaultError(kindForFormatMessage(formatError->what()), std::move(operationId));
  }
  return VaultError(VaultErrorKind::unknown, std::move(operationId));
}

VaultError classifyVaultError(const std::exception_ptr& failure, std::optional<std::string> operationId) {
  // Rethrowing a null exception_ptr is undefined behavior, so null is answered before the try.
  if (!failure) return VaultError(VaultErrorKind::unknown, std::move(operationId));
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return classifyVaultError(caught, std::move(operationId));
  } catch (...) {
    // Thrown values that do not derive from std::exception, such as an int, end here.
    return VaultError(VaultErrorKind::unknown, std::move(operationId));
  }
}

}  // namespace vault_error
}  // namespace vardle
