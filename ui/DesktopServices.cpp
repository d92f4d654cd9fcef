#include "ui/DesktopServices.h"

#include "ui/BackgroundRun.h"
#include "ui/CQuarvel31View.h"

void DesktopServices::readForm() {
    callOnGuiThread([&] { m_view->readForm(); });
}

void DesktopServices::showForm() {
    callOnGuiThread([&] { m_view->showForm(); });
}

std::optional<int> DesktopServices::selectedIndex(ListBox list) {
    std::optional<int> index;
    callOnGuiThread([&] { index = m_view->selectedIndex(list); });
    return index;
}

void DesktopServices::repaintStatus() {
    callOnGuiThread([&] { m_view->repaintStatus(); });
}

void DesktopServices::setProgressRange(int n) {
    callOnGuiThread([&] { m_view->setProgressRange(n); });
}

void DesktopServices::setProgressPos(int pos) {
    callOnGuiThread([&] { m_view->setProgressPos(pos); });
}

int DesktopServices::messageBox(const std::string& text, unsigned type) {
    int result = MessageBoxResult::Cancel;
    callOnGuiThread([&] { result = m_modal.messageBox(text, type); });
    return result;
}

std::optional<std::string> DesktopServices::chooseFile(
    FileDialogStyle style, const std::optional<std::string>& defaultExt,
    const std::optional<std::string>& initialName, const std::string& filter) {
    std::optional<std::string> path;
    callOnGuiThread([&] { path = m_modal.chooseFile(style, defaultExt, initialName, filter); });
    return path;
}

void DesktopServices::setMainTitle(const std::string& title) {
    callOnGuiThread([&] {
        if (m_mainWindow) {
            // Qt reads "[*]" as the modified marker; doubled it stands for itself.
            m_mainWindow->setWindowTitle(QString::fromStdString(title).replace(
                QStringLiteral("[*]"), QStringLiteral("[*][*]")));
        }
    });
}
