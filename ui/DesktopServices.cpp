#include "ui/DesktopServices.h"

#include "ui/BackgroundRun.h"
#include "ui/CQuarvel31View.h"

void DesktopServices::readForm() {
    callOnGuiThread([&] { m_view->readForm(); });
}

// From a run's worker the values are taken here, on the run's own thread, and handed over
// without waiting: the run goes on with its next upload while the form shows them. Of a
// growing transcript only the new tail is handed over.
void DesktopServices::showForm() {
    if (!backgroundRunActive() || isGuiThread()) {
        callOnGuiThread([&] { m_view->showForm(); });
        return;
    }
    const SessionState& s = m_view->session();
    FormValues values{s.password,         s.localPath, s.serverName,   s.userName,
                      s.publishDirectory, {},          s.savePassword, false};
    const int run = backgroundRunNumber();
    if (m_sentRun == run && s.transcript.size() >= m_sentTranscript.size() &&
        s.transcript.compare(0, m_sentTranscript.size(), m_sentTranscript) == 0) {
        values.transcript = s.transcript.substr(m_sentTranscript.size());
        values.transcriptIsTail = true;
        m_sentTranscript += values.transcript;
    } else {
        values.transcript = s.transcript;
        m_sentTranscript = s.transcript;
        m_sentRun = run;
    }
    postToGuiThread([view = m_view, values = std::move(values)] { view->showValues(values); });
}

std::optional<int> DesktopServices::selectedIndex(ListBox list) {
    std::optional<int> index;
    callOnGuiThread([&] { index = m_view->selectedIndex(list); });
    return index;
}

// The run need not wait for these three: they hand nothing back, and what the run asks of
// the GUI thread next is queued behind them, so their order stays.
void DesktopServices::repaintStatus() {
    postToGuiThread([view = m_view] { view->repaintStatus(); });
}

void DesktopServices::setProgressRange(int n) {
    postToGuiThread([view = m_view, n] { view->setProgressRange(n); });
}

void DesktopServices::setProgressPos(int pos) {
    postToGuiThread([view = m_view, pos] { view->setProgressPos(pos); });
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
