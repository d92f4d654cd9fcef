#include "ui/CQuarvel31View.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "publish/PublishRun.h"
#include "session/FileCommands.h"
#include "session/ListCommands.h"
#include "ui/BackgroundRun.h"
#include "ui/CLogFilesDialog.h"
#include "ui/CommandIds.h"
#include "ui/DialogUnits.h"
#include "ui/FormField.h"
#include "ui/PathListModel.h"
#include "ui/StatusWindow.h"

namespace {

constexpr int kFormWidth = 570;
constexpr int kFormHeight = 296;

// The form's surface. Enter that no control takes (a single-line field, a list box, the
// check box) presses the default button, as in a dialog.
class FormPage : public QWidget {
public:
    explicit FormPage(QWidget* parent) : QWidget(parent) {}
    QPushButton* defaultButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && defaultButton && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
            defaultButton->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

CQuarvel31View::CQuarvel31View(CommandDispatcher& dispatcher, UiServices& ui,
                               const std::string& keyFolder, InternetTimeouts timeouts,
                               QWidget* parent)
    : QScrollArea(parent),
      m_dispatcher(dispatcher),
      m_ui(ui),
      m_internet("quarvel31", timeouts, TrustSettings{keyFolder, {}, {}}),
      m_protector(keyFolder) {
    // A server that cannot be verified is put to the user as a Yes/No question; it is
    // asked from the run's worker and shown on the GUI thread like every message.
    m_internet.setTrustQuestion([this](const TrustQuestion& question) {
        return m_ui.messageBox(trustQuestionText(question),
                               MessageBoxType::YesNo | MessageBoxType::IconQuestion) ==
               MessageBoxResult::Yes;
    });
    setObjectName(QStringLiteral("publishForm"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);  // Tab goes round the form's controls only
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    buildForm();
    setWidget(m_form);
    m_statusRepaint.setSingleShot(true);
    connect(&m_statusRepaint, &QTimer::timeout, this, &CQuarvel31View::paintStatusNow);
    showForm();
}

CQuarvel31View::~CQuarvel31View() {
    // The models detach from the lists before the session goes.
    delete m_availableList;
    delete m_publishList;
    delete m_availableModel;
    delete m_publishModel;
}

void CQuarvel31View::buildForm() {
    const QFont font = DialogUnits::formFont();
    const DialogUnits du(font);
    auto* page = new FormPage(this);
    m_form = page;
    m_form->setFont(font);
    m_form->setFixedSize(du.size(kFormWidth, kFormHeight));

    auto field = [&](const char* name, int x, int y, int w, int h) {
        auto* edit = new FormField(m_form);
        edit->setObjectName(QLatin1String(name));
        du.place(edit, x, y, w, h);
        // A user's edit is a change to the session.
        connect(edit, &QLineEdit::textEdited, this, [this] { m_session.modified = 1; });
        return edit;
    };
    auto button = [&](const char* name, const char* text, int id, int x, int y, int w, int h) {
        auto* push = new QPushButton(QString::fromLatin1(text), m_form);
        push->setObjectName(QLatin1String(name));
        push->setAutoDefault(true);  // Enter on a focused button presses it
        du.place(push, x, y, w, h);
        connect(push, &QPushButton::clicked, this,
                [this, id] { m_dispatcher.dispatch(id, CommandSource::Control); });
        return push;
    };
    auto label = [&](const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(QString::fromLatin1(text), m_form);
        du.placeText(l, x, y, w, h);
        return l;
    };
    auto group = [&](const char* text, int x, int y, int w, int h) {
        auto* g = new QGroupBox(QString::fromLatin1(text), m_form);
        du.place(g, x, y, w, h);
        g->lower();  // under the controls it frames, so they get the clicks
        return g;
    };
    auto list = [&](const char* name, PathList& paths, PathListModel*& model, int x, int y) {
        auto* view = new QListView(m_form);
        view->setObjectName(QLatin1String(name));
        model = new PathListModel(paths);
        view->setModel(model);
        view->setUniformItemSizes(true);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        du.place(view, x, y, 234, 120);
        return view;
    };

    // Template order, which is the tab order.
    m_serverName = field("serverName", 17, 38, 111, 14);
    m_userName = field("userName", 17, 62, 111, 14);
    m_password = field("password", 17, 86, 111, 14);
    m_password->setEchoMode(QLineEdit::Password);
    m_localPath = field("localPath", 11, 148, 226, 15);
    button("browse", "Browse", CommandId::Browse, 241, 148, 36, 14);
    m_defaultButton = button("addPath", ">", CommandId::AddPath, 11, 190, 30, 14);
    m_defaultButton->setDefault(true);
    page->defaultButton = m_defaultButton;
    button("removeAvailable", "<", CommandId::RemoveAvailable, 11, 230, 30, 14);
    button("clearAvailable", "<<", CommandId::ClearAvailable, 11, 244, 30, 14);
    m_availableList = list("availableList", m_session.availableList, m_availableModel, 43, 167);
    button("moveSelected", ">", CommandId::MoveSelected, 295, 190, 30, 14);
    button("moveAll", ">>", CommandId::MoveAll, 295, 204, 30, 14);
    button("returnSelected", "<", CommandId::ReturnSelected, 295, 230, 30, 14);
    button("returnAll", "<<", CommandId::ReturnAll, 295, 244, 30, 14);
    label("Server Name", 17, 30, 42, 8);
    label("User Name", 17, 54, 36, 8);
    label("Password", 17, 78, 32, 8);
    group("Connection Information", 5, 14, 135, 109);

    m_status = new StatusWindow(m_form);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFocusPolicy(Qt::ClickFocus);  // no tab stop
    du.place(m_status, 152, 20, 418, 87);

    group("Publish List", 289, 134, 280, 161);
    group("Available Web Files", 5, 134, 280, 161);
    button("clearStatus", "Clear Status Window", CommandId::ClearStatus, 156, 110, 85, 18);

    m_progress = new QProgressBar(m_form);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // Segments, where the style lets a style sheet draw the bar.
    m_progress->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid palette(mid); background: palette(base);"
                       " padding: 1px; }"
                       "QProgressBar::chunk { background-color: palette(highlight); width: 8px;"
                       " margin-right: 2px; }"));
    du.place(m_progress, 246, 113, 324, 14);

