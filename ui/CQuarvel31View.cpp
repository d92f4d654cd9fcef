// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CQuarvel31View.h"

#include <QCheckBox>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "platform/PrintableText.h"
#include "session/FileCommands.h"
#include "ui/DesktopRun.h"
#include "ui/FormField.h"
#include "ui/PathListModel.h"
#include "ui/RememberedState.h"
#include "ui/StatusWindow.h"
#include "ui/TransfersModel.h"

CQuarvel31View::CQuarvel31View(CommandDispatcher& dispatcher, UiServices& ui,
                               const std::string& keyFolder, SiteFolders siteFolders,
                               InternetTimeouts timeouts, const KeyRing* keyRing, QWidget* parent)
    : QScrollArea(parent),
      m_dispatcher(dispatcher),
      m_ui(ui),
      m_internet("quarvel31", timeouts, TrustSettings{keyFolder, {}, {}}),
      m_protector(keyFolder, keyRing),
      m_siteFolders(std::move(siteFolders)) {
    // A server that cannot be verified is put to the user as a Yes/No question; it is
    // asked from the run's worker and shown on the GUI thread like every message.
    m_internet.setTrustQuestion([this](const TrustQuestion& question) {
        return m_ui.messageBox(trustQuestionText(question),
                               MessageBoxType::YesNo | MessageBoxType::IconQuestion |
                                   MessageBoxType::HelpOnTrust) == MessageBoxResult::Yes;
    });
    // A locked SSH key is asked about once, whatever the number of connections and runs.
    SshLogin login;
    login.askPassphrase = [this](const std::string& keyFile) {
        return m_ui.askPassphrase(keyFile);
    };
    m_internet.setSshLogin(std::move(login));
    setObjectName(QStringLiteral("publishForm"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);  // Tab goes round the form's controls only
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    buildForm();
    setWidget(m_form);
    m_statusRepaint.setSingleShot(true);
    connect(&m_statusRepaint, &QTimer::timeout, this, &CQuarvel31View::paintStatusNow);

    m_run = std::make_unique<DesktopRun>(m_session, m_ui, m_internet, *m_status, m_siteFolders);
    m_transfers = new TransfersModel(this);
    m_transfers->follow(*m_run);
    connect(m_run.get(), &DesktopRun::started, this, [this] {
        if (!m_run->dryRun()) {
            m_transfersDestination = destinationOf(m_session);  // the form as the run read it
        }
        m_previewed.reset();
        lockForRun(true);
    });
    connect(m_run.get(), &DesktopRun::previewed, this,
            [this](const std::vector<PreviewEntry>& entries) { m_previewed = entries; });
    connect(m_run.get(), &DesktopRun::summarized, this, &CQuarvel31View::showPreview);
    connect(m_run.get(), &DesktopRun::uploadFailed, m_status,
            [this](const QString&, const QString& reason) { m_status->noteFailure(reason); });
    connect(m_run.get(), &DesktopRun::ended, this, [this] {
        lockForRun(false);
        paintStatusNow();  // the last step's paint, if it was still waiting for its frame
    });
    connect(m_run.get(), &DesktopRun::raised, this,
            [this](std::exception_ptr error) { reportCommandError(m_ui, m_runSource, error); });
    showForm();
}

CQuarvel31View::~CQuarvel31View() {
    // A run that is still going ends while the form it reports to is whole.
    m_run->stopAndWait();
    // The models detach from the lists before the session goes.
    delete m_availableList;
    delete m_publishList;
    delete m_availableModel;
    delete m_publishModel;
}

void CQuarvel31View::readForm() {
    m_session.password = m_password->value();
    m_session.localPath = m_localPath->value();
    m_session.serverName = m_serverName->value();
    m_session.transcript = m_status->transcript();
    m_session.userName = m_userName->value();
    m_session.publishDirectory = m_publishTo->value();
    m_session.savePassword = m_savePassword->isChecked() ? 1 : 0;
}

void CQuarvel31View::showForm() {
    m_password->setValue(m_session.password);
    m_localPath->setValue(m_session.localPath);
    m_serverName->setValue(m_session.serverName);
    m_status->setTranscript(m_session.transcript);
    m_userName->setValue(m_session.userName);
    m_publishTo->setValue(m_session.publishDirectory);
    m_savePassword->setChecked(m_session.savePassword == 1);
}

void CQuarvel31View::showValues(const FormValues& values) {
    m_password->setValue(values.password);
    m_localPath->setValue(values.localPath);
    m_serverName->setValue(values.serverName);
    m_userName->setValue(values.userName);
    m_publishTo->setValue(values.publishDirectory);
    m_savePassword->setChecked(values.savePassword == 1);
}

std::optional<int> CQuarvel31View::selectedIndex(ListBox list) const {
    const QListView* view = list == ListBox::Available ? m_availableList : m_publishList;
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return selected.constFirst().row();
}

namespace {
constexpr int kFrameMs = 16;
}

// At once; during a run at most once a frame, since a run of thousands of small files asks
// far more often than a screen can show, and the run waits for none of these paints.
void CQuarvel31View::repaintStatus() {
    if (!runActive() || !m_lastRepaint.isValid() || m_lastRepaint.elapsed() >= kFrameMs) {
        paintStatusNow();
    } else if (!m_statusRepaint.isActive()) {
        m_statusRepaint.start(static_cast<int>(kFrameMs - m_lastRepaint.elapsed()));
    }
}

void CQuarvel31View::paintStatusNow() {
    m_statusRepaint.stop();
    m_status->viewport()->repaint();
    m_lastRepaint.start();
}

void CQuarvel31View::setWindowAtRest(QSize size) {
    m_windowAtRest = size;
    fitForm();
}

void CQuarvel31View::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitForm();
}

