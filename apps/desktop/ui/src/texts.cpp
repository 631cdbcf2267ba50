/*
 * Swaps the process-wide Qt translator: the earlier one goes first, then German loads Qt's own
 * catalogue.
 */
#include "desktop_ui/texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace qavro::ui {

bool installQtTranslations(l10n::AppLanguage language) {
  static std::unique_ptr<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (language != l10n::AppLanguage::de) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  // Qt keeps only a pointer to the translator, so the static must own it for as long as it is
  // installed.
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

}  // namespace qavro::ui