    m_publishList = list("publishList", m_session.publishList, m_publishModel, 328, 167);
    m_publishTo = field("publishTo", 327, 148, 234, 15);
    label("Publish To", 291, 152, 34, 8);

    m_savePassword = new QCheckBox(QStringLiteral("Save Password?"), m_form);
    m_savePassword->setObjectName(QStringLiteral("savePassword"));
    m_savePassword->setLayoutDirection(Qt::RightToLeft);  // the text left of the box
    du.placeText(m_savePassword, 59, 104, 69, 14);
    connect(m_savePassword, &QCheckBox::clicked, this, [this] { m_session.modified = 1; });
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
    if (values.transcriptIsTail) {
        m_status->appendTranscript(values.transcript);
    } else {
        m_status->setTranscript(values.transcript);
    }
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
    if (!backgroundRunActive() || !m_lastRepaint.isValid() || m_lastRepaint.elapsed() >= kFrameMs) {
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

void CQuarvel31View::setProgressRange(int n) {
    m_progressRange = n;
    m_progress->setRange(0, std::max(n, 1));
}

void CQuarvel31View::setProgressPos(int pos) {
    m_progress->setValue(std::clamp(pos, 0, std::max(m_progressRange, 0)));
}

bool CQuarvel31View::onCommand(int id) {
    switch (id) {
        case CommandId::New:
            newSession(m_session, m_ui, m_protector);
            return true;
        case CommandId::Open:
            openSession(m_session, m_ui, m_protector);
            return true;
        case CommandId::Save:
            saveSession(m_session, m_ui, m_protector);
            return true;
        case CommandId::SaveAs:
            saveSessionAs(m_session, m_ui, m_protector);
            return true;
        case CommandId::Publish:
            publish();
            return true;
        case CommandId::LogFiles:
            logFiles();
            return true;
        case CommandId::Browse:
            browseLocalPath();
            return true;
        case CommandId::AddPath:
            addPath(m_session, m_ui);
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
        default:
            return false;
    }
}

void CQuarvel31View::browseLocalPath() {
    m_session.modified = 1;
    m_ui.readForm();
    const auto path =
        m_ui.chooseFile(FileDialogStyle::Open, std::nullopt, std::nullopt, "All Files (*.*)|*.*||");
    if (path) {
        m_session.localPath = *path;
    }
    m_ui.showForm();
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

void CQuarvel31View::publish() {
    // The run talks to the server on a worker thread; its every call on the services is
    // carried out here, on the GUI thread, which meanwhile paints but takes no input.
    try {
        runWithoutUserInput([this] { (void)runPublish(m_session, m_ui, m_internet); });
    } catch (...) {
        paintStatusNow();
        throw;
    }
    paintStatusNow();  // the last step's paint, if it was still waiting for its frame
}

void CQuarvel31View::openPath(const std::string& path) {
    runCommand(m_ui, CommandSource::Control,
               [&] { openSessionPath(m_session, m_ui, m_protector, path); });
}

bool CQuarvel31View::queryClose() {
    if (backgroundRunActive()) {
        return false;  // a run ends before the window does
    }
    bool mayClose = false;
    runCommand(m_ui, CommandSource::Control, [&] {
        if (!m_session.modified) {
            mayClose = true;
            return;
        }
        const int answer = m_ui.messageBox("Do you wish to save the current settings?",
                                           MessageBoxType::YesNoCancel);
        if (answer == MessageBoxResult::No) {
            mayClose = true;
        } else if (answer == MessageBoxResult::Yes) {
            saveSession(m_session, m_ui, m_protector);
            // A Save As cancelled in its dialog saved nothing: the window stays.
            mayClose = !m_session.modified;
        }
    });
    return mayClose;
}
