// The main of a window layer's tests: one QApplication on the main thread for
// the whole run, and the main thread's queue drained from the Qt event loop as
// the program does, so workers that wait for the main thread are served while
// a dialog runs.
#pragma once

#include "SynchedThreads.h"
#include "zvDispatcher.h"

#include <QApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

inline int RunQtTests(int argc, char** argv) {
    struct TWake {
        std::mutex lock;
        QObject* receiver = nullptr;
    };
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MarkMainThread();
    ::testing::InitGoogleTest(&argc, argv);

    QObject receiver;
    auto wake = std::make_shared<TWake>();
    wake->receiver = &receiver;
    SetMainThreadWakeup([wake] {
        std::lock_guard g(wake->lock);
        if (wake->receiver)
            QMetaObject::invokeMethod(
                wake->receiver,
                [] {
                    try {
                        ProcessMainThreadQueue();
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
    });
    SetMessagePumpHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });

    const int result = RUN_ALL_TESTS();

    SetMessagePumpHook({});
    SetMainThreadWakeup({});
    {
        std::lock_guard g(wake->lock);
        wake->receiver = nullptr;
    }
    return result;
}
