// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <string>

#include "publish/Destination.h"
#include "publish/SiteSettings.h"
#include "services/UiServices.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The Publishing Options dialog: the site settings of one destination. OK copies the
// controls into `settings` before closing, when they hold a setting that can be kept (the
// site folder a full path or empty, the speed limit a rate or empty); Cancel copies nothing.
class CPublishingOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // `defaultSiteFolder` is the folder the kept folders are relative to when none is
    // given (the deepest one that holds every publish-list entry), shown in the empty field.
    CPublishingOptionsDialog(UiServices& ui, const Destination& destination,
                             std::string defaultSiteFolder, QWidget* owner);

    SiteSettings settings;

    // Controls into `settings` (save) or `settings` into the controls.
    void doDataExchange(bool save);
    void accept() override;
    int exec() override;

private:
    void browseSiteFolder();
    void followKeepFolders();
    void followChangedOnly();

    UiServices& m_ui;
    std::string m_defaultSiteFolder;
    QCheckBox* m_keepFolders = nullptr;
    QLineEdit* m_siteFolder = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_changedOnly = nullptr;
    QRadioButton* m_passive = nullptr;
    QRadioButton* m_active = nullptr;
    QSpinBox* m_connections = nullptr;
    QLineEdit* m_limitRate = nullptr;
    QCheckBox* m_temporaryNames = nullptr;
    QCheckBox* m_checkServer = nullptr;
    QCheckBox* m_deleteRemoved = nullptr;
    QPlainTextEdit* m_exclude = nullptr;
};
