#pragma once

// Small pieces the people and terms screens build their columns from.
// User-interface thread only.

#include <QLabel>
#include <QString>
#include <functional>

#include "desktop_ui/buttons.h"

class QFrame;
class QWidget;

namespace qavro::people {

// A label of user or program text that is never read as markup.
QLabel* sectionText(const QString& text, int pixelSize, int weight, QWidget* parent, bool muted = false);
// A one-pixel line in the kit's line colour.
QFrame* sectionRule(QWidget* parent, bool vertical = false);
// A button keyed `key`; disabled when not `enabled` or without `run`.
ui::MButton* sectionButton(const QString& label, const QString& key, bool enabled, std::function<void()> run,
                           QWidget* parent, ui::MButtonKind kind = ui::MButtonKind::secondary);
// The thin bar shown while a list loads, after 300 ms; keyed `key`.
QWidget* sectionLoadingBar(QWidget* parent, const char* key);

}  // namespace qavro::people
