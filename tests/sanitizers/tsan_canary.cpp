// A deliberate data race of ours whose stacks pass through Qt: the main
// thread writes from a QTimer callback while another thread writes from a
// function run by QMetaObject::invokeMethod. ThreadSanitizer must report it
// with the project's suppressions; if they ever hide it, the canary test fails.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

int g_unguarded = 0;  // written by both threads with no lock: the race
std::atomic<bool> g_stop{false};

__attribute__((noinline)) void canaryWrite(int v) { g_unguarded = v; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject target;

    std::thread other([&] {
        for (int i = 0; i < 2000 && !g_stop.load(std::memory_order_relaxed); ++i) {
            QMetaObject::invokeMethod(&target, [i] { canaryWrite(i); }, Qt::DirectConnection);
            std::this_thread::yield();
        }
    });

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        canaryWrite(-ticks);
        if (++ticks == 50) app.quit();
    });
    timer.start(1);
    app.exec();
    g_stop = true;
    other.join();
    return g_unguarded == 12345 ? 2 : 0;  // read once more, so nothing is optimised away
}
