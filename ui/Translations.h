// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The folders the program's translations (quarvel31_LANG.qm) are looked for in, from the
// program's own folder: "translations" beside it (a build tree), then its installed share
// folder.
QStringList translationFolders(const QString& programFolder);

// Installs on `app` the program's translation for `locale`, from the first of the folders
// that has one, and Qt's own for its standard buttons and dialogs where the system has it.
// The translators belong to `app`. Without a translation for the locale the texts stay in
// the source language. True when the program's own translation was found.
bool installTranslations(QCoreApplication& app, const QStringList& folders,
                         const QLocale& locale = QLocale());
