// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QWhatsThis>
#include <cmath>

#include "ui/CQuarvel31View.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"
#include "ui/HelpWindow.h"
#include "ui/RememberedState.h"
#include "ui/RunStatusBar.h"
#include "ui/TransfersModel.h"
#include "ui/TransfersPanel.h"
#include "ui/WindowPlacement.h"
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
    resize(sizeAtRest());
    // The program's own window shows the page, so no browser is needed for it. A modal
    // dialog blocks every window but its own, so help asked for in one is shown in a help
    // window of that dialog's, which closes and goes with it.
    m_openHelp = [this](const QString& path, const QString& anchor) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            auto* own = modal->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
            return (own ? own : new HelpWindow(modal))->showPage(path, anchor);
        }
        if (!m_helpWindow) {
            m_helpWindow = new HelpWindow(this);
        }
        return m_helpWindow->showPage(path, anchor);
    };
    buildMenu();
    // An open menu takes the keys, so the window's F1 never sees them there.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        menu->installEventFilter(this);
    }
    buildToolBar();
    setDockOptions(dockOptions() | QMainWindow::AnimatedDocks);
}

// The dock and the form go with the window's children, after this: they tell the window
// nothing more then.
CMainFrame::~CMainFrame() {
    if (m_transfersDock != nullptr) {
        m_transfersDock->disconnect(this);
    }
    if (m_view != nullptr) {
        m_view->transfers().disconnect(this);
    }
}

void CMainFrame::setView(CQuarvel31View* view) {
    m_view = view;
    setCentralWidget(view);
    view->setWindowAtRest(sizeAtRest());
    followRuns();
    buildTransfers();
}

// Made after the form, so the list follows the form's last control in Tab order.
void CMainFrame::buildTransfers() {
    m_transfersDock = new QDockWidget(tr("Transfers"), this);
    m_transfersDock->setObjectName(QStringLiteral("transfersDock"));
    m_transfersDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // The panel names itself; the View menu and the status bar show and hide it.
    m_transfersDock->setTitleBarWidget(new QWidget(m_transfersDock));
    m_transfersDock->setAllowedAreas(Qt::BottomDockWidgetArea);
    auto* panel = new TransfersPanel(m_view->transfers(), m_dispatcher, m_transfersDock);
    m_transfersDock->setWidget(panel);
    addDockWidget(Qt::BottomDockWidgetArea, m_transfersDock);
    m_transfersDock->hide();
    connect(m_transfersDock, &QDockWidget::visibilityChanged, this,
            [this] { m_transfersToggle->setChecked(!m_transfersDock->isHidden()); });
    // A run with failures shows them.
    connect(&m_view->transfers(), &TransfersModel::runCounted, this, [this](int failed) {
        if (failed > 0) {
            showTransfers(true);
        }
    });
}

// The window grows by the list's height, as far as the screen has room, so that the form
// keeps its size; it gives that height back when the list goes.
void CMainFrame::showTransfers(bool shown) {
    if (shown == !m_transfersDock->isHidden()) {
        return;
    }
    const bool resizable = !isMaximized() && !isFullScreen();
    if (shown) {
        m_transfersDock->show();
        if (resizable) {
            const int before = height();
            resize(width(), height() + m_transfersDock->sizeHint().height());
            fitToScreen();
            m_grownBy = height() - before;
        }
    } else {
        m_transfersDock->hide();
        if (resizable && m_grownBy > 0) {
            resize(width(), height() - m_grownBy);
        }
        m_grownBy = 0;
    }
    m_transfersToggle->setChecked(shown);
}

void CMainFrame::setRememberedState(RememberedState* state) {
    m_remembered = state;
    showRecentSessions();
}

void CMainFrame::restoreWindow() {
    const QByteArray geometry = m_remembered ? m_remembered->windowGeometry() : QByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // Nothing remembered: placed once it shows, when its frame is known.
        m_placeFirst = true;
        return;
    }
    fitToScreen();
}

