// SPDX-License-Identifier: GPL-3.0-or-later
// The window around the form: its controls where the form puts them at the window's first
// size, and what happens to them when the window grows.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <map>

#include "tests/gui/GuiFixture.h"
#include "ui/DialogUnits.h"

namespace {

// A control of the form and its place there, in dialog units.
struct Place {
    const char* name;  // object name, or the text of a label or group box
    int x, y, w, h;
    bool text;  // a label or check box, which may be widened to show its text whole
};

const Place kPlaces[] = {
    {"Connection Information", 5, 14, 135, 109, false},
    {"Server Name", 17, 30, 42, 8, true},
    {"serverName", 17, 38, 111, 14, false},
    {"User Name", 17, 54, 36, 8, true},
    {"userName", 17, 62, 111, 14, false},
    {"Password", 17, 78, 32, 8, true},
    {"password", 17, 86, 111, 14, false},
    {"savePassword", 59, 104, 69, 14, true},
    {"status", 152, 20, 418, 87, false},
    {"clearStatus", 156, 110, 85, 18, false},
    {"progress", 246, 113, 324, 14, false},
    {"Available Web Files", 5, 134, 280, 161, false},
    {"localPath", 11, 148, 226, 15, false},
    {"browse", 241, 148, 36, 14, false},
    {"addFolder", 11, 167, 30, 14, false},
    {"addPath", 11, 190, 30, 14, false},
    {"removeAvailable", 11, 230, 30, 14, false},
    {"clearAvailable", 11, 244, 30, 14, false},
    {"availableList", 43, 167, 234, 120, false},
    {"Publish List", 289, 134, 280, 161, false},
    {"moveSelected", 295, 190, 30, 14, false},
    {"moveAll", 295, 204, 30, 14, false},
    {"returnSelected", 295, 230, 30, 14, false},
    {"returnAll", 295, 244, 30, 14, false},
    {"publishList", 328, 167, 234, 120, false},
    {"Publish To", 291, 152, 34, 8, true},
    {"publishTo", 327, 148, 234, 15, false},
};

QString shownText(QWidget* widget) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        text = group->title();
    }
    return text.remove(QLatin1Char('&'));
}

}  // namespace

class WindowLayoutTest : public GuiTest {
protected:
    QWidget* form() { return view().widget(); }

    // The control by its object name, else by the text it shows.
    QWidget* control(const char* name) {
        const QString wanted = QString::fromLatin1(name);
        for (QWidget* widget : form()->findChildren<QWidget*>()) {
            if (widget->objectName() == wanted || shownText(widget) == wanted) {
                return widget;
            }
        }
        ADD_FAILURE() << "no control " << name;
        return nullptr;
    }
    // Its rectangle in the form's coordinates, whatever its parent inside the form.
    QRect onForm(QWidget* widget) { return {widget->mapTo(form(), QPoint(0, 0)), widget->size()}; }
    std::map<std::string, QRect> allPlaces() {
        std::map<std::string, QRect> rects;
        for (const Place& place : kPlaces) {
            if (QWidget* widget = control(place.name)) {
                rects[place.name] = onForm(widget);
            }
        }
        return rects;
    }
};

TEST_F(WindowLayoutTest, AtTheWindowsFirstSizeEveryControlIsWhereTheFormPutsIt) {
    start();
    ASSERT_EQ(frame().size(), QSize(881, 578));
    const DialogUnits du(DialogUnits::formFont());
    EXPECT_EQ(form()->size(), du.size(570, 296));
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        QWidget* widget = control(place.name);
        ASSERT_NE(widget, nullptr);
        const QRect expected = du.rect(place.x, place.y, place.w, place.h);
        const QRect actual = onForm(widget);
        if (place.text) {
            // Widened where its text needs it, in the font as it is; a label before its
            // field ("Publish To") to the left, short of the field.
            EXPECT_EQ(actual.top(), expected.top());
            EXPECT_LE(actual.left(), expected.left());
            EXPECT_EQ(actual.height(), expected.height());
            EXPECT_GE(actual.right(), expected.right());
            EXPECT_GE(actual.width(), widget->sizeHint().width());
            EXPECT_NE(widget->font().stretch(), QFont::Condensed);
        } else {
            EXPECT_EQ(actual, expected);
        }
        EXPECT_TRUE(widget->isVisible());
    }
    EXPECT_LT(onForm(control("Publish To")).right(), onForm(control("publishTo")).left());
    EXPECT_FALSE(view().horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view().verticalScrollBar()->isVisible());
}

// Half as large again: the lists and the status window take the room, every other control
// keeps its size, nothing overlaps, and the whole form shows without scroll bars.
TEST_F(WindowLayoutTest, AWindowHalfAsLargeAgainGivesItsRoomToTheListsAndTheStatusWindow) {
    start();
    const std::map<std::string, QRect> before = allPlaces();
    frame().resize(frame().size() * 3 / 2);
    QTest::qWait(20);
    const std::map<std::string, QRect> after = allPlaces();
    shoot(frame(), "window-1.5.png");

    const QSize grown = frame().size() - CMainFrame::sizeAtRest();
    for (const char* name : {"availableList", "publishList", "status"}) {
        SCOPED_TRACE(name);
        EXPECT_GT(after.at(name).width(), before.at(name).width() + grown.width() / 3);
        EXPECT_GT(after.at(name).height(), before.at(name).height() + grown.height() / 4);
    }
    EXPECT_EQ(after.at("status").width() - before.at("status").width(), grown.width());
    EXPECT_EQ(after.at("progress").right(), after.at("status").right());
    for (const char* name : {"serverName", "password", "localPath", "publishTo"}) {
        EXPECT_EQ(after.at(name).height(), before.at(name).height()) << name;
    }
    for (QPushButton* button : form()->findChildren<QPushButton*>()) {
        EXPECT_EQ(button->size(), before.at(button->objectName().toStdString()).size())
            << button->objectName().toStdString();
    }
    // Each button beside its list stays where it was against the list's top.
    const QRect list = after.at("availableList");
    EXPECT_EQ(after.at("addPath").topLeft() - list.topLeft(),
              before.at("addPath").topLeft() - before.at("availableList").topLeft());
    EXPECT_EQ(
        after.at("moveAll").left(),
        list.right() + 1 + (before.at("moveAll").left() - before.at("availableList").right() - 1));

    // No two controls overlap, apart from a group box and what it frames, and each is
    // inside the form.
    for (const auto& [name, rect] : after) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(form()->rect().contains(rect));
        QWidget* widget = control(name.c_str());
        for (const auto& [otherName, other] : after) {
            QWidget* otherWidget = control(otherName.c_str());
            if (name < otherName && !widget->isAncestorOf(otherWidget) &&
                !otherWidget->isAncestorOf(widget)) {
                EXPECT_FALSE(rect.intersects(other)) << "overlaps " << otherName;
            }
        }
    }
    EXPECT_FALSE(view().horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view().verticalScrollBar()->isVisible());

    // Back at the first size, every control is where it was.
    frame().resize(CMainFrame::sizeAtRest());
    QTest::qWait(20);
    EXPECT_EQ(allPlaces(), before);
}
