#pragma once

#include <string>

#include "platform/CInternetSession.h"
#include "publish/PublishLog.h"
#include "session/SessionState.h"
#include "ui/UiServices.h"

// The Publish command: log in once, upload every publish-list entry in binary mode into
// publishDirectory, report each step in the transcript and on the progress bar, close,
// and hand the transcript to the publish log.
void runPublish(SessionState& s, UiServices& ui, CInternetSession& internet,
                const Clock& now = systemTimeSeconds);

// The name under which an entry is stored: the text after its last '/' or '\'.
std::string remoteNameOf(const std::string& entry);