// The first place: the frame in the middle of the screen's room. Until the window system
// has told the frame's edges they count as none, and the window is placed again once, when
// they are known.
void CMainFrame::placeFirst() {
    const QScreen* where = screen();
    if (where == nullptr) {
        return;
    }
    const QMargins frame = frameEdges();
    // At a fractional scale the edges are known only to the logical pixel, rounded down.
    const qreal scale = devicePixelRatioF();
    const QMargins slack =
        !frame.isNull() && scale != std::floor(scale) ? QMargins(1, 1, 1, 1) : QMargins();
    const QRect placed = placedOnFirstStart(size(), frame + slack, where->availableGeometry());
    resize(placed.size());
    move(placed.topLeft() - QPoint(frame.left(), frame.top()));  // a window's pos is its frame's
    m_placeFirst = false;
    m_awaitFrame = frame.isNull();
}

bool CMainFrame::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    const auto type = event->type();
    // The frame's edges come with one of these, often with no move of the window at all.
    const bool mayTellFrame = type == QEvent::Move || type == QEvent::Resize ||
                              type == QEvent::WindowActivate || type == QEvent::UpdateRequest;
    if ((m_placeFirst && type == QEvent::Show) ||
        (m_awaitFrame && mayTellFrame && !frameEdges().isNull())) {
        placeFirst();
    }
    return handled;
}

// The frame's edges, where the window system has said how wide they are.
QMargins CMainFrame::frameEdges() const {
    return {geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
            frameGeometry().right() - geometry().right(),
            frameGeometry().bottom() - geometry().bottom()};
}

// Never more than the screen's room, however large it was or the screen's scale is.
void CMainFrame::fitToScreen() {
    if (m_placeFirst) {
        return;  // placed when it shows
    }
    if (const QScreen* where = screen()) {
        setGeometry(
            fittedInto(geometry(), where->availableGeometry().marginsRemoved(frameEdges())));
    }
}

