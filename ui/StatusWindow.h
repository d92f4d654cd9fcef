#pragma once

#include <QPlainTextEdit>
#include <string>

// The read-only status window. It shows the transcript as plain lines and keeps the
// transcript as it was given (CR LF line ends) beside the widget, so reading it back gives
// exactly what was shown. A transcript that extends the one shown only appends its tail.
class StatusWindow : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit StatusWindow(QWidget* parent = nullptr);

    void setTranscript(const std::string& transcript);
    // The same as setTranscript(transcript() + tail), without handling the whole text.
    void appendTranscript(const std::string& tail);
    std::string transcript() const;

protected:
    // The window takes Enter (it does not reach the form's default button).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showTail(const std::string& tail);

    std::string m_transcript;
    bool m_edited = false;  // the widget's text changed other than through setTranscript
    bool m_updating = false;
};
