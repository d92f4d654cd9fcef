// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// `quarvel31 --publish FILE.wu` and its companions run without a display.
bool isBatchInvocation(int argc, char** argv);

// Runs the Publish command on a session file, with the site settings of its destination,
// and prints the transcript as it grows. Exit status: 0 every file was transferred or
// unchanged; 1 some upload failed; 2 the session file could not be read (or its saved
// password), a required field was empty, the connection or login failed, an error ended
// the run, or the command line was wrong; 3 every file was transferred or unchanged but
// the publish log could not be written.
int runBatch(int argc, char** argv);
