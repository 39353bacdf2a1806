#pragma once
// Counts the queued calls that reach an object it filters: for a tile, each
// is one repaint request.
#include <QEvent>
#include <QObject>

#include <atomic>

namespace testsupport {

class QueuedCallCounter : public QObject {
public:
    std::atomic<int> calls{0};
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MetaCall) ++calls;
        return false;
    }
};

}  // namespace testsupport
