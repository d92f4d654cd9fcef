#pragma once

// Starts the desktop program: the application object, its main window and event loop.
int runDesktop(int argc, char** argv);
