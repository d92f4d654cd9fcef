// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FormField.h"

#include <QPalette>
#include <limits>

FormField::FormField(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(std::numeric_limits<int>::max());
}

void FormField::setValue(const std::string& value) {
    if (value == m_value && text() == m_shown) {
        return;
    }
    m_value = value;
    m_shown = QString::fromStdString(value);
    setText(m_shown);
}

std::string FormField::value() {
    const QString now = text();
    if (now != m_shown) {
        m_shown = now;
        m_value = now.toStdString();
    }
    return m_value;
}

void FormField::maskAsPassword() {
    setEchoMode(QLineEdit::Password);
    // The style sheet's password character is the one way to choose it for one field.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

void FormField::showReadOnly(bool readOnly) {
    setReadOnly(readOnly);
    if (!readOnly) {
        setPalette(QPalette());  // the one the field inherits, as before
        return;
    }
    QPalette look = palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        look.setBrush(group, QPalette::Base, look.brush(group, QPalette::Window));
    }
    setPalette(look);
}
