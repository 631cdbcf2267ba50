#pragma once

// Work that may wait until the window has painted what the current work
// (the event being handled) asked it to paint: it is queued once that work
// is done, behind the window's paint (Qt queues a widget's paint at low
// priority, and so does this), so that what the user waits to see is on
// screen first.
//
// The task runs once, on the user-interface thread, from the event loop;
// it is dropped unrun when `owner` goes first. A paint asked for by later
// events may come after the task.
//
// Threads: user-interface thread.

#include <QObject>
#include <functional>

namespace qavro::host {

void afterPendingPaint(QObject* owner, std::function<void()> task);

}  // namespace qavro::host