// The File menu's recent sessions, between Save As and Exit: "&1 path", the latest first.
void CMainFrame::showRecentSessions() {
    for (QAction* item : m_recentItems) {
        m_fileMenu->removeAction(item);
        delete item;
    }
    m_recentItems.clear();
    const std::vector<std::string> recent =
        m_remembered ? m_remembered->recentSessions() : std::vector<std::string>{};
    QAction* exit = m_fileMenu->actions().constLast();
    for (std::size_t i = 0; i < recent.size(); ++i) {
        QString shown = QString::fromStdString(recent[i]);
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* item = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), m_fileMenu);
        const int id = CommandId::RecentSession + static_cast<int>(i);
        item->setProperty(kCommandId, id);
        item->setProperty(kHelpAnchor, QStringLiteral("sessions"));
        item->setEnabled(!m_dispatcher.runActive());
        connect(item, &QAction::triggered, this,
                [this, id] { m_dispatcher.dispatch(id, CommandSource::MenuOrShortcut); });
        m_fileMenu->insertAction(exit, item);
        m_recentItems.push_back(item);
    }
    if (!m_recentItems.empty()) {
        auto* after = new QAction(m_fileMenu);
        after->setSeparator(true);
        m_fileMenu->insertAction(exit, after);
        m_recentItems.push_back(after);
    }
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
    QMenu* file = menuBar()->addMenu(tr("&File"));
    m_fileMenu = file;
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::showRecentSessions);
    menuCommand(file, tr("&New"), CommandId::New, QKeySequence(Qt::CTRL | Qt::Key_N));
    menuCommand(file, tr("&Open..."), CommandId::Open, QKeySequence(Qt::CTRL | Qt::Key_O));
    menuCommand(file, tr("&Save"), CommandId::Save, QKeySequence(Qt::CTRL | Qt::Key_S));
    menuCommand(file, tr("Save &As..."), CommandId::SaveAs);
    file->addSeparator();
    menuCommand(file, tr("E&xit"), CommandId::Exit);
    for (QAction* item : file->actions()) {
        item->setProperty(kHelpAnchor, QStringLiteral("sessions"));
    }

    QMenu* view = menuBar()->addMenu(tr("&View"));
    m_toolBarToggle = menuCommand(view, tr("&Toolbar"), CommandId::ToggleToolbar);
    m_toolBarToggle->setCheckable(true);
    m_toolBarToggle->setProperty(kHelpAnchor, QStringLiteral("keys"));
    m_toolBarToggle->setChecked(true);
    view->addSeparator();
    m_transfersToggle = menuCommand(view, tr("T&ransfers"), CommandId::ToggleTransfers);
    m_transfersToggle->setObjectName(QStringLiteral("menuTransfers"));
    m_transfersToggle->setCheckable(true);
    m_transfersToggle->setProperty(kHelpAnchor, QStringLiteral("transfers"));
    connect(view, &QMenu::aboutToShow, this,
            [this] { m_toolBarToggle->setChecked(!m_toolBar->isHidden()); });

    // A command of its own on the menu bar, not a drop-down.
    QAction* publish = menuBar()->addAction(tr("&Publish"));
    publish->setObjectName(QStringLiteral("menuPublish"));
    publish->setProperty(kCommandId, CommandId::Publish);
    publish->setProperty(kHelpAnchor, QStringLiteral("publish"));
    connect(publish, &QAction::triggered, this,
            [this] { m_dispatcher.dispatch(CommandId::Publish, CommandSource::MenuOrShortcut); });

    QMenu* options = menuBar()->addMenu(tr("&Options"));
    menuCommand(options, tr("&Log Files"), CommandId::LogFiles)
        ->setProperty(kHelpAnchor, QStringLiteral("logfiles"));
    menuCommand(options, tr("Publishing &Options..."), CommandId::PublishingOptions)
        ->setObjectName(QStringLiteral("menuPublishingOptions"));
    options->actions().constLast()->setProperty(kHelpAnchor, QStringLiteral("publishing-options"));
    options->addSeparator();
    menuCommand(options, tr("Add a Folder as One &Entry..."), CommandId::AddFolderEntry)
        ->setObjectName(QStringLiteral("menuAddFolderEntry"));
    options->actions().constLast()->setProperty(kHelpAnchor, QStringLiteral("add-folder-entry"));
    options->addSeparator();
    menuCommand(options, tr("P&review..."), CommandId::Preview)
        ->setObjectName(QStringLiteral("menuPreview"));
    options->actions().constLast()->setProperty(kHelpAnchor, QStringLiteral("preview"));
    menuCommand(options, tr("Publish &All"), CommandId::PublishAll)
        ->setObjectName(QStringLiteral("menuPublishAll"));
    menuCommand(options, tr("&Forget What Was Published..."), CommandId::ForgetPublished)
        ->setObjectName(QStringLiteral("menuForget"));
    for (QAction* item : options->actions()) {
        if (item->property(kHelpAnchor).isNull()) {
            item->setProperty(kHelpAnchor, QStringLiteral("site"));
        }
    }

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    menuCommand(help, tr("&Help Topics"), CommandId::HelpTopics);
    help->addSeparator();
    menuCommand(help, tr("&About quarvel31..."), CommandId::About);
    help->actions().constFirst()->setProperty(kHelpAnchor, QStringLiteral("keys"));
    help->actions().constLast()->setProperty(kHelpAnchor, QStringLiteral("about"));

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
    m_toolBar->setWindowTitle(tr("Toolbar"));
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(true);
    m_toolBar->setFloatable(true);
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    // The action's text is the button's tooltip and what a screen reader says for it.
    auto button = [this](const char* icon, const char* text, const char* anchor, int id) {
        QAction* action = m_toolBar->addAction(
            QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(icon))), tr(text));
        action->setObjectName(QStringLiteral("tool_%1").arg(QLatin1String(icon)));
        action->setProperty(kCommandId, id);
        action->setProperty(kHelpAnchor, QLatin1String(anchor));
        connect(action, &QAction::triggered, this,
                [this, id] { m_dispatcher.dispatch(id, CommandSource::Control); });
    };
    button("new", QT_TR_NOOP("New"), "sessions", CommandId::New);
    button("open", QT_TR_NOOP("Open"), "sessions", CommandId::Open);
    button("save", QT_TR_NOOP("Save"), "sessions", CommandId::Save);
    m_toolBar->addSeparator();
    button("publish", QT_TR_NOOP("Publish"), "publish", CommandId::Publish);
    m_toolBar->addSeparator();
    button("logfiles", QT_TR_NOOP("Log Files"), "logfiles", CommandId::LogFiles);
    m_toolBar->addSeparator();
    button("about", QT_TR_NOOP("About"), "about", CommandId::About);
}

