#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/PathList.h"

// One upload the run is to do.
struct PublishJob {
    std::string localPath;   // the publish-list entry, exactly as the list holds it
    std::string remotePath;  // where it goes: the publish directory, "/", the remote name
    std::uint64_t size = 0;  // bytes of the local file when planned; 0 when it cannot be read
    bool namesFile = true;   // false when the entry ends in a separator: nothing to send
};

// Every upload of a run, in list order, made before anything is sent.
struct PublishPlan {
    std::vector<PublishJob> jobs;
    std::uint64_t totalBytes = 0;  // of all jobs
};

// The name under which an entry is stored: the text after its last '/' or '\'; an entry
// with neither is its own name, and one that ends in a separator gives an empty name.
std::string remoteNameOf(const std::string& entry);

// The remote path of a name: `publishDirectory` + "/" + name, or the name alone when the
// directory is empty. The directory is used exactly as typed.
std::string remotePathOf(const std::string& publishDirectory, const std::string& name);

// The plan for the publish list: one job per entry, in list order.
PublishPlan planPublish(const PathList& publishList, const std::string& publishDirectory);
