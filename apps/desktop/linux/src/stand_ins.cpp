// The one list of the program's stand-ins: every hook of the window's
// libraries that the wiring leaves empty (or answers with an inert
// stand-in) until the subsystem behind it is built, with the short name of
// the issue that fills it. The wiring test fails for an empty hook missing
// here and for an entry here whose hook is set. Whoever builds one of these
// removes its line and sets the hook in a *_wiring.cpp file.

#include <array>

#include "desktop_host/wiring_census.h"

namespace qavro::host {

namespace {

constexpr std::array kStandIns{
    // The trash section's, the people section's and the collection sections' "Verlauf" (shown disabled).
    StandIn{"people-view.showDocumentHistory", "g-versions-conflicts"},
    StandIn{"collection-view-project.showDocumentHistory", "g-versions-conflicts"},
    StandIn{"collection-view-topic.showDocumentHistory", "g-versions-conflicts"},
    StandIn{"frame.trash.history", "g-versions-conflicts"},
    // The terms section: its "Verlauf".
    StandIn{"term-view.showDocumentHistory", "g-versions-conflicts"},
    // The sections without a screen: their sidebar entries are disabled and
    // their navigation commands unregistered.
    StandIn{"frame.section.conflicts", "g-versions-conflicts"},
    // The editor host's services of later editor pieces (editor_host_wiring.cpp).
    StandIn{"editor-services.chooseCodeLanguage", "g-commands-editing"},
};

}  // namespace

std::span<const StandIn> standIns() { return kStandIns; }

}  // namespace qavro::host
