#pragma once

#include <functional>

#include <QObject>

// Runs work on a worker thread while this, the GUI thread, waits in a local event loop
// that handles no user input: the windows keep painting and answering the desktop, and
// nothing the user does reaches them until the work ends. What the work raises is raised
// here again, on the GUI thread. The work reaches the widgets only through
// callOnGuiThread.
void runWithoutUserInput(const std::function<void()>& work);

// Runs fn on the GUI thread and returns when it has run: at once when called there, else
// through the GUI thread's event loop while the caller waits.
void callOnGuiThread(const std::function<void()>& fn);

// Runs fn on the GUI thread: at once when called there, else queued behind every earlier
// call of the caller, without waiting for it. For calls that hand over no data to read back.
void postToGuiThread(std::function<void()> fn);

bool isGuiThread();

// Whether a runWithoutUserInput is under way, and a number that tells one run from the next.
bool backgroundRunActive();
int backgroundRunNumber();
