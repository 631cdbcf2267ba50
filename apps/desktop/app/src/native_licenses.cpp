/*
 * Reads the licence notices from a JSON file and shows them as a scrolling page. Registration
 * stores just a path; buildLicensePage calls nativeLicenses, which reads that file and has
 * parseNativeLicenses check it element by element. Errors travel up as exceptions and are caught
 * in the page, which then shows a failure line instead of the list.
 */
#include "desktop_app/native_licenses.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>
#include <optional>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/file_system/durable_file.h"

namespace qavro::app {

namespace {

// Empty until the first registration, which is how nativeLicenses tells "nothing registered" from
// a bad path. A later registration replaces the earlier one.
std::optional<std::string>& registeredFile() {
  static std::optional<std::string> file;
  return file;
}

// `index` counts from 0, so a broken third element is reported as notice 2. An empty `packages`
// array is accepted and yields an empty heading.
NativeLicense noticeOf(const vardle::Json& element, std::size_t index) {
  const auto malformed = [index] {
    return vardle::TypeError("Licence notice " + std::to_string(index) + " is malformed");
  };
  if (!element.isObject()) throw malformed();
  const vardle::Json* packages = element.find("packages");
  const vardle::Json* text = element.find("text");
  if (packages == nullptr || !packages->isArray() || text == nullptr || !text->isString()) throw malformed();
  NativeLicense notice;
  for (const vardle::Json& name : packages->asArray()) {
    if (!name.isString()) throw malformed();
    notice.packages.push_back(name.asString());
  }
  notice.text = text->asString();
  return notice;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<NativeLicense> parseNativeLicenses(std::string_view json) {
  vardle::json_reader::ReaderOptions options;
  // The notices are an array at the top level, which the reader is told here to let through; the
  // check below then rejects other kinds of value.
  options.requireObject = false;
  const vardle::Json value = vardle::json_reader::parse(json, options);
  if (!value.isArray()) throw vardle::TypeError("Licence notices are not a list");
  std::vector<NativeLicense> notices;
  std::size_t index = 0;
  // One malformed element throws out of the loop and discards the notices gathered so far, so
  // callers get the full list or none.
  for (const vardle::Json& element : value.asArray())
    notices.push_back(noticeOf(element, index++));
  return notices;
}

std::string defaultNativeLicensesFile() {
  // Needs the application object to exist. As a default argument it is evaluated at each call of
  // registerNativeLicenses, not at program start.
  return (QCoreApplication::applicationDirPath() + "/assets/licenses/native.json").toStdString();
}

void registerNativeLicenses(std::string file) { registeredFile() = std::move(file); }

std::vector<NativeLicense> nativeLicenses() {
  if (!registeredFile()) throw vardle::StateError("No licence source is registered");
  // Nothing is cached: each call reads the file again, so a failed load can succeed the next time
  // the page is built.
  return parseNativeLicenses(vardle::FileSystem::posix()->readFile(*registeredFile()));
}

QWidget* buildLicensePage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName("license-page");
  page->setWindowTitle(QString::fromStdString(l10n::tr("Lizenzen und Hinweise")));
  auto* layout = new QVBoxLayout(page);
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* rows = new QVBoxLayout(content);
  const ui::MTokens tokens = ui::MTokens::of(page);
  try {
    // The whole list is loaded before the first row is added, so a failed load leaves no partial
    // list above the failure line.
    const std::vector<NativeLicense> notices = nativeLicenses();
    for (std::size_t i = 0; i < notices.size(); ++i) {
      auto* heading = new QLabel(QString::fromStdString(joined(notices[i].packages)), content);
      heading->setObjectName(QString("license-package-%1").arg(i));
      QFont bold = heading->font();
      bold.setBold(true);
      heading->setFont(bold);
      auto* text = new QPlainTextEdit(QString::fromStdString(notices[i].text), content);
      text->setReadOnly(true);
      // The text scrolls inside its own box; the minimum height keeps the layout from squeezing it
      // when there are many notices.
      text->setMinimumHeight(160);
      rows->addWidget(heading);
      rows->addWidget(text);
    }
  } catch (const std::exception& failure) {
    qWarning().noquote() << "Licence notices could not be loaded:" << failure.what();
    auto* line = new QLabel(
        QString::fromStdString(l10n::tr("Die Lizenzhinweise konnten nicht geladen werden.")), content);
    line->setObjectName("license-failure");
    line->setStyleSheet(QString("color: %1").arg(tokens.error().name()));
    rows->addWidget(line);
  }
  // Takes up spare height, so a short page, such as the lone failure line, stays at the top.
  rows->addStretch(1);
  // Set only after `content` has its layout and rows, as QScrollArea expects the layout to be in
  // place.
  scroll->setWidget(content);
  layout->addWidget(scroll);
  return page;
}

}  // namespace qavro::app
