// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <functional>
#include <utility>

// Whether the caller is the GUI thread (also when there is no application object yet).
bool isGuiThread();

// Runs fn on the GUI thread and returns when it has run: at once when called there, else
// through the GUI thread's event loop while the caller waits. What fn raises is raised
// again in the caller's thread.
void callOnGuiThread(const std::function<void()>& fn);

// Runs fn on the thread of `context` (the GUI thread, for a widget): at once when called
// there, else queued behind every earlier call of the caller, without waiting for it, and
// dropped if `context` is deleted first. For calls that hand over no data to read back.
template <class Fn>
void postTo(QObject* context, Fn&& fn) {
    if (QThread::currentThread() == context->thread()) {
        std::forward<Fn>(fn)();
        return;
    }
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}
