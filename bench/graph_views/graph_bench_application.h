#pragma once

// The one QApplication of the graph view benchmarks, offscreen, with the
// kit's icon fonts loaded; made on first use.

#include <QApplication>
#include <cstdlib>

#include "desktop_ui/icons.h"

namespace qavro::graphview::bench {

inline void graphBenchApplication() {
  static int argc = 1;
  static char name[] = "qavro_bench_graph_views";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* created = new QApplication(argc, argv);
    qavro::ui::icons::ensureLoaded();
    return created;
  }();
  (void)app;
}

}  // namespace qavro::graphview::bench
