// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CPublishingOptionsDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <utility>

#include "platform/RateLimit.h"
#include "publish/SiteCommands.h"
#include "session/ExcludePatterns.h"
#include "session/StartFolder.h"
#include "ui/DialogUnits.h"
#include "ui/HelpWindow.h"

CPublishingOptionsDialog::CPublishingOptionsDialog(UiServices& ui, const Destination& destination,
                                                   std::string defaultSiteFolder, QWidget* owner)
    : QDialog(owner), m_ui(ui), m_defaultSiteFolder(std::move(defaultSiteFolder)) {
    setObjectName(QStringLiteral("publishingOptionsDialog"));
    setWindowTitle(tr("Publishing Options"));
    setFont(DialogUnits::formFont());

    auto* layout = new QVBoxLayout(this);
    auto* forWhom = new QLabel(
        tr("For %1").arg(QString::fromStdString(describeDestination(destination))), this);
    forWhom->setObjectName(QStringLiteral("destination"));
    forWhom->setWordWrap(true);
    layout->addWidget(forWhom);

    auto* folders = new QGroupBox(tr("Folders"), this);
    auto* folderLayout = new QVBoxLayout(folders);
    m_keepFolders = new QCheckBox(tr("&Keep the folder structure"), folders);
    m_keepFolders->setObjectName(QStringLiteral("keepFolders"));
    folderLayout->addWidget(m_keepFolders);
    auto* siteRow = new QHBoxLayout;
    auto* siteLabel = new QLabel(tr("Local &site folder"), folders);
    m_siteFolder = new QLineEdit(folders);
    m_siteFolder->setObjectName(QStringLiteral("siteFolder"));
    m_siteFolder->setMinimumWidth(DialogUnits(font()).size(160, 0).width());
    siteLabel->setBuddy(m_siteFolder);
    m_browse = new QPushButton(tr("&Browse"), folders);
    m_browse->setObjectName(QStringLiteral("browseSiteFolder"));
    siteRow->addWidget(siteLabel);
    siteRow->addWidget(m_siteFolder, 1);
    siteRow->addWidget(m_browse);
    folderLayout->addLayout(siteRow);
    layout->addWidget(folders);

    auto* sending = new QGroupBox(tr("Sending"), this);
    auto* form = new QFormLayout(sending);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_changedOnly = new QCheckBox(tr("Only &changed files"), sending);
    m_changedOnly->setObjectName(QStringLiteral("changedOnly"));
    form->addRow(m_changedOnly);
    m_checkServer =
        new QCheckBox(tr("C&heck the server's files before skipping unchanged ones"), sending);
    m_checkServer->setObjectName(QStringLiteral("checkServer"));
    form->addRow(m_checkServer);
    auto* dataRow = new QHBoxLayout;
    m_passive = new QRadioButton(tr("&Passive"), sending);
    m_passive->setObjectName(QStringLiteral("passiveData"));
    m_active = new QRadioButton(tr("&Active"), sending);
    m_active->setObjectName(QStringLiteral("activeData"));
    auto* data = new QButtonGroup(this);
    data->addButton(m_passive);
    data->addButton(m_active);
    dataRow->addWidget(m_passive);
    dataRow->addWidget(m_active);
    dataRow->addStretch();
    form->addRow(tr("Data connections"), dataRow);
    m_connections = new QSpinBox(sending);
    m_connections->setObjectName(QStringLiteral("connections"));
    m_connections->setRange(kMinConnections, kMaxConnections);
    form->addRow(tr("&Number of connections"), m_connections);
    m_limitRate = new QLineEdit(sending);
    m_limitRate->setObjectName(QStringLiteral("limitRate"));
    m_limitRate->setPlaceholderText(tr("none (bytes a second, such as 500K or 2M)"));
    // Wide enough for the whole placeholder, at every scale and font.
    m_limitRate->setMinimumWidth(
        m_limitRate->fontMetrics().horizontalAdvance(m_limitRate->placeholderText()) +
        m_limitRate->fontMetrics().averageCharWidth() * 4);
    form->addRow(tr("Speed &limit"), m_limitRate);
    m_temporaryNames = new QCheckBox(tr("Upload under a &temporary name"), sending);
    m_temporaryNames->setObjectName(QStringLiteral("temporaryNames"));
    form->addRow(m_temporaryNames);
    layout->addWidget(sending);

    auto* what = new QGroupBox(tr("Files"), this);
    auto* whatLayout = new QVBoxLayout(what);
    m_deleteRemoved =
        new QCheckBox(tr("&Remove from the server the files removed from the site folder"), what);
    m_deleteRemoved->setObjectName(QStringLiteral("deleteRemoved"));
    whatLayout->addWidget(m_deleteRemoved);
    auto* excludeLabel =
        new QLabel(tr("Ne&ver publish (one pattern per line, such as *.psd or drafts/)"), what);
    whatLayout->addWidget(excludeLabel);
    m_exclude = new QPlainTextEdit(what);
    m_exclude->setObjectName(QStringLiteral("exclude"));
    m_exclude->setTabChangesFocus(true);
    m_exclude->setLineWrapMode(QPlainTextEdit::NoWrap);
    QStringList always;
    for (const std::string& pattern : ExcludePatterns::defaultPatterns()) {
        always.append(QString::fromStdString(pattern));
    }
    m_exclude->setPlaceholderText(
        tr("Left out in any case: %1").arg(always.join(QStringLiteral(", "))));
    m_exclude->setFixedHeight(DialogUnits(font()).size(0, 44).height());
    excludeLabel->setBuddy(m_exclude);
    whatLayout->addWidget(m_exclude);
    layout->addWidget(what);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // F1's sections of the help page, one a setting; the rest have the dialog's.
    setProperty(kHelpAnchor, QStringLiteral("publishing-options"));
    const std::pair<QWidget*, const char*> sections[] = {
        {m_keepFolders, "keep-folders"},     {m_siteFolder, "keep-folders"},
        {m_browse, "keep-folders"},          {m_changedOnly, "changed-only"},
        {m_checkServer, "check-server"},     {m_passive, "data-connections"},
        {m_active, "data-connections"},      {m_connections, "connections"},
        {m_limitRate, "speed-limit"},        {m_temporaryNames, "temporary-names"},
        {m_deleteRemoved, "delete-removed"}, {m_exclude, "never-publish"},
    };
    for (const auto& [control, anchor] : sections) {
        control->setProperty(kHelpAnchor, QLatin1String(anchor));
    }

    connect(buttons, &QDialogButtonBox::accepted, this, &CPublishingOptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &CPublishingOptionsDialog::browseSiteFolder);
    connect(m_keepFolders, &QCheckBox::toggled, this, &CPublishingOptionsDialog::followKeepFolders);
    connect(m_changedOnly, &QCheckBox::toggled, this, &CPublishingOptionsDialog::followChangedOnly);
}

