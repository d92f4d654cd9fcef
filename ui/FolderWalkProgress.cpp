// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderWalkProgress.h"

#include <QCoreApplication>
#include "session/ListCommands.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <thread>

FolderFiles walkFolderWithProgress(QWidget* parent, const std::string& folder, bool includeHidden) {
    FolderWalkControl control;
    FolderFiles found;
    QEventLoop loop;
    std::atomic<bool> done{false};
    // Only the control's atomics and `found`, read after the join, are shared.
    std::thread worker([&] {
        found = filesUnder(folder, includeHidden, &control, &addedFolderExcludes());
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    QProgressDialog progress(parent);
    progress.setObjectName("folderProgress");
    progress.setWindowTitle(QCoreApplication::translate("FolderWalkProgress", "Add Folder"));
    progress.setLabelText(QCoreApplication::translate("FolderWalkProgress", "Reading %1")
                              .arg(QString::fromStdString(folder)));
    progress.setRange(0, 0);
    progress.setWindowModality(Qt::WindowModal);
    progress.hide();
    QObject::connect(&progress, &QProgressDialog::canceled, [&control] { control.cancel = true; });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        progress.setLabelText(
            QCoreApplication::translate("FolderWalkProgress", "Reading %1\n%2 names read")
                .arg(QString::fromStdString(folder))
                .arg(control.entries.load()));
    });
    tick.start(100);
    // A quick walk shows nothing; the form takes no input meanwhile, so that no command
    // runs into the middle of this one. A long one shows the box, modal, with its Cancel.
    QTimer::singleShot(500, &loop, [&loop] { loop.exit(1); });
    if (!done && loop.exec(QEventLoop::ExcludeUserInputEvents) == 1 && !done) {
        progress.show();
        loop.exec();
    }
    worker.join();
    return found;
}
