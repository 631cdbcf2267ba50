#pragma once

// What the editor benchmarks that time a key press to its painted frame
// share: the long document they type in, a frame's posted work, and the four
// keys ("x", " ", Backspace, Backspace) each timed until its frame is done.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <utility>

#include "bench_document.h"
#include "vardle_domain/json.h"

namespace {

// A document of `blocks` blocks of every text kind, as a stored state.
inline vardle::Json keyFrameDocumentState(int blocks) {
  Doc doc = everyTextKind(blocks);
  return vardle::Json::object({{"id", "d"},
                               {"kind", "document"},
                               {"data", vardle::Json::object({{"rootBlockIds", vardle::Json(doc.roots)},
                                                              {"blocksById", vardle::Json(doc.blocks)}})}});
}

// The posted work of one frame (layout, repaint, queued calls).
inline void finishKeyFrame() {
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

inline void pressKey(QWidget* target, int key, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &up);
}

// The four keys into `target`, each until its frame is done: the time in
// milliseconds; `keys` counts them.
inline double typeFourKeys(QWidget* target, std::int64_t& keys) {
  double ms = 0;
  for (const auto& [key, text] :
       {std::pair{Qt::Key_X, QStringLiteral("x")}, std::pair{Qt::Key_Space, QStringLiteral(" ")},
        std::pair{Qt::Key_Backspace, QString()}, std::pair{Qt::Key_Backspace, QString()}}) {
    const auto start = std::chrono::steady_clock::now();
    pressKey(target, key, text);
    finishKeyFrame();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++keys;
  }
  return ms;
}

}  // namespace
