// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CQuarvel31App.h"

#include <QSessionManager>

#include "QuarvelVersion.h"
#include "platform/PasswordProtector.h"
#include "ui/CAboutDialog.h"
#include "ui/CQuarvel31View.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"
#include "ui/Translations.h"

namespace {

// The first argument that is not an option names the session file to load.
std::optional<std::string> fileArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            return std::string(argv[i]);
        }
    }
    return std::nullopt;
}

}  // namespace

CQuarvel31App::CQuarvel31App(int& argc, char** argv, DesktopOptions options)
    : m_options(std::move(options)),
      m_services(m_options.modal ? *m_options.modal : m_qtModal),
      m_dispatcher(m_services) {
    if (!QApplication::instance()) {
        m_ownApp = std::make_unique<QApplication>(argc, argv);  // takes Qt's own options out
        // The user's language, where a translation of it is installed (a host application,
        // such as the tests', chooses its own).
        installTranslations(*m_ownApp, translationFolders(QApplication::applicationDirPath()));
    }
    Q_INIT_RESOURCE(quarvel31);
    QApplication::setApplicationName(QStringLiteral("quarvel31"));
    QApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));
    m_file = fileArgument(argc, argv);
    m_remembered =
        m_options.stateFile
            ? std::make_unique<RememberedState>(QString::fromStdString(*m_options.stateFile))
            : std::make_unique<RememberedState>();
}

CQuarvel31App::~CQuarvel31App() {
    // A run still going ends while the windows it reports to are whole.
    if (m_view) {
        m_view->run().stopAndWait();
    }
}

bool CQuarvel31App::initInstance() {
    m_frame = std::make_unique<CMainFrame>(m_dispatcher, m_services);
    try {
        m_view =
            new CQuarvel31View(m_dispatcher, m_services,
                               m_options.keyFolder.value_or(PasswordProtector::defaultKeyFolder()),
                               m_options.siteFolders.value_or(SiteFolders::user()),
                               m_options.timeouts, m_options.keyRing);
    } catch (const std::exception&) {
        // The form's internet session could not be opened: no window, and the program ends.
        m_frame.reset();
        m_services.messageBox(
            QCoreApplication::translate("CQuarvel31App", "Failed to create empty document.")
                .toStdString(),
            MessageBoxType::Ok);
        return false;
    }
    m_frame->setView(m_view);
    m_frame->setRememberedState(m_remembered.get());
    m_view->setRememberedState(m_remembered.get());
    m_services.setRememberedState(m_remembered.get());
    m_frame->setWindowTitle(m_doc.title() + QStringLiteral(" - quarvel31"));
    m_services.setView(m_view);
    m_services.setMainWindow(m_frame.get());
    m_qtModal.setMainWindow(m_frame.get());
    m_qtModal.setHelpOpener(
        [frame = m_frame.get()](const QString& anchor) { frame->showHelpAt(anchor); });
    m_dispatcher.setChain({m_view, &m_doc, m_frame.get(), this});

    // The end of the log-on session asks about unsaved changes as closing the window does.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, m_frame.get(),
                     [this](QSessionManager& manager) {
                         if (!manager.allowsInteraction()) {
                             return;
                         }
                         if (m_view->queryClose()) {
                             m_frame->approveClose();
                         } else {
                             manager.cancel();
                         }
                         manager.release();
                     });

    m_frame->restoreWindow();
    m_frame->show();
    m_frame->fitToScreen();
    m_frame->repaint();
    if (m_file) {
        m_view->openPath(*m_file);
    }
    return true;
}

int CQuarvel31App::exec() {
    return QApplication::exec();
}

bool CQuarvel31App::onCommand(int id) {
    switch (id) {
        case CommandId::About: {
            CAboutDialog about(m_frame.get());
            about.exec();
            return true;
        }
        case CommandId::Exit:
            m_frame->close();
            return true;
        default:
            return false;
    }
}
