// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CQuarvel31View.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <vector>

#include "ui/CommandIds.h"
#include "ui/DialogUnits.h"
#include "ui/FormField.h"
#include "ui/HelpWindow.h"
#include "ui/PathListModel.h"
#include "ui/PathListView.h"
#include "ui/StatusWindow.h"

// The form's controls at their places, in dialog units of the form's font, and how they
// grow with a window larger than the one the form was drawn for.

namespace {

constexpr int kFormWidth = 570;
constexpr int kFormHeight = 296;

// The share of the form's extra width a control moves or grows by: none, the left half
// (the available files' side), the right half (the publish list's side) or all of it.
enum class Across : unsigned char { None, Left, Right, All };
// The share of the extra height: none, the status window's part, the lists' part, or both.
enum class Down : unsigned char { None, Status, Lists, All };

// How one control follows the form's size: its place at the form's own size (in the form's
// pixels), and the shares it moves and grows by.
struct Follower {
    QWidget* widget;
    QRect atRest;
    Across moveX, growW;
    Down moveY, growH;
};

// The form's surface. Enter that no control takes (a single-line field, a list box, the
// check box) presses the default button, as in a dialog.
class FormPage : public QWidget {
public:
    FormPage(QWidget* parent, QSize atRest) : QWidget(parent), m_atRest(atRest) {
        setMinimumSize(atRest);
        resize(atRest);
    }
    QPushButton* defaultButton = nullptr;

    void follow(QWidget* widget, Across moveX, Across growW, Down moveY, Down growH) {
        m_followers.push_back({widget, widget->geometry(), moveX, growW, moveY, growH});
    }

    // Which button looks like the default follows the focus, as in a dialog: a focused push
    // button, which Enter presses, else the form's default button. Qt does this only inside
    // a QDialog; on a plain widget a button that loses the focus also loses the look for
    // good, which a message box taking the focus would do to ">". Focus that leaves the
    // form (a message box, another window) keeps the look as it was.
    void followFocus(QWidget* now) {
        if (!m_looksDefault || (now && isAncestorOf(now))) {
            auto* pushed = qobject_cast<QPushButton*>(now);
            m_looksDefault = pushed && pushed->autoDefault() ? pushed : defaultButton;
        }
        for (QPushButton* button : findChildren<QPushButton*>()) {
            button->setDefault(button == m_looksDefault);
        }
    }

