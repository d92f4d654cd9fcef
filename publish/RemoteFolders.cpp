// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/RemoteFolders.h"

#include "publish/PublishPlan.h"

// Keeps one state per remote folder under a single mutex, so that connections needing the same
// folder send one request and share its outcome. ensure() and remake() walk a path's folders in
// turn, claim one by setting it to Making, and let make() talk to the server with the mutex
// released; the others sleep until its state changes. Each outcome the record must learn is queued
// until takeChanges() collects it.
RemoteFolders::RemoteFolders(std::unordered_set<std::string> recorded) {
    for (const std::string& folder : recorded) {
        m_states.emplace(folder, State::Recorded);
    }
}

void RemoteFolders::make(std::unique_lock<std::mutex>& lock, CFtpConnection& connection,
                         const std::string& folder, TransferControl& control) {
    lock.unlock();
    const UploadResult made = connection.MakeDirectory(folder, &control);
    lock.lock();
    if (made.stored()) {
        m_states[folder] = State::Made;
        m_changes.emplace_back(folder, made.existed ? Change::Found : Change::Made);
    } else if (made.status == UploadResult::Status::Stopped || made.mayRetryElsewhere()) {
        // Not the folder's fault: another connection may make it.
        m_states.erase(folder);
        m_failures.erase(folder);
        m_failures.emplace(folder, made);
    } else {
        m_states[folder] = State::Failed;
        m_failures.insert_or_assign(
            folder,
            UploadResult::failure(made.kind, made.code,
                                  "The folder " + folder + " could not be created" +
                                      (made.serverReply.empty() ? ": " + made.description : "."),
                                  made.serverReply));
        m_changes.emplace_back(folder, Change::Gone);
    }
    m_changed.notify_all();
}

std::optional<UploadResult> RemoteFolders::ensure(CFtpConnection& connection,
                                                  const std::string& folder,
                                                  TransferControl& control) {
    std::unique_lock lock(m_mutex);
    for (const std::string& step : foldersToMake(folder)) {
        for (;;) {
            const auto found = m_states.find(step);
            if (found == m_states.end()) {
                m_states.emplace(step, State::Making);
                make(lock, connection, step, control);
                // Looked up afresh: the map may have changed while make() had the lock released,
                // so `found` can no longer be used.
                const auto now = m_states.find(step);
                if (now == m_states.end()) {
                    return m_failures.at(step);  // stopped or lost on this connection
                }
                continue;
            }
            if (found->second == State::Making) {
                // Once awake the state is read again; if the maker was stopped the entry is gone,
                // and this connection makes the folder itself.
                m_changed.wait(lock);
                continue;
            }
            if (found->second == State::Failed) {
                return m_failures.at(step);
            }
            break;  // Recorded or Made
        }
    }
    return std::nullopt;
}

bool RemoteFolders::remake(CFtpConnection& connection, const std::string& folder,
                           TransferControl& control) {
    std::unique_lock lock(m_mutex);
    bool vouched = false;
    for (const std::string& step : foldersToMake(folder)) {
        for (;;) {
            const auto found = m_states.find(step);
            if (found != m_states.end() && found->second == State::Recorded) {
                found->second = State::Making;
                m_remade.insert(step);
                vouched = true;
                make(lock, connection, step, control);
                continue;
            }
            if (found != m_states.end() && found->second == State::Making) {
                m_changed.wait(lock);
                continue;
            }
            if (found == m_states.end() || found->second == State::Failed) {
                return false;
            }
            break;  // Made
        }
        // Another connection may have remade this folder already; this file was refused before
        // that too, so it also deserves its second try.
        vouched = vouched || m_remade.contains(step);
    }
    return vouched;
}

void RemoteFolders::gone(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    // The folder and everything recorded below it.
    for (auto it = m_states.begin(); it != m_states.end();) {
        const std::string& name = it->first;
        if (it->second == State::Recorded && (name == folder || name.starts_with(folder + "/"))) {
            m_changes.emplace_back(name, Change::Gone);
            it = m_states.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::pair<std::string, RemoteFolders::Change>> RemoteFolders::takeChanges() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_changes, {});
}
