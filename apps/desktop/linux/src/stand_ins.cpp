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

// Every hook of the program is set today; an entry reads
//   StandIn{"<bundle>.<hook>", "<issue short name>"},
constexpr std::array<StandIn, 0> kStandIns{};

}  // namespace

std::span<const StandIn> standIns() { return kStandIns; }

}  // namespace qavro::host