    // Every control at its place for the form's present size. The extra width is shared
    // by the two lists (and with them their groups and fields), the buttons between them
    // keeping their place beside the available list; the status window and the progress
    // bar take all of it. The extra height goes two fifths to the status window and the
    // rest to the lists; what lies below the status window moves down with it.
    void layOut() {
        const int dx = std::max(0, width() - m_atRest.width());
        const int dy = std::max(0, height() - m_atRest.height());
        const int statusDy = dy * 2 / 5;
        auto across = [&](Across share) {
            switch (share) {
                case Across::Left:
                    return dx / 2;
                case Across::Right:
                    return dx - dx / 2;
                case Across::All:
                    return dx;
                case Across::None:
                    break;
            }
            return 0;
        };
        auto down = [&](Down share) {
            switch (share) {
                case Down::Status:
                    return statusDy;
                case Down::Lists:
                    return dy - statusDy;
                case Down::All:
                    return dy;
                case Down::None:
                    break;
            }
            return 0;
        };
        QHash<QWidget*, QRect> onForm;  // each control's new place, in the form's pixels
        for (const Follower& f : m_followers) {
            const QRect place(f.atRest.x() + across(f.moveX), f.atRest.y() + down(f.moveY),
                              f.atRest.width() + across(f.growW),
                              f.atRest.height() + down(f.growH));
            onForm.insert(f.widget, place);
            // A control inside a group box is placed in the box's coordinates.
            QWidget* parent = f.widget->parentWidget();
            f.widget->setGeometry(
                parent == this ? place : place.translated(-onForm.value(parent).topLeft()));
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        layOut();
    }

    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && defaultButton && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
            defaultButton->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QSize m_atRest;
    std::vector<Follower> m_followers;  // parents before the controls they hold
    QPushButton* m_looksDefault = nullptr;
};

// A group box's mnemonic moves the focus to the list it frames, not to the first control
// inside it in Tab order.
class FocusOnMnemonic : public QObject {
public:
    FocusOnMnemonic(QWidget* group, QWidget* target) : QObject(group), m_target(target) {
        group->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Shortcut) {
            m_target->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_target;
};

// The name a screen reader says for a control, and its tooltip, in the same words.
void describe(QWidget* widget, const QString& what) {
    widget->setAccessibleName(what);
    widget->setToolTip(what);
}

}  // namespace

// The Folder button's other way, on its context menu (right click, the menu key): the
// folder as one entry, whose files each run gathers anew. A menu leaves the button where the
// form has it.
void CQuarvel31View::offerFolderEntry(QPushButton* addFolder) {
    addFolder->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(addFolder, &QWidget::customContextMenuRequested, this, [this, addFolder](QPoint at) {
        QMenu menu(addFolder);
        menu.setObjectName(QStringLiteral("addFolderMenu"));
        QAction* every = menu.addAction(tr("Add Every &File of a Folder..."));
        QAction* entry = menu.addAction(tr("Add a Folder as One &Entry..."));
        entry->setObjectName(QStringLiteral("addFolderEntry"));
        QAction* chosen = menu.exec(addFolder->mapToGlobal(at));
        if (chosen == every) {
            m_dispatcher.dispatch(CommandId::AddFolder, CommandSource::Control);
        } else if (chosen == entry) {
            m_dispatcher.dispatch(CommandId::AddFolderEntry, CommandSource::Control);
        }
    });
}

void CQuarvel31View::buildForm() {
    const QFont font = DialogUnits::formFont();
    const DialogUnits du(font);
    auto* page = new FormPage(this, du.size(kFormWidth, kFormHeight));
    m_form = page;
    m_form->setFont(font);
    m_formAtRest = du.size(kFormWidth, kFormHeight);

    // The group boxes come first, so that the controls they frame can be their children;
    // they take no focus, so the tab order stays the order the controls are made in.
    auto group = [&](const char* name, const char* text, const char* anchor, int x, int y, int w,
                     int h, Across moveX, Across growW, Down moveY, Down growH) {
        auto* g = new QGroupBox(tr(text), m_form);
        g->setObjectName(QLatin1String(name));
        g->setProperty(kHelpAnchor, QLatin1String(anchor));
        du.place(g, x, y, w, h);
        page->follow(g, moveX, growW, moveY, growH);
        return g;
    };
    QGroupBox* connection =
        group("connectionGroup", QT_TR_NOOP("Connection Information"), "account", 5, 14, 135, 109,
              Across::None, Across::None, Down::None, Down::None);
    QGroupBox* available =
        group("availableGroup", QT_TR_NOOP("&Available Web Files"), "available", 5, 134, 280, 161,
              Across::None, Across::Left, Down::Status, Down::Lists);
    QGroupBox* publishing =
        group("publishGroup", QT_TR_NOOP("Publish &List"), "publishlist", 289, 134, 280, 161,
              Across::Left, Across::Right, Down::Status, Down::Lists);

    // Every control below is placed in the form's coordinates first; the page's layout then
    // puts it into its group's.
    auto field = [&](QWidget* parent, const char* name, const char* anchor, int x, int y, int w,
                     int h, Across moveX, Across growW, Down moveY) {
        auto* edit = new FormField(parent);
        edit->setObjectName(QLatin1String(name));
        edit->setProperty(kHelpAnchor, QLatin1String(anchor));
        du.place(edit, x, y, w, h);
        page->follow(edit, moveX, growW, moveY, Down::None);
        // A user's edit is a change to the session.
        connect(edit, &QLineEdit::textEdited, this, [this] { m_session.modified = 1; });
        return edit;
    };
    auto button = [&](QWidget* parent, const char* name, const char* text, const char* what,
                      const char* anchor, int id, int x, int y, int w, int h, Across moveX,
                      Down moveY) {
        auto* push = new QPushButton(tr(text), parent);
        push->setObjectName(QLatin1String(name));
        push->setProperty(kHelpAnchor, QLatin1String(anchor));
        push->setAutoDefault(true);  // Enter on a focused button presses it
        if (what) {
            describe(push, tr(what));
        }
        du.place(push, x, y, w, h);
        page->follow(push, moveX, Across::None, moveY, Down::None);
        connect(push, &QPushButton::clicked, this,
                [this, id] { m_dispatcher.dispatch(id, CommandSource::Control); });
        m_buttons.push_back(push);
        return push;
    };
    // A label names the field after it for a screen reader, and its mnemonic (chosen not to
    // clash with the menu bar's) moves the focus there.
    // One before its field grows to the left where its text needs more room (rightEdge).
    auto label = [&](QWidget* parent, const char* name, const char* text, QWidget* buddy, int x,
                     int y, int w, int h, Across moveX, Down moveY, int rightEdge = -1) {
        auto* l = new QLabel(tr(text), parent);
        l->setObjectName(QLatin1String(name));
        l->setBuddy(buddy);
        if (rightEdge < 0) {
            du.placeText(l, x, y, w, h);
        } else {
            du.placeText(l, x, y, w, h, rightEdge);
        }
        page->follow(l, moveX, Across::None, moveY, Down::None);
        return l;
    };
    // Delete removes the selected entry as the list's "<" does; what is dropped on a list
    // is added to it.
    auto list = [&](QWidget* parent, const char* name, const char* what, const char* anchor,
                    ListBox which, PathList& paths, PathListModel*& model, int x, int y,
                    Across moveX, Across growW) {
        auto* view = new PathListView(parent);
        const int removeId =
            which == ListBox::Available ? CommandId::RemoveAvailable : CommandId::ReturnSelected;
        view->onDelete = [this, removeId] {
            m_dispatcher.dispatch(removeId, CommandSource::MenuOrShortcut);
        };
        view->onDrop = [this, which](std::vector<std::string> paths) {
            dropped(which, std::move(paths));
        };
        view->setObjectName(QLatin1String(name));
        view->setProperty(kHelpAnchor, QLatin1String(anchor));
        view->setAccessibleName(tr(what));
        model = new PathListModel(paths);
        view->setModel(model);
        view->setUniformItemSizes(true);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        du.place(view, x, y, 234, 120);
        page->follow(view, moveX, growW, Down::Status, Down::Lists);
        return view;
    };

    // Template order, which is the tab order.
    m_serverName = field(connection, "serverName", "server-name", 17, 38, 111, 14, Across::None,
                         Across::None, Down::None);
    m_userName = field(connection, "userName", "user-name", 17, 62, 111, 14, Across::None,
                       Across::None, Down::None);
    m_password = field(connection, "password", "password", 17, 86, 111, 14, Across::None,
                       Across::None, Down::None);
    m_password->maskAsPassword();
    m_localPath = field(available, "localPath", "local-path", 11, 148, 226, 15, Across::None,
                        Across::Left, Down::Status);
    describe(m_localPath, tr("Path of a file to add to the available files"));
    button(available, "browse", QT_TR_NOOP("&Browse"),
           QT_TR_NOOP("Choose files to add to the available files"), "browse", CommandId::Browse,
           241, 148, 36, 14, Across::Left, Down::Status);
    QPushButton* addFolder =
        button(available, "addFolder", QT_TR_NOOP("Fol&der"),
               QT_TR_NOOP("Add every file of a folder to the list"), "add-folder",
               CommandId::AddFolder, 11, 167, 30, 14, Across::None, Down::Status);
    offerFolderEntry(addFolder);
    m_defaultButton =
        button(available, "addPath", QT_TR_NOOP(">"), QT_TR_NOOP("Add to available files"),
               "add-path", CommandId::AddPath, 11, 190, 30, 14, Across::None, Down::Status);
    page->defaultButton = m_defaultButton;
    page->followFocus(nullptr);
    connect(qApp, &QApplication::focusChanged, page,
            [page](QWidget*, QWidget* now) { page->followFocus(now); });
    button(available, "removeAvailable", QT_TR_NOOP("<"),
           QT_TR_NOOP("Remove selected from available files"), "remove-available",
           CommandId::RemoveAvailable, 11, 230, 30, 14, Across::None, Down::Status);
    button(available, "clearAvailable", QT_TR_NOOP("<<"), QT_TR_NOOP("Remove all available files"),
           "clear-available", CommandId::ClearAvailable, 11, 244, 30, 14, Across::None,
           Down::Status);
    m_availableList = list(available, "availableList", QT_TR_NOOP("Available web files"),
                           "available", ListBox::Available, m_session.availableList,
                           m_availableModel, 43, 167, Across::None, Across::Left);
    button(publishing, "moveSelected", QT_TR_NOOP(">"), QT_TR_NOOP("Move selected to publish list"),
           "move-selected", CommandId::MoveSelected, 295, 190, 30, 14, Across::Left, Down::Status);
    button(publishing, "moveAll", QT_TR_NOOP(">>"), QT_TR_NOOP("Move all to publish list"),
           "move-all", CommandId::MoveAll, 295, 204, 30, 14, Across::Left, Down::Status);
    button(publishing, "returnSelected", QT_TR_NOOP("<"),
           QT_TR_NOOP("Return selected to available files"), "return-selected",
           CommandId::ReturnSelected, 295, 230, 30, 14, Across::Left, Down::Status);
    button(publishing, "returnAll", QT_TR_NOOP("<<"), QT_TR_NOOP("Return all to available files"),
           "return-all", CommandId::ReturnAll, 295, 244, 30, 14, Across::Left, Down::Status);
    label(connection, "serverNameLabel", QT_TR_NOOP("&Server Name"), m_serverName, 17, 30, 42, 8,
          Across::None, Down::None);
    label(connection, "userNameLabel", QT_TR_NOOP("&User Name"), m_userName, 17, 54, 36, 8,
          Across::None, Down::None);
    label(connection, "passwordLabel", QT_TR_NOOP("Pass&word"), m_password, 17, 78, 32, 8,
          Across::None, Down::None);

    m_status = new StatusWindow(m_form);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setProperty(kHelpAnchor, QLatin1String("transcript"));
    m_status->setAccessibleName(tr("Status window"));
    m_status->setFocusPolicy(Qt::ClickFocus);  // no tab stop
    du.place(m_status, 152, 20, 418, 87);
    page->follow(m_status, Across::None, Across::All, Down::None, Down::Status);

    button(m_form, "clearStatus", QT_TR_NOOP("&Clear Status Window"), nullptr, "clear-status",
           CommandId::ClearStatus, 156, 110, 85, 18, Across::None, Down::Status);

    m_progress = new QProgressBar(m_form);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setProperty(kHelpAnchor, QLatin1String("publish"));
    m_progress->setAccessibleName(tr("Publishing progress"));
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
    page->follow(m_progress, Across::None, Across::All, Down::Status, Down::None);

    m_publishList =
        list(publishing, "publishList", QT_TR_NOOP("Publish list"), "publishlist", ListBox::Publish,
             m_session.publishList, m_publishModel, 328, 167, Across::Left, Across::Right);
    new FocusOnMnemonic(available, m_availableList);
    new FocusOnMnemonic(publishing, m_publishList);
    m_publishTo = field(publishing, "publishTo", "publish-to", 327, 148, 234, 15, Across::Left,
                        Across::Right, Down::Status);
    label(publishing, "publishToLabel", QT_TR_NOOP("Publish &To"), m_publishTo, 291, 152, 34, 8,
          Across::Left, Down::Status, 326);

    m_savePassword = new QCheckBox(tr("Save Password?"), connection);
    m_savePassword->setObjectName(QStringLiteral("savePassword"));
    m_savePassword->setProperty(kHelpAnchor, QLatin1String("save-password"));
    m_savePassword->setLayoutDirection(Qt::RightToLeft);  // the text left of the box
    du.placeText(m_savePassword, 59, 104, 69, 14);
    page->follow(m_savePassword, Across::None, Across::None, Down::None, Down::None);
    connect(m_savePassword, &QCheckBox::clicked, this, [this] { m_session.modified = 1; });

    page->layOut();
}
