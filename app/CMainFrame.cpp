// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QUrl>
#include <QWhatsThis>

#include "ui/CQuarvel31View.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"
#include "ui/RunStatusBar.h"
#include "ui/WrappingToolBar.h"

namespace {
const QString kHelpName = QStringLiteral("quarvel31.html");
// The command an action runs, for enabling it by command while a run goes.
constexpr const char* kCommandId = "commandId";
}  // namespace

CMainFrame::CMainFrame(CommandDispatcher& dispatcher, UiServices& ui, QWidget* parent)
    : QMainWindow(parent), m_dispatcher(dispatcher), m_ui(ui) {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quarvel31.svg")));
    resize(881, 578);
    m_openHelp = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    buildMenu();
    // An open menu takes the keys, so the window's F1 never sees them there.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        menu->installEventFilter(this);
    }
    buildToolBar();
    setDockOptions(dockOptions() | QMainWindow::AnimatedDocks);
}

void CMainFrame::setView(CQuarvel31View* view) {
    m_view = view;
    setCentralWidget(view);
    followRuns();
}

QAction* CMainFrame::menuCommand(QMenu* menu, const QString& text, int id,
                                 const QKeySequence& keys) {
    QAction* action = menu->addAction(text);
    action->setShortcut(keys);
    action->setProperty(kCommandId, id);
    connect(action, &QAction::triggered, this,
            [this, id] { m_dispatcher.dispatch(id, CommandSource::MenuOrShortcut); });
    return action;
}

void CMainFrame::buildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    menuCommand(file, QStringLiteral("&New"), CommandId::New, QKeySequence(Qt::CTRL | Qt::Key_N));
    menuCommand(file, QStringLiteral("&Open..."), CommandId::Open,
                QKeySequence(Qt::CTRL | Qt::Key_O));
    menuCommand(file, QStringLiteral("&Save"), CommandId::Save, QKeySequence(Qt::CTRL | Qt::Key_S));
    menuCommand(file, QStringLiteral("Save &As..."), CommandId::SaveAs);
    file->addSeparator();
    menuCommand(file, QStringLiteral("E&xit"), CommandId::Exit);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    m_toolBarToggle = menuCommand(view, QStringLiteral("&Toolbar"), CommandId::ToggleToolbar);
    m_toolBarToggle->setCheckable(true);
    m_toolBarToggle->setChecked(true);
    connect(view, &QMenu::aboutToShow, this,
            [this] { m_toolBarToggle->setChecked(!m_toolBar->isHidden()); });

    // A command of its own on the menu bar, not a drop-down.
    QAction* publish = menuBar()->addAction(QStringLiteral("&Publish"));
    publish->setObjectName(QStringLiteral("menuPublish"));
    publish->setProperty(kCommandId, CommandId::Publish);
    connect(publish, &QAction::triggered, this,
            [this] { m_dispatcher.dispatch(CommandId::Publish, CommandSource::MenuOrShortcut); });

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    menuCommand(options, QStringLiteral("&Log Files"), CommandId::LogFiles);
    menuCommand(options, QStringLiteral("Publishing &Options..."), CommandId::PublishingOptions)
        ->setObjectName(QStringLiteral("menuPublishingOptions"));
    options->addSeparator();
    menuCommand(options, QStringLiteral("Publish &All"), CommandId::PublishAll)
        ->setObjectName(QStringLiteral("menuPublishAll"));
    menuCommand(options, QStringLiteral("&Forget What Was Published..."),
                CommandId::ForgetPublished)
        ->setObjectName(QStringLiteral("menuForget"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    menuCommand(help, QStringLiteral("&Help Topics"), CommandId::HelpTopics);
    help->addSeparator();
    menuCommand(help, QStringLiteral("&About quarvel31..."), CommandId::About);

    // Shortcuts without a menu item. The clipboard and undo keys are left to the focused
    // field, as everywhere on the desktop.
    auto shortcut = [this](const QKeySequence& keys, int id) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setProperty(kCommandId, id);
        addAction(action);
        connect(action, &QAction::triggered, this,
                [this, id] { m_dispatcher.dispatch(id, CommandSource::MenuOrShortcut); });
    };
    shortcut(QKeySequence(Qt::Key_F1), CommandId::ContextHelp);
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1), CommandId::HelpMode);
}

void CMainFrame::buildToolBar() {
    m_toolBar = new WrappingToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setWindowTitle(QStringLiteral("Toolbar"));
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    // The tooltip is the action's text: Publish and Log Files have none.
    auto button = [this](const char* icon, const char* tip, int id) {
        QAction* action =
            m_toolBar->addAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(icon))),
                                 QString::fromLatin1(tip));
        action->setObjectName(QStringLiteral("tool_%1").arg(QLatin1String(icon)));
        action->setProperty(kCommandId, id);
        connect(action, &QAction::triggered, this,
                [this, id] { m_dispatcher.dispatch(id, CommandSource::Control); });
    };
    button("new", "New", CommandId::New);
    button("open", "Open", CommandId::Open);
    button("save", "Save", CommandId::Save);
    m_toolBar->addSeparator();
    button("publish", "", CommandId::Publish);
    m_toolBar->addSeparator();
    button("logfiles", "", CommandId::LogFiles);
    m_toolBar->addSeparator();
    button("about", "About", CommandId::About);
}

