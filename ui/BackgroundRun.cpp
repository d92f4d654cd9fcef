/*
 * Work runs on a separate std::thread while the GUI thread turns a local event loop, and that loop
 * also serves the calls the worker sends back to the widgets through the application object. An
 * exception crosses between the threads as an exception_ptr, which the waiting side reads only
 * after the other side has finished. Two atomic counters, shared by the whole process, record how
 * many runs are under way and how many have begun.
 */
#include "ui/BackgroundRun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <thread>

namespace {
std::atomic<int> g_activeRuns{0};
std::atomic<int> g_runNumber{0};
}  // namespace

int backgroundRunNumber() {
    return g_runNumber.load();
}

bool isGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool backgroundRunActive() {
    return g_activeRuns.load() > 0;
}

void runWithoutUserInput(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr error;
    ++g_activeRuns;
    ++g_runNumber;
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
    // The loop can end while the worker is still leaving its last call, so the join comes before
    // error is read and before loop is destroyed.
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
    // A blocking queued call made from the receiver's own thread would deadlock, which is why the
    // GUI thread is handled above.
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

void postToGuiThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
