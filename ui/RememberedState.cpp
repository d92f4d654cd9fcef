// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RememberedState.h"

#include <QSettings>
#include <algorithm>

namespace {

// Keeps its values in one QSettings object that the methods read and write. The setters end in
// sync(), so a change is written out at once rather than when Qt next gets round to it. The recent
// list is changed as a whole: the add and remove methods take the cleaned list from
// recentSessions(), edit it in memory and hand it to storeRecent().
const QString kGeometry = QStringLiteral("window/geometry");
const QString kRecent = QStringLiteral("recentSessions");
const QString kPath = QStringLiteral("path");

// Paths are stored as bytes because a file name need not be valid UTF-8; through a QString such
// bytes would be lost.
QByteArray bytesOf(const std::string& text) {
    return {text.data(), static_cast<qsizetype>(text.size())};
}

std::string textOf(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// A dialog's name as a key of the file's [dialogs] section: letters, digits and '-' only.
QString dialogKey(const std::string& dialog) {
    QString key = QStringLiteral("dialogs/");
    for (const char c : dialog) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // A '/' left in would open a nested group: "save/as" becomes "dialogs/save-as". Each byte
        // of a non-ASCII letter gives its own '-'.
        key += plain ? QLatin1Char(c) : QLatin1Char('-');
    }
    return key;
}

}  // namespace

RememberedState::RememberedState()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("quarvel31"),
                                             QStringLiteral("quarvel31"))) {}

RememberedState::RememberedState(const QString& file)
    : m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

RememberedState::~RememberedState() = default;

QString RememberedState::fileName() const {
    return m_settings->fileName();
}

QByteArray RememberedState::windowGeometry() const {
    return m_settings->value(kGeometry).toByteArray();
}

void RememberedState::setWindowGeometry(const QByteArray& geometry) {
    m_settings->setValue(kGeometry, geometry);
    m_settings->sync();
}

std::string RememberedState::dialogFolder(const std::string& dialog) const {
    // A key not yet written reads as an empty byte array, hence the empty string.
    return textOf(m_settings->value(dialogKey(dialog)).toByteArray());
}

void RememberedState::setDialogFolder(const std::string& dialog, const std::string& folder) {
    m_settings->setValue(dialogKey(dialog), bytesOf(folder));
    m_settings->sync();
}

std::vector<std::string> RememberedState::recentSessions() const {
    std::vector<std::string> paths;
    const int n = m_settings->beginReadArray(kRecent);
    // The limit counts paths kept, not entries read, so blanks and repeats take no place.
    for (int i = 0; i < n && static_cast<int>(paths.size()) < kRecentSessions; ++i) {
        m_settings->setArrayIndex(i);
        const std::string path = textOf(m_settings->value(kPath).toByteArray());
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
        }
    }
    // Without this, later keys would be looked up inside the array.
    m_settings->endArray();
    return paths;
}

void RememberedState::addRecentSession(const std::string& path) {
    std::vector<std::string> paths = recentSessions();
    // Adding c to a, b, c gives c, a, b.
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    paths.insert(paths.begin(), path);
    if (static_cast<int>(paths.size()) > kRecentSessions) {
        paths.resize(kRecentSessions);
    }
    storeRecent(paths);
}

void RememberedState::removeRecentSession(const std::string& path) {
    std::vector<std::string> paths = recentSessions();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    storeRecent(paths);
}

void RememberedState::storeRecent(const std::vector<std::string>& paths) {
    // Without it, going from three paths to two would leave the third entry's key in the file.
    m_settings->remove(kRecent);
    m_settings->beginWriteArray(kRecent, static_cast<int>(paths.size()));
    for (int i = 0; i < static_cast<int>(paths.size()); ++i) {
        m_settings->setArrayIndex(i);
        m_settings->setValue(kPath, bytesOf(paths[static_cast<std::size_t>(i)]));
    }
    m_settings->endArray();
    m_settings->sync();
}
