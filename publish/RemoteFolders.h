// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/CInternetSession.h"

// The remote folders of one run, shared by its connections: those the record says exist,
// and those the run made or found. Each folder is made by one connection while the others
// that need it wait for it; no lock is held while a connection talks to the server.
class RemoteFolders {
public:
    explicit RemoteFolders(std::unordered_set<std::string> recorded = {});

    // What the record is to learn of a folder.
    enum class Change {
        Made,   // our MKD made it
        Found,  // it was there already
        Gone,   // it is not there
    };

    // Makes whatever of `folder` and its parents is not known to exist, parents first;
    // nothing when all of them exist now, else the failure of the folder that could not be
    // made (every later file under it gets the same failure without asking again).
    std::optional<UploadResult> ensure(CFtpConnection& connection, const std::string& folder,
                                       TransferControl& control);

    // After the server refused to store a file in `folder`: when any folder of its chain
    // was believed from the record alone, the chain is made again (each folder once per
    // run, the other connections waiting for it) and true says to try the file once more.
    bool remake(CFtpConnection& connection, const std::string& folder, TransferControl& control);

    // A listing showed that the folder is not there: it is made before files go into it.
    void gone(const std::string& folder);

    // What the record is to learn, since the last call.
    std::vector<std::pair<std::string, Change>> takeChanges();

private:
    enum class State {
        Recorded,  // the record says it exists; not checked in this run
        Making,    // a connection is making it now
        Made,      // made or found in this run
        Failed,    // could not be made
    };
    // Makes one folder whose state is Making; on the calling thread, without the lock.
    void make(std::unique_lock<std::mutex>& lock, CFtpConnection& connection,
              const std::string& folder, TransferControl& control);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::string, State> m_states;
    std::unordered_map<std::string, UploadResult> m_failures;
    std::unordered_set<std::string> m_remade;  // made again after a refusal in this run
    std::vector<std::pair<std::string, Change>> m_changes;
};
