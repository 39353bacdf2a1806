#pragma once
// Ordered hand-over of control changes from worker threads to the main thread.
#include <functional>

namespace platform {

// Queue fn to run on the main thread, after everything queued before it. Never waits.
// Called on the main thread itself, fn is queued too (keeps the order).
void postToMain(std::function<void()> fn);
// Run everything queued so far (main thread only; a no-op elsewhere).
void drainMainQueue();
bool isMainThread();
// The thread that counts as main: the first thread that touches this module,
// normally the one that made the QApplication. Tests may set it explicitly.
void setMainThreadToCurrent();

}  // namespace platform
