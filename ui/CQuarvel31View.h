// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/PasswordProtector.h"
#include "publish/Destination.h"
#include "publish/PublishProgress.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettings.h"
#include "session/SessionState.h"
#include "ui/CommandDispatcher.h"

class CPreviewDialog;
class DesktopRun;
class QCheckBox;
class FormField;
class QListView;
class QProgressBar;
class QPushButton;
class StatusWindow;
class TransfersModel;
class PathListModel;
class RememberedState;

// The values the form shows besides the transcript, which reaches the status window on
// its own way during a run.
struct FormValues {
    std::string password, localPath, serverName, userName, publishDirectory;
    std::int32_t savePassword = 0;
};

// The publishing form: every control of the form at its place, inside a scroll area that
// shows scroll bars when the window is smaller than the form. A window larger than the one
// the form was drawn for gives its extra room to the lists and the status window. It holds the one
// session, the internet session every Publish run uses and the password protector, gives
// the form's operations of the services, and runs the commands the view binds. Each
// destination's site settings and the record of what was sent there are kept in the
// view's site folders.
//
// A Publish run goes on beside the GUI thread's event loop. While it goes the form takes
// no input (its fields are read-only, its buttons disabled) and the dispatcher refuses all
// but Stop, About and Help; nothing the user did meanwhile is carried out afterwards.
class CQuarvel31View : public QScrollArea, public CommandTarget {
    Q_OBJECT
public:
    // keyFolder holds the password key and the trusted servers; keyRing, when given, keeps
    // the password key instead of a new key file.
    CQuarvel31View(CommandDispatcher& dispatcher, UiServices& ui, const std::string& keyFolder,
                   SiteFolders siteFolders, InternetTimeouts timeouts = {},
                   const KeyRing* keyRing = nullptr, QWidget* parent = nullptr);
    ~CQuarvel31View() override;

    SessionState& session() { return m_session; }
    const PasswordProtector& protector() const { return m_protector; }
    DesktopRun& run() { return *m_run; }
    bool runActive() const;
    StatusWindow& statusWindow() { return *m_status; }
    // Every file of the latest run that sends, with what became of it.
    TransfersModel& transfers() { return *m_transfers; }
    // The window's size the form was drawn for: at it, and below it, every control keeps the
    // form's own place; what the window has beyond it, the form grows by.
    void setWindowAtRest(QSize size);

    // The form's operations; GUI thread only.
    void readForm();
    void showForm();
    void showValues(const FormValues& values);
    std::optional<int> selectedIndex(ListBox list) const;
    void repaintStatus();
    void setProgressRange(int n);
    void setProgressPos(int pos);
    // The range the last setProgressRange gave (the bar itself never shows an empty range,
    // which Qt would draw as a busy indicator).
    int progressRange() const { return m_progressRange; }

    bool onCommand(int id) override;

    // Where the session files opened and saved are remembered as recent ones; none when null.
    void setRememberedState(RememberedState* state) { m_remembered = state; }

    // Loads a session file named on the command line, as Open loads it after its dialog.
    void openPath(const std::string& path);
    // Whether the window may close: during a run the user is asked whether to stop it
    // (Yes stops it and waits for its end); then, when the session has unsaved changes,
    // whether to save them first. No to the stop, Cancel, or a save that did not happen,
    // says no.
    bool queryClose();

signals:
    // A sentence for the status bar: where the log of a session file just opened goes (empty
    // when it names none).
    void told(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void offerFolderEntry(QPushButton* addFolder);
    void fitForm();
    void clearStatus();
    void logFiles();
    void publishingOptions();
    void publish(const SiteOverrides& overrides = {});
    void publishFailedAgain();
    void preview();
    void showPreview(const QString& summary);
    void takeHelpKey(QWidget* dialog);
    void dropped(ListBox list, std::vector<std::string> paths);
    void paintStatusNow();
    void lockForRun(bool locked);
    void rememberSession();
    void sessionOpened();
    void openRecent(int index);
    void offerSettingsBeforeRun();

    CommandDispatcher& m_dispatcher;
    UiServices& m_ui;
    SessionState m_session;
    CInternetSession m_internet;
    PasswordProtector m_protector;
    SiteFolders m_siteFolders;
    RememberedState* m_remembered = nullptr;
    // The destination the session was opened with or last ran to, whose settings a
    // corrected address may want to keep.
    std::optional<Destination> m_lastDestination;

    QWidget* m_form = nullptr;
    QSize m_formAtRest;    // the form's own size
    QSize m_windowAtRest;  // the window's size the form was drawn for; none when empty
    FormField* m_serverName = nullptr;
    FormField* m_userName = nullptr;
    FormField* m_password = nullptr;
    FormField* m_localPath = nullptr;
    FormField* m_publishTo = nullptr;
    QCheckBox* m_savePassword = nullptr;
    QListView* m_availableList = nullptr;
    QListView* m_publishList = nullptr;
    PathListModel* m_availableModel = nullptr;
    PathListModel* m_publishModel = nullptr;
    StatusWindow* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_defaultButton = nullptr;
    std::vector<QPushButton*> m_buttons;  // every button of the form
    int m_progressRange = 100;
    QTimer m_statusRepaint;       // the next paint of the status window during a run
    QElapsedTimer m_lastRepaint;  // since the last one

    std::unique_ptr<DesktopRun> m_run;  // before the session and the internet session go
    TransfersModel* m_transfers = nullptr;
    std::optional<Destination> m_transfersDestination;  // of the run the transfers list shows
    CommandSource m_runSource = CommandSource::Control;
    // What was dropped on which list, for the command that adds it.
    ListBox m_dropTarget = ListBox::Available;
    std::vector<std::string> m_dropped;
    bool m_askingToStop = false;  // the stop question of a close is on the screen
    // The last dry run's answer, from its previewed() to its summary; none for other runs.
    std::optional<std::vector<PreviewEntry>> m_previewed;
    QPointer<CPreviewDialog> m_previewDialog;
};
