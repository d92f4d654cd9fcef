// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QSettings;

// What the desktop program remembers between runs: the main window's size and place, the
// folder each file dialog was last confirmed in, and the session files used last. It is
// kept in an INI file, by default quarvel31/quarvel31.ini in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config). Paths are kept byte for byte.
class RememberedState {
public:
    static constexpr int kRecentSessions = 8;

    RememberedState();                              // the user's file
    explicit RememberedState(const QString& file);  // this one
    ~RememberedState();

    QString fileName() const;

    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray& geometry);

    // The folder the dialog of this kind was last confirmed in; empty when none was.
    std::string dialogFolder(const std::string& dialog) const;
    void setDialogFolder(const std::string& dialog, const std::string& folder);

    // The session files opened or saved last, the latest first, at most kRecentSessions.
    std::vector<std::string> recentSessions() const;
    // Puts the path first (once), dropping the oldest beyond the limit.
    void addRecentSession(const std::string& path);
    void removeRecentSession(const std::string& path);

private:
    void storeRecent(const std::vector<std::string>& paths);

    std::unique_ptr<QSettings> m_settings;
};