// A status bar at the bottom follows the view's runs (progress, failure reasons, Stop),
// and while a run goes only the commands that may run beside it stay enabled.
void CMainFrame::followRuns() {
    auto* bar = new RunStatusBar(m_dispatcher, this);
    setStatusBar(bar);
    bar->follow(m_view->run(), m_view->statusWindow());
    connect(m_view, &CQuarvel31View::told, bar, &RunStatusBar::showNote);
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
        case CommandId::ToggleTransfers:
            showTransfers(m_transfersDock->isHidden());
            return true;
        case CommandId::ShowTransfers:
            showTransfers(true);
            static_cast<TransfersPanel*>(m_transfersDock->widget())->list()->setFocus();
            return true;
        case CommandId::HelpTopics:
        case CommandId::DefaultHelp:
            showHelp({});
            return true;
        case CommandId::ContextHelp:
            // F1: the section of the control with the focus, unless a menu item or a click
            // in help mode named another.
            showHelp(m_helpAnchor.value_or(helpAnchorOf(QApplication::focusWidget())));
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
    for (const QString& candidate :
         {dir + QLatin1Char('/') + kHelpName,
          dir + QStringLiteral("/" QUARVEL_DATA_FROM_DESKTOP "/") + kHelpName}) {
        if (QFileInfo(candidate).isFile()) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

void CMainFrame::showHelp(const QString& anchor) {
    const QString path = helpFilePath();
    if (path.isEmpty()) {
        m_ui.messageBox(tr("The help file %1 was not found beside the program or in its share "
                           "folder.")
                            .arg(kHelpName)
                            .toStdString(),
                        MessageBoxType::Ok);
        return;
    }
    if (!m_openHelp(path, anchor)) {
        m_ui.messageBox(tr("The help page %1 could not be shown. Open that file in a web browser "
                           "to read it.")
                            .arg(path)
                            .toStdString(),
                        MessageBoxType::Ok);
    }
}

void CMainFrame::askForHelp(const QString& anchor, CommandSource source) {
    m_helpAnchor = anchor;
    m_dispatcher.dispatch(CommandId::ContextHelp, source);
    m_helpAnchor.reset();
}

// F1 in an open menu, or a menu item clicked in help mode: the menus close and the help is
// shown, at that item's section, instead of running the item.
void CMainFrame::helpFromMenu(const QString& anchor) {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    askForHelp(anchor, CommandSource::MenuOrShortcut);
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
                const QString anchor = helpAnchorOf(menu);
                leaveHelpMode();
                helpFromMenu(anchor);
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
                    helpFromMenu(item->property(kHelpAnchor).toString());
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
            QString anchor = helpAnchorOf(watched);
            if (auto* bar = qobject_cast<QMenuBar*>(watched)) {
                QAction* item = bar->actionAt(static_cast<QHelpEvent*>(event)->pos());
                if (!item || item->menu()) {
                    bar->setActiveAction(item);
                    return true;
                }
                anchor = item->property(kHelpAnchor).toString();
            }
            leaveHelpMode();
            askForHelp(anchor, CommandSource::Control);
            return true;
        }
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_closeApproved || !m_view || m_view->queryClose()) {
        // The next start shows no transfers list: the size to keep is the window's without it.
        if (m_transfersDock != nullptr) {
            showTransfers(false);
        }
        if (m_remembered) {
            m_remembered->setWindowGeometry(saveGeometry());
        }
        if (m_helpWindow) {
            m_helpWindow->close();
        }
        event->accept();
    } else {
        event->ignore();
    }
}
