#pragma once

// The licence notices of the native libraries the program links, and the page
// that lists them.
//
// The notices file `assets/licenses/native.json` lies beside the executable;
// the build writes it from the libraries the executable really links (see
// apps/desktop/linux/licenses/). It is a JSON array; each element an object
// with `packages` (array of texts: the names the notice covers) and `text`
// (the licence text). Other keys are ignored.
//
// Registration is lazy: `registerNativeLicenses` only remembers the file; it
// is read when the licences are first asked for (the licence page opens).
// A file that cannot be read, is not JSON, or has elements or fields of the
// wrong type fails that load (TypeError "Licence notice <n> is malformed",
// FormatError for bad JSON, FileSystemError for a missing file); the failure
// reaches only the licence listing, never start-up.
//
// Threads: user-interface thread.

#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

namespace qavro::app {

struct NativeLicense {
  std::vector<std::string> packages;
  std::string text;
  friend bool operator==(const NativeLicense&, const NativeLicense&) = default;
};

// The notices of a file's text, in array order.
std::vector<NativeLicense> parseNativeLicenses(std::string_view json);

// `<executable folder>/assets/licenses/native.json`.
std::string defaultNativeLicensesFile();

// Remembers the notices file for `nativeLicenses` (the default file when
// none is given).
void registerNativeLicenses(std::string file = defaultNativeLicensesFile());
// Reads the registered file; throws the load's failure. Without a
// registration: StateError "No licence source is registered".
std::vector<NativeLicense> nativeLicenses();

// The licence page: each notice's package names as a heading and its text,
// in file order; a failed load shows one line saying so and logs the cause.
// Object names: "license-page", each heading "license-package-<n>" (n from
// 0), the failure line "license-failure".
QWidget* buildLicensePage(QWidget* parent = nullptr);

}  // namespace qavro::app
