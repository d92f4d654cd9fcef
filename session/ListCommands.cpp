#include "session/ListCommands.h"

namespace {

// Adds the selected entry of one list to the other and removes it from the first.
void moveSelected(SessionState& s, UiServices& ui, ListBox fromBox, PathList& from, PathList& to) {
    s.modified = 1;
    ui.readForm();
    if (const auto index = ui.selectedIndex(fromBox)) {
        to.add(from.at(*index));
        from.removeAt(*index);
    }
    ui.showForm();
}

// The copy loop of the "all" moves: reads the source by index, count read anew each time.
void copyAll(const PathList& from, PathList& to) {
    for (int i = 0; i < from.count(); ++i) {
        to.add(from.at(i));
    }
}

}  // namespace

void addPath(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    if (!s.localPath.empty()) {
        // One question for every exactly equal entry; No ends the command at once.
        for (int i = 0; i < s.availableList.count(); ++i) {
            if (s.availableList.at(i) == s.localPath &&
                ui.messageBox("That path is already in your list of files.\n"
                              "Do you wish to add it again?",
                              MessageBoxType::YesNo) == MessageBoxResult::No) {
                return;
            }
        }
        s.availableList.add(s.localPath);
    }
    ui.showForm();
}

void removeAvailable(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    if (const auto index = ui.selectedIndex(ListBox::Available)) {
        s.availableList.removeAt(*index);
    }
    ui.showForm();
}

void clearAvailable(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    s.availableList.clear();
    ui.showForm();
}

void moveToPublish(SessionState& s, UiServices& ui) {
    moveSelected(s, ui, ListBox::Available, s.availableList, s.publishList);
}

void moveAllToPublish(SessionState& s, UiServices& ui) {
    s.modified = 1;
    ui.readForm();
    copyAll(s.availableList, s.publishList);
    clearAvailable(s, ui);
    ui.showForm();
}

void returnToAvailable(SessionState& s, UiServices& ui) {
    moveSelected(s, ui, ListBox::Publish, s.publishList, s.availableList);
}

void returnAllToAvailable(SessionState& s, UiServices& ui) {
    copyAll(s.publishList, s.availableList);
    s.modified = 1;
    ui.readForm();
    s.publishList.clear();
    ui.showForm();
}
