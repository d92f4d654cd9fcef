// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CQuarvel31View.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>

#include "ui/CommandIds.h"
#include "ui/DialogUnits.h"
#include "ui/FormField.h"
#include "ui/PathListModel.h"
#include "ui/PathListView.h"
#include "ui/StatusWindow.h"

// The form's controls at their places, in dialog units of the form's font.

namespace {

constexpr int kFormWidth = 570;
constexpr int kFormHeight = 296;

// The form's surface. Enter that no control takes (a single-line field, a list box, the
// check box) presses the default button, as in a dialog.
class FormPage : public QWidget {
public:
    explicit FormPage(QWidget* parent) : QWidget(parent) {}
    QPushButton* defaultButton = nullptr;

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

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && defaultButton && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
            defaultButton->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QPushButton* m_looksDefault = nullptr;
};

}  // namespace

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
        m_buttons.push_back(push);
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
    // Delete removes the selected entry as the list's "<" does; what is dropped on a list
    // is added to it.
    auto list = [&](const char* name, ListBox which, PathList& paths, PathListModel*& model, int x,
                    int y) {
        auto* view = new PathListView(m_form);
        const int removeId =
            which == ListBox::Available ? CommandId::RemoveAvailable : CommandId::ReturnSelected;
        view->onDelete = [this, removeId] {
            m_dispatcher.dispatch(removeId, CommandSource::MenuOrShortcut);
        };
        view->onDrop = [this, which](std::vector<std::string> paths) {
            dropped(which, std::move(paths));
        };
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
    m_password->maskAsPassword();
    m_localPath = field("localPath", 11, 148, 226, 15);
    button("browse", "Browse", CommandId::Browse, 241, 148, 36, 14);
    button("addFolder", "Folder", CommandId::AddFolder, 11, 167, 30, 14)
        ->setToolTip(QStringLiteral("Add every file of a folder to the list"));
    m_defaultButton = button("addPath", ">", CommandId::AddPath, 11, 190, 30, 14);
    page->defaultButton = m_defaultButton;
    page->followFocus(nullptr);
    connect(qApp, &QApplication::focusChanged, page,
            [page](QWidget*, QWidget* now) { page->followFocus(now); });
    button("removeAvailable", "<", CommandId::RemoveAvailable, 11, 230, 30, 14);
    button("clearAvailable", "<<", CommandId::ClearAvailable, 11, 244, 30, 14);
    m_availableList = list("availableList", ListBox::Available, m_session.availableList,
                           m_availableModel, 43, 167);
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

    m_publishList =
        list("publishList", ListBox::Publish, m_session.publishList, m_publishModel, 328, 167);
    m_publishTo = field("publishTo", 327, 148, 234, 15);
    label("Publish To", 291, 152, 34, 8);

    m_savePassword = new QCheckBox(QStringLiteral("Save Password?"), m_form);
    m_savePassword->setObjectName(QStringLiteral("savePassword"));
    m_savePassword->setLayoutDirection(Qt::RightToLeft);  // the text left of the box
    du.placeText(m_savePassword, 59, 104, 69, 14);
    connect(m_savePassword, &QCheckBox::clicked, this, [this] { m_session.modified = 1; });
}
