#pragma once

// The inspector's "Details" and "Gliederung" bodies for the document the
// inspector describes (the main view's, or the second view's own while that
// view has the keyboard): the factory and the stamp hooks of the document
// area.
//
// Both read that session's editor, the open vault's graph and the vault
// worker's read models; they share one cached entry of document facts,
// computed at most once per transaction of the editor and local day. A click
// on an outline row reveals the heading in the editor of the view that shows
// the session the outline was built from and focuses it, while that session
// is still open.
//
// UI thread only. The hooks hold the screen and the document wiring weakly.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "desktop_app/app_root.h"
#include "desktop_home/home_screen.h"

namespace qavro::host {

class DocumentWiring;

struct InspectorBodies {
  std::function<QWidget*(const std::string& tab, const std::string& documentId, QWidget* parent)> body;
  std::function<std::string(const std::string& tab, const std::string& documentId)> stamp;
};

InspectorBodies inspectorBodies(app::AppContext& context, QPointer<home::HomeScreen> screen,
                                std::weak_ptr<DocumentWiring> documents);

}  // namespace qavro::host
