// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CQuarvel31View.h"

#include <QShortcut>

#include "publish/PublishPlan.h"
#include "publish/PublishRun.h"
#include "publish/SiteCommands.h"
#include "publish/SiteSettingsFile.h"
#include "session/FileCommands.h"
#include "session/ListCommands.h"
#include "ui/CLogFilesDialog.h"
#include "ui/CPreviewDialog.h"
#include "ui/CPublishingOptionsDialog.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"
#include "ui/FolderWalkProgress.h"
#include "ui/FormField.h"
#include "ui/TransfersModel.h"

// The commands the view binds.

namespace {
const char* const kStopQuestion = QT_TRANSLATE_NOOP(
    "CQuarvel31View", "Publishing is still in progress.\nDo you wish to stop it?");
}

bool CQuarvel31View::onCommand(int id) {
    switch (id) {
        case CommandId::New:
            newSession(m_session, m_ui, m_protector);
            if (m_session.modified == 0) {
                m_transfers->clear();  // a new session keeps nothing of the runs before it
            }
            m_lastDestination.reset();
            return true;
        case CommandId::Open:
            if (openSession(m_session, m_ui, m_protector)) {
                sessionOpened();
                m_lastDestination = destinationOf(m_session);
            }
            return true;
        case CommandId::Save:
            if (saveSession(m_session, m_ui, m_protector)) {
                rememberSession();
            }
            return true;
        case CommandId::SaveAs:
            if (saveSessionAs(m_session, m_ui, m_protector)) {
                rememberSession();
            }
            return true;
        case CommandId::Publish:
            publish();
            return true;
        case CommandId::LogFiles:
            logFiles();
            return true;
        case CommandId::PublishingOptions:
            publishingOptions();
            return true;
        case CommandId::PublishFailedAgain:
            publishFailedAgain();
            return true;
        case CommandId::PublishAll:
            publish(SiteOverrides{.siteFolder = std::nullopt, .changedOnly = false});
            return true;
        case CommandId::Preview:
            preview();
            return true;
        case CommandId::ForgetPublished:
            forgetDestination(m_session, m_ui, m_siteFolders);
            return true;
        case CommandId::Browse:
            browseLocalPath(m_session, m_ui);
            return true;
        case CommandId::AddFolder:
            addFolder(m_session, m_ui, [this](const std::string& folder, bool hidden) {
                return walkFolderWithProgress(window(), folder, hidden);
            });
            return true;
        case CommandId::AddFolderEntry:
            addFolderEntry(m_session, m_ui);
            return true;
        case CommandId::AddDropped:
            addDropped(m_session, m_ui, m_dropTarget, m_dropped,
                       [this](const std::string& folder, bool hidden) {
                           return walkFolderWithProgress(window(), folder, hidden);
                       });
            return true;
        case CommandId::AddPath:
            addPath(m_session, m_ui);
            // The path stays in the field, selected, so the next one typed replaces it.
            m_localPath->selectAll();
            return true;
        case CommandId::RemoveAvailable:
            removeAvailable(m_session, m_ui);
            return true;
        case CommandId::ClearAvailable:
            clearAvailable(m_session, m_ui);
            return true;
        case CommandId::MoveSelected:
            moveToPublish(m_session, m_ui);
            return true;
        case CommandId::MoveAll:
            moveAllToPublish(m_session, m_ui);
            return true;
        case CommandId::ReturnSelected:
            returnToAvailable(m_session, m_ui);
            return true;
        case CommandId::ReturnAll:
            returnAllToAvailable(m_session, m_ui);
            return true;
        case CommandId::ClearStatus:
            clearStatus();
            return true;
        case CommandId::Stop:
            m_run->stop();
            return true;
        default:
            if (id >= CommandId::RecentSession && id <= CommandId::RecentSessionLast) {
                openRecent(id - CommandId::RecentSession);
                return true;
            }
            return false;
    }
}

void CQuarvel31View::clearStatus() {
    m_ui.readForm();
    m_session.transcript.clear();
    m_ui.setProgressPos(0);
    m_ui.showForm();
    m_ui.repaintStatus();
}

void CQuarvel31View::logFiles() {
    m_ui.readForm();
    CLogFilesDialog dialog(m_ui, window());
    takeHelpKey(&dialog);
    dialog.logFilePath = m_session.logFilePath;
    dialog.resetLog = m_session.resetLog;
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Changed options are a change to the session, so New and closing offer to save them.
    if (dialog.logFilePath != m_session.logFilePath || dialog.resetLog != m_session.resetLog) {
        m_session.modified = 1;
    }
    m_session.logFilePath = dialog.logFilePath;
    m_session.resetLog = dialog.resetLog;
}

