#include "ui/FormField.h"

#include <limits>

FormField::FormField(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(std::numeric_limits<int>::max());
}

void FormField::setValue(const std::string& value) {
    if (value == m_shown && !isModified()) {
        return;
    }
    setText(QString::fromStdString(value));  // clears isModified()
    m_shown = value;
}

std::string FormField::value() {
    if (isModified()) {
        m_shown = text().toStdString();
        setModified(false);
    }
    return m_shown;
}
