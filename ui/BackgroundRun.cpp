#include "ui/BackgroundRun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <thread>

namespace {
std::atomic<int> g_activeRuns{0};
}

bool backgroundRunActive() {
    return g_activeRuns.load() > 0;
}

void runWithoutUserInput(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr error;
    ++g_activeRuns;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued, so a worker that ends before exec() starts still ends the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    --g_activeRuns;
    if (error) {
        std::rethrow_exception(error);
    }
}

void callOnGuiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // An error raised over there is raised again here, in the caller's thread.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) {
        std::rethrow_exception(error);
    }
}