// A status bar at the bottom follows the view's runs (progress, failure reasons, Stop),
// and while a run goes only the commands that may run beside it stay enabled.
void CMainFrame::followRuns() {
    auto* bar = new RunStatusBar(m_dispatcher, this);
    setStatusBar(bar);
    bar->follow(m_view->run(), m_view->statusWindow());
    connect(&m_view->run(), &DesktopRun::started, this, [this] { enableCommands(false); });
    connect(&m_view->run(), &DesktopRun::ended, this, [this] { enableCommands(true); });
}

void CMainFrame::enableCommands(bool enabled) {
    for (QAction* action : findChildren<QAction*>()) {
        const QVariant id = action->property(kCommandId);
        if (id.isValid()) {
            action->setEnabled(enabled || CommandDispatcher::runsBesidePublish(id.toInt()));
        }
    }
}

bool CMainFrame::onCommand(int id) {
    switch (id) {
        case CommandId::ToggleToolbar:
            m_toolBar->setVisible(m_toolBar->isHidden());
            m_toolBarToggle->setChecked(!m_toolBar->isHidden());
            return true;
        case CommandId::HelpTopics:
        case CommandId::DefaultHelp:
        case CommandId::ContextHelp:
            showHelp();
            return true;
        case CommandId::HelpMode:
            enterHelpMode();
            return true;
        default:
            return false;
    }
}

QString CMainFrame::helpFilePath() const {
    const QString dir =
        m_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_programFolder;
    for (const QString& candidate : {dir + QLatin1Char('/') + kHelpName,
                                     dir + QStringLiteral("/../share/quarvel31/") + kHelpName}) {
        if (QFileInfo(candidate).isFile()) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

void CMainFrame::showHelp() {
    const QString path = helpFilePath();
    if (path.isEmpty()) {
        m_ui.messageBox("The help file " + kHelpName.toStdString() +
                            " was not found beside the program or in its share folder.",
                        MessageBoxType::Ok);
        return;
    }
    if (!m_openHelp(path)) {
        m_ui.messageBox("The help page " + path.toStdString() +
                            " could not be shown: no web browser was found to open it. Open "
                            "that file in a web browser to read it.",
                        MessageBoxType::Ok);
    }
}

// F1 in an open menu, or a menu item clicked in help mode: the menus close and the help is
// shown instead of running the item.
void CMainFrame::helpFromMenu() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    m_dispatcher.dispatch(CommandId::ContextHelp, CommandSource::MenuOrShortcut);
}

// Shift+F1: the cursor turns into the help cursor and the next click opens the help page.
void CMainFrame::enterHelpMode() {
    qApp->installEventFilter(this);
    QWhatsThis::enterWhatsThisMode();
}

// Help mode reaches the window's widgets as help events. A menu, though, takes its mouse
// and keys itself in help mode (and would run nothing), so the item chosen in it is picked
// up here before the menu sees it.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    auto* menu = qobject_cast<QMenu*>(watched);
    const bool helpMode = QWhatsThis::inWhatsThisMode();
    auto leaveHelpMode = [this] {
        qApp->removeEventFilter(this);
        QWhatsThis::leaveWhatsThisMode();
    };
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool choose = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (menu && key->modifiers() == Qt::NoModifier &&
                (key->key() == Qt::Key_F1 || (helpMode && choose && menu->activeAction()))) {
                leaveHelpMode();
                helpFromMenu();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (menu && helpMode) {
                QAction* item =
                    menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
                if (item && !item->isSeparator() && !item->menu()) {
                    leaveHelpMode();
                    helpFromMenu();
                }
                return true;
            }
            break;
        case QEvent::QueryWhatsThis:
            if (helpMode) {
                event->accept();
                return true;
            }
            break;
        case QEvent::WhatsThis: {
            if (!helpMode) {
                break;
            }
            event->accept();
            // A click on the menu bar opens that menu, still in help mode; one on the
            // Publish command there asks for its help.
            if (auto* bar = qobject_cast<QMenuBar*>(watched)) {
                QAction* item = bar->actionAt(static_cast<QHelpEvent*>(event)->pos());
                if (!item || item->menu()) {
                    bar->setActiveAction(item);
                    return true;
                }
            }
            leaveHelpMode();
            m_dispatcher.dispatch(CommandId::ContextHelp, CommandSource::Control);
            return true;
        }
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_closeApproved || !m_view || m_view->queryClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}
