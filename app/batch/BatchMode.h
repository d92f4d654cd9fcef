// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/batch/CommandLine.h"

// `quarvel31 --publish FILE.wu`: runs the Publish command on a session file without a
// display, with the site settings of its destination, and prints the transcript as it
// grows. Exit status: 0 every file was transferred or unchanged; 1 some upload failed; 2
// the session file could not be read (or its saved password), a required field was empty,
// the connection or login failed, or an error ended the run; 3 every file was transferred
// or unchanged but the publish log could not be written; 128 + the signal that stopped it.
// Once the run is over (its record closed, its log written) the process ends with that
// status at once, without the libraries' own tidying at exit, a good part of a small run;
// built with a sanitizer, whose reports come at exit, it returns the status instead.
int runBatch(const BatchOptions& options);
