// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/GuiThread.h"

#include <exception>

// Runs work on the application object's thread. A caller already there runs it directly, because a
// blocking queued call to its own thread would deadlock.
bool isGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void callOnGuiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                fn();
            } catch (...) {
                // Carried back by hand: exceptions must not escape into Qt's event loop.
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) {
        std::rethrow_exception(error);
    }
}