// The form grows by what the viewport has beyond the form and the window beyond its size at
// rest, whichever is less, so a bar that leaves the window (a floated toolbar) widens no
// list; smaller than the form, the viewport scrolls it.
void CQuarvel31View::fitForm() {
    const QSize room = maximumViewportSize() - m_formAtRest;
    QSize extra(std::max(0, room.width()), std::max(0, room.height()));
    if (!m_windowAtRest.isEmpty()) {
        const QSize beyond = window()->size() - m_windowAtRest;
        extra = extra.boundedTo(QSize(std::max(0, beyond.width()), std::max(0, beyond.height())));
    }
    m_form->resize(m_formAtRest + extra);
}

bool CQuarvel31View::runActive() const {
    return m_run->active();
}

// The fields stay focusable and selectable (their text can be copied), the lists can be
// scrolled, the status window read; nothing can be changed or pressed, and the fields look
// read-only.
void CQuarvel31View::lockForRun(bool locked) {
    m_dispatcher.setRunActive(locked);
    for (FormField* field : {m_serverName, m_userName, m_password, m_localPath, m_publishTo}) {
        field->showReadOnly(locked);
    }
    m_savePassword->setEnabled(!locked);
    for (QListView* list : {m_availableList, m_publishList}) {
        list->setAcceptDrops(!locked);
    }
    for (QPushButton* button : m_buttons) {
        button->setEnabled(!locked);
    }
}

void CQuarvel31View::setProgressRange(int n) {
    m_progressRange = n;
    m_progress->setRange(0, std::max(n, 1));
}

void CQuarvel31View::setProgressPos(int pos) {
    m_progress->setValue(std::clamp(pos, 0, std::max(m_progressRange, 0)));
}

void CQuarvel31View::rememberSession() {
    if (m_remembered && !m_session.sessionPath.empty()) {
        m_remembered->addRecentSession(m_session.sessionPath);
    }
}

// A session file may name a log path that the Log Files dialog alone would show: the
// status bar says where the log goes as soon as the session is open (and says nothing of
// an earlier session's log).
void CQuarvel31View::sessionOpened() {
    rememberSession();
    emit told(m_session.logFilePath.empty()
                  ? QString()
                  : tr("This session writes its log to %1")
                        .arg(QString::fromStdString(printableText(m_session.logFilePath))));
}

// A recent session opens as Open opens the file chosen in its dialog, questions and all. One
// that is no longer there is said so and leaves the list, and the session stays as it is.
void CQuarvel31View::openRecent(int index) {
    if (!m_remembered) {
        return;
    }
    const std::vector<std::string> recent = m_remembered->recentSessions();
    if (index < 0 || index >= static_cast<int>(recent.size())) {
        return;
    }
    const std::string path = recent[static_cast<std::size_t>(index)];
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        m_remembered->removeRecentSession(path);
        m_ui.messageBox(tr("The session file %1 is no longer there. It has been removed from the "
                           "list of recent sessions.")
                            .arg(QString::fromStdString(path))
                            .toStdString(),
                        MessageBoxType::Ok);
        return;
    }
    if (openSessionFile(m_session, m_ui, m_protector, path)) {
        sessionOpened();
        m_lastDestination = destinationOf(m_session);
    }
}
