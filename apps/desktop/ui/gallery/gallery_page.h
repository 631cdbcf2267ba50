#pragma once

// The kit's gallery: every control of the kit on one page, in the appearance
// of the page's scope. Used by the gallery program (by hand and for
// screenshots) and by the painting benchmark.

#include <QWidget>

#include "desktop_ui/tokens.h"

namespace qavro::ui::gallery {

// The page, with its own appearance scope; a segmented control at the top
// switches between light, dark and high contrast.
QWidget* buildGalleryPage(const Appearance& appearance, QWidget* parent = nullptr);

// Opens the sample dialog over the page's window.
void openSampleDialog(QWidget* page);

// The second page: menus, menu buttons and selects.
QWidget* buildMenusPage(const Appearance& appearance, QWidget* parent = nullptr);
// Opens the menus page's sample menu, or its select's menu.
void openSampleMenu(QWidget* page);
void openSampleSelect(QWidget* page);
// Opens the date picker of the menus page, or types into its zone field.
void openSampleDate(QWidget* page);
void openSampleZoneList(QWidget* page);
// Opens the icon catalogue picker of the menus page.
void openSampleIconPicker(QWidget* page);

}  // namespace qavro::ui::gallery
