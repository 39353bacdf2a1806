// Shared test main: a QApplication on the offscreen platform, so that tests
// can make real widgets, and the main-thread hand-over has its main thread.
#include "platform/MainQueue.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::setMainThreadToCurrent();
    // Files the program keeps (the site list) go to a data home of the run's
    // own, never to the user's.
    QTemporaryDir dataHome;
    if (dataHome.isValid()) setenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
