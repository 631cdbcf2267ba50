#pragma once

// The document header's hierarchy line and filing chips (see
// desktop_workflow/document_header.h) as header lines of the document panes:
// built for each pane's session from the open vault's graph, the vault
// worker's children map and the breadcrumb's entities. Buttons open
// documents in the pane's view; chips open projects and topics through the
// reference opener.
//
// Add before the panes' factory is made (DocumentWiring::addHeaderLine);
// `attach` gives the lines the screen, without which they show nothing.
// UI thread only.

#include <QPointer>
#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_home/home_screen.h"

namespace qavro::host {

class DocumentWiring;

class HeaderLinesWiring {
 public:
  HeaderLinesWiring(app::AppContext& context, const std::shared_ptr<DocumentWiring>& documents);
  void attach(home::HomeScreen& screen);

 private:
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

}  // namespace qavro::host