// Saving does no checks of its own; accept() makes them before it calls this. Loading ends by
// setting which controls are enabled.
void CPublishingOptionsDialog::doDataExchange(bool save) {
    if (save) {
        settings.keepFolders = m_keepFolders->isChecked();
        settings.siteFolder = m_siteFolder->text().toStdString();
        settings.changedOnly = m_changedOnly->isChecked();
        settings.activeData = m_active->isChecked();
        settings.connections = m_connections->value();
        // Text that gives no rate, such as an empty field, is saved as 0, which means no limit and
        // is loaded back as an empty field.
        settings.limitRate = parseRate(m_limitRate->text().trimmed().toStdString()).value_or(0);
        settings.temporaryNames = m_temporaryNames->isChecked();
        settings.checkServer = m_checkServer->isChecked();
        settings.deleteRemoved = m_deleteRemoved->isChecked();
        // One pattern a line, as typed; blank lines are no patterns.
        settings.exclude.clear();
        // Trimming serves only to find blank lines; the pattern itself is kept with its spaces.
        // The lines "*.psd", "" and " drafts/" give two patterns, "*.psd" and " drafts/".
        for (const QString& line : m_exclude->toPlainText().split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                settings.exclude.push_back(line.toStdString());
            }
        }
    } else {
        m_keepFolders->setChecked(settings.keepFolders);
        m_siteFolder->setText(QString::fromStdString(settings.siteFolder));
        m_changedOnly->setChecked(settings.changedOnly);
        (settings.activeData ? m_active : m_passive)->setChecked(true);
        m_connections->setValue(settings.connections);
        // The field gets the formatted rate, in a form that the user can edit and OK reads again.
        m_limitRate->setText(settings.limitRate > 0
                                 ? QString::fromStdString(formatRate(settings.limitRate))
                                 : QString());
        m_temporaryNames->setChecked(settings.temporaryNames);
        m_checkServer->setChecked(settings.checkServer);
        m_deleteRemoved->setChecked(settings.deleteRemoved);
        QStringList patterns;
        for (const std::string& pattern : settings.exclude) {
            patterns.append(QString::fromStdString(pattern));
        }
        m_exclude->setPlainText(patterns.join(QLatin1Char('\n')));
        // The toggled signal comes only when a box changes. A box that was unticked and is loaded
        // as unticked sends nothing, so without these two calls its dependent controls would stay
        // enabled.
        followKeepFolders();
        followChangedOnly();
    }
}

