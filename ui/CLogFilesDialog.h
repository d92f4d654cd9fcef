// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "services/UiServices.h"

class QCheckBox;
class QLineEdit;

// The Log Files dialog: the publish log's path and its "Reset Each Session" option.
// OK copies the controls into the two members before closing; Cancel copies nothing.
class CLogFilesDialog : public QDialog {
    Q_OBJECT
public:
    CLogFilesDialog(UiServices& ui, QWidget* owner);

    std::string logFilePath;
    std::int32_t resetLog = 0;

    // Controls into the members (save) or the members into the controls.
    void doDataExchange(bool save);
    void accept() override;
    int exec() override;

private:
    void browseLogFile();

    UiServices& m_ui;
    QLineEdit* m_path = nullptr;
    QCheckBox* m_reset = nullptr;
};
