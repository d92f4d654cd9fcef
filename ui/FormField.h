#pragma once

#include <QLineEdit>
#include <string>

// A single-line field of the form. It keeps the text it was given beside the widget, so
// reading a field the user did not edit gives back exactly that text, byte for byte.
class FormField : public QLineEdit {
public:
    explicit FormField(QWidget* parent = nullptr);

    void setValue(const std::string& value);
    std::string value();

private:
    std::string m_shown;
};
