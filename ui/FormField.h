// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>
#include <string>

// A single-line field of the form. It keeps the text it was given beside the widget, so
// reading a field whose text has not changed since gives back exactly that text, byte for
// byte (also where the bytes are no UTF-8).
class FormField : public QLineEdit {
public:
    explicit FormField(QWidget* parent = nullptr);

    void setValue(const std::string& value);
    std::string value();
    // Masks the text with one asterisk per character (Qt's styles would draw dots).
    void maskAsPassword();
    // Read-only with the look of one: the window's colour behind the text, and no caret
    // (Qt draws none in a read-only field); the text can still be selected and copied.
    // Taken back, the field looks as it did.
    void showReadOnly(bool readOnly);

private:
    std::string m_value;  // as given
    QString m_shown;      // as the widget showed it
};