// The destination's settings as the form names it now. A file that cannot be read is told,
// and the dialog shows the defaults; OK keeps what it shows, Cancel nothing. The session
// is not changed: the settings belong to the destination, not to the session file.
void CQuarvel31View::publishingOptions() {
    m_ui.readForm();
    const Destination destination = destinationOf(m_session);
    const SiteSettingsFile file(m_siteFolders.config);
    const SiteSettingsFile::Loaded loaded = file.load(destination);
    if (loaded.problem) {
        m_ui.messageBox(*loaded.problem + ' ' + tr("The default settings are shown.").toStdString(),
                        MessageBoxType::Ok);
    }
    CPublishingOptionsDialog dialog(m_ui, destination, deepestCommonFolder(m_session.publishList),
                                    window());
    takeHelpKey(&dialog);
    dialog.settings = loaded.settings;
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (const auto problem = file.save(destination, dialog.settings)) {
        m_ui.messageBox(*problem, MessageBoxType::Ok);
    }
}

// Returns once the run has started on its worker; its end unlocks the form, and an error
// it raised is reported then, as from the command that started it. Files that would be
// removed from the server are removed only after the user agreed.
void CQuarvel31View::publish(const SiteOverrides& overrides) {
    m_runSource = m_dispatcher.source();
    offerSettingsBeforeRun();
    m_run->start(overrides, PublishOptions{.askBeforeRemoving = true});
}

// The files that failed in the latest run, and no others: with the form's session as it
// is now, those of its entries that go to the failed files' remote paths. Nothing is
// removed by such a run.
void CQuarvel31View::publishFailedAgain() {
    std::vector<std::string> failed = m_transfers->failedUploads();
    if (failed.empty()) {
        return;
    }
    // The failed files are those of one server, account and folder: never sent elsewhere.
    m_ui.readForm();
    if (!m_transfersDestination || destinationOf(m_session) != *m_transfersDestination) {
        m_ui.messageBox(tr("The files failed on another server, user or publish directory than "
                           "the form names now. Publish them with Publish instead.")
                            .toStdString(),
                        MessageBoxType::Ok | MessageBoxType::IconExclamation);
        return;
    }
    m_runSource = m_dispatcher.source();
    PublishOptions options;
    options.onlyRemotePaths = std::move(failed);
    m_run->start({}, options);
}

// Settings stay with the destination they were set for: a session whose server, user or
// directory was corrected since is asked whether they go along, before the run reads them.
void CQuarvel31View::offerSettingsBeforeRun() {
    if (m_run->active()) {
        return;
    }
    m_ui.readForm();
    const Destination now = destinationOf(m_session);
    if (m_lastDestination) {
        offerSettingsToNewDestination(*m_lastDestination, now, m_ui, m_siteFolders);
    }
    m_lastDestination = now;
}

// A dry run, as Publish would go now: it logs in and reads the server's listings, changes
// nothing, and its answer is shown once it ended.
void CQuarvel31View::preview() {
    m_runSource = m_dispatcher.source();
    offerSettingsBeforeRun();
    m_run->start({}, PublishOptions{.dryRun = true});
}

// After a dry run that logged in and read what it needed; a run that failed before shows
// its error instead, and no preview.
void CQuarvel31View::showPreview(const QString& summary) {
    if (!m_previewed) {
        return;
    }
    if (!m_previewDialog) {
        m_previewDialog = new CPreviewDialog(window());
        takeHelpKey(m_previewDialog);
    }
    m_previewDialog->showEntries(*m_previewed, summary);
    m_previewed.reset();
    m_previewDialog->show();
    m_previewDialog->raise();
    m_previewDialog->activateWindow();
}

// The main window's F1 does not reach the keys of a dialog's window, so the dialog gets
// an F1 of its own, asking for the section of its control with the focus.
void CQuarvel31View::takeHelpKey(QWidget* dialog) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
    connect(key, &QShortcut::activated, this, [this] {
        m_dispatcher.dispatch(CommandId::ContextHelp, CommandSource::MenuOrShortcut);
    });
}

// Dropped files go in through a command, so that they are refused as every command is
// while a run goes.
void CQuarvel31View::dropped(ListBox list, std::vector<std::string> paths) {
    m_dropTarget = list;
    m_dropped = std::move(paths);
    m_dispatcher.dispatch(CommandId::AddDropped, CommandSource::Control);
    m_dropped.clear();
}

void CQuarvel31View::openPath(const std::string& path) {
    runCommand(m_ui, CommandSource::Control, [&] {
        if (openSessionPath(m_session, m_ui, m_protector, path)) {
            sessionOpened();
            m_lastDestination = destinationOf(m_session);
        }
    });
}

bool CQuarvel31View::queryClose() {
    if (m_run->active()) {
        if (m_askingToStop) {
            return false;  // the question is on the screen already
        }
        m_askingToStop = true;
        const bool stop = m_ui.messageBox(tr(kStopQuestion).toStdString(),
                                          MessageBoxType::YesNo | MessageBoxType::IconQuestion) ==
                          MessageBoxResult::Yes;
        if (stop) {
            m_run->stopAndWait();
        }
        m_askingToStop = false;
        if (!stop) {
            return false;
        }
    }
    bool mayClose = false;
    runCommand(m_ui, CommandSource::Control,
               [&] { mayClose = saveChangesBeforeClosing(m_session, m_ui, m_protector); });
    return mayClose;
}
