#include "publish/PublishPlan.h"

#include <sys/stat.h>

std::string remoteNameOf(const std::string& entry) {
    const auto last = entry.find_last_of("/\\");
    return last == std::string::npos ? entry : entry.substr(last + 1);
}

std::string remotePathOf(const std::string& publishDirectory, const std::string& name) {
    return publishDirectory.empty() ? name : publishDirectory + "/" + name;
}

PublishPlan planPublish(const PathList& publishList, const std::string& publishDirectory) {
    PublishPlan plan;
    plan.jobs.reserve(static_cast<std::size_t>(publishList.count()));
    for (int i = 0; i < publishList.count(); ++i) {
        PublishJob job;
        job.localPath = publishList.at(i);
        const std::string name = remoteNameOf(job.localPath);
        job.remotePath = remotePathOf(publishDirectory, name);
        job.namesFile = !name.empty();
        // The size is for the progress shown; the upload itself takes the file as it is
        // when it opens it.
        struct stat status {};
        if (stat(job.localPath.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            job.size = static_cast<std::uint64_t>(status.st_size);
        }
        plan.totalBytes += job.size;
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}
