#pragma once

// Work that may wait until the window has painted what is pending: it runs
// once the events queued before it are handled, the window's paint among
// them (Qt queues a widget's paint at low priority; this queues behind it),
// so that what the user waits to see is on screen first.
//
// The task runs once, on the user-interface thread, from the event loop;
// it is dropped unrun when `owner` goes first. A paint asked for after the
// call may come after the task.
//
// Threads: user-interface thread.

#include <QObject>
#include <functional>

namespace qavro::host {

void afterPendingPaint(QObject* owner, std::function<void()> task);

}  // namespace qavro::host