// Loading at this point shows the settings the caller assigned after construction, and discards
// anything left in the controls by an earlier, cancelled run.
int CPublishingOptionsDialog::exec() {
    doDataExchange(false);
    return QDialog::exec();
}

// A relative site folder would be relative to wherever the program was started: it is
// refused rather than kept with a meaning nobody sees.
void CPublishingOptionsDialog::accept() {
    // "site/www" is refused and "/srv/www" is accepted. An empty field passes as well, and stands
    // for the default folder. The text is not trimmed, so a space before the slash is refused too.
    const QString folder = m_siteFolder->text();
    if (!folder.isEmpty() && !folder.startsWith(QLatin1Char('/'))) {
        m_ui.messageBox(
            tr("The site folder must be a full path, beginning with \"/\".").toStdString(),
            MessageBoxType::Ok);
        m_siteFolder->setFocus();
        // Returning without the base call keeps the dialog open with all that was typed, and
        // settings has not been touched yet.
        return;
    }
    // Trimmed in the same way as in doDataExchange(), so the text checked here is the text saved
    // there.
    const QString rate = m_limitRate->text().trimmed();
    if (!rate.isEmpty() && !parseRate(rate.toStdString())) {
        m_ui.messageBox(tr("The speed limit must be a number of bytes a second such as 500K or "
                           "2M (K and M count 1024), at least 1K, or empty for none.")
                            .toStdString(),
                        MessageBoxType::Ok);
        m_limitRate->setFocus();
        return;
    }
    // Both checks are done by now, so the settings are either all replaced or left as they were.
    // The base call comes last because it ends exec().
    doDataExchange(true);
    QDialog::accept();
}

// The site folder matters only with kept folders; the empty field then shows the folder
// that is used in its place.
void CPublishingOptionsDialog::followKeepFolders() {
    // Disabling the field does not clear it: a folder typed earlier is still saved, and is there
    // again when the box is ticked.
    const bool keep = m_keepFolders->isChecked();
    m_siteFolder->setEnabled(keep);
    m_browse->setEnabled(keep);
    // A placeholder is no text, so an empty field is still saved as empty and not as the default
    // folder.
    m_siteFolder->setPlaceholderText(keep ? QString::fromStdString(m_defaultSiteFolder)
                                          : QString());
}

// The server's files are checked only where the record says a file is unchanged.
void CPublishingOptionsDialog::followChangedOnly() {
    // Only the use of the box changes. Its tick stays and is saved, even while it is disabled.
    m_checkServer->setEnabled(m_changedOnly->isChecked());
}

void CPublishingOptionsDialog::browseSiteFolder() {
    // The field is read directly, not through doDataExchange(), so settings stays as it was if the
    // dialog is cancelled later.
    const std::string typed = m_siteFolder->text().toStdString();
    const auto chosen =
        m_ui.chooseFolder(startFolderOf(typed.empty() ? m_defaultSiteFolder : typed), false);
    // Without a choice the field keeps its text. A chosen folder goes into the field only, and
    // reaches settings with OK.
    if (chosen) {
        m_siteFolder->setText(QString::fromStdString(chosen->path));
    }
}
