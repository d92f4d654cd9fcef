#pragma once

// `quarvel31 --publish FILE.wu` and its companions run without a display.
bool isBatchInvocation(int argc, char** argv);
int runBatch(int argc, char** argv);
