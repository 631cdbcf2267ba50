#pragma once

// What the editor benchmarks that compare a row with its floor share: the
// shown top-level window they draw in, and the floors measured in the same
// run with the ratio counter "x_floor" of the rows measured against them.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <map>
#include <string>

#include "bench_application.h"

namespace {

// The window, made and exposed on first use at `size`.
inline QWidget& floorBenchWindow(QSize size) {
  static QWidget* window = [size] {
    application();
    auto* made = new QWidget;
    made->resize(size);
    made->show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(made->windowHandle() && made->windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return made;
  }();
  return *window;
}

inline double& floorOf(const char* name) {
  static std::map<std::string, double> floors;
  return floors[name];
}

// A floor row keeps its mean; a measured row gets its ratio to the floor.
inline void record(benchmark::State& state, double mean, const char* floor, bool isFloor) {
  if (isFloor)
    floorOf(floor) = mean;
  else if (floorOf(floor) > 0)
    state.counters["x_floor"] = mean / floorOf(floor);
}

}  // namespace
