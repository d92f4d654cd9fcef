// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's speed, offscreen: start-up to the first painted window, File > Open
// of a session of 100,000 entries until the form shows it, Add Folder of 10,000 files in
// 100 folders until the list shows them, and publishing 5,000 small files through the form
// (with its byte progress on the status bar) against the batch mode for the same session,
// in the same run.
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/CQuarvel31App.h"
#include "session/SessionFile.h"
#include "tests/gui/ScriptedModal.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeWait.h"
#include "ui/CQuarvel31View.h"
#include "ui/CommandIds.h"
#include "ui/DesktopRun.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPublishFiles = 5000;
constexpr int kOpenEntries = 100000;
constexpr int kFolderFiles = 10000;
constexpr int kFolders = 100;
constexpr int kRounds = 3;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program with standard input from a file and its output dropped.
int runProgram(std::vector<std::string> args, const std::string& input,
               const std::vector<std::string>& environment = {}) {
    return runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = ""}, environment);
}

bool allStored(const fs::path& folder, int count) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found += entry.file_size() == 1024;
    }
    return found == count;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    TempDir local;
    ScriptedModal modal;
    DesktopOptions options;
    options.modal = &modal;
    options.keyFolder = local.file("keys");
    options.siteFolders = SiteFolders{local.file("keys"), local.file("state")};

    // Start-up: the application object makes the QApplication, the window, and paints it.
    const auto startUp = Clock::now();
    CQuarvel31App app(argc, argv, options);
    if (!app.initInstance()) {
        std::printf("start-up failed\n");
        return 1;
    }
    QApplication::processEvents();
    const double startSeconds = secondsSince(startUp);
    std::printf("start-up to the first painted window: %.3f s (goal <= 0.5 s)\n", startSeconds);

    // File > Open of a session of 100,000 entries, until the painted form shows them.
    {
        SessionState big;
        std::vector<std::string> entries;
        for (int i = 0; i < kOpenEntries; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/srv/www/site/page%06d.html", i);
            entries.emplace_back(name);
        }
        big.availableList.addAll(
            std::vector<std::string>(entries.begin(), entries.begin() + kOpenEntries / 2));
        big.publishList.addAll(
            std::vector<std::string>(entries.begin() + kOpenEntries / 2, entries.end()));
        const std::string path = local.file("big.wu");
        writeSessionFile(big, path, PasswordProtector(*options.keyFolder));
        modal.fileAnswers = {path};
        const auto open = Clock::now();
        app.dispatcher().dispatch(CommandId::Open, CommandSource::MenuOrShortcut);
        app.mainFrame()->repaint();
        QApplication::processEvents();
        const double openSeconds = secondsSince(open);
        const auto rowsShown = [&](const char* name) {
            return app.mainFrame()->findChild<QListView*>(name)->model()->rowCount();
        };
        std::printf(
            "File > Open of %d entries until the form shows them: %.3f s (goal <= 1 s; "
            "%d rows shown)\n",
            kOpenEntries, openSeconds, rowsShown("availableList") + rowsShown("publishList"));
        app.dispatcher().dispatch(CommandId::New, CommandSource::MenuOrShortcut);
    }

    // Add Folder of a site of 10,000 files in 100 folders, until the painted list shows
    // them; the folder is read anew each round (its listing is in the page cache after the
    // first).
    {
        const fs::path site = local.path() / "folder-site";
        for (int i = 0; i < kFolderFiles; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "section%03d/page%05d.html", i % kFolders, i);
            fs::create_directories((site / name).parent_path());
            std::ofstream(site / name) << i;
        }
        QListView* list = app.mainFrame()->findChild<QListView*>("availableList");
        std::vector<double> rounds;
        int shown = 0;
        for (int round = 0; round < kRounds; ++round) {
            app.view()->session().availableList.clear();
            modal.folderAnswers = {ChosenFolder{site.string(), false}};
            const auto add = Clock::now();
            app.dispatcher().dispatch(CommandId::AddFolder, CommandSource::Control);
            app.mainFrame()->repaint();
            QApplication::processEvents();
            rounds.push_back(secondsSince(add));
            shown = list->model()->rowCount();
        }
        std::sort(rounds.begin(), rounds.end());
        std::printf(
            "Add Folder of %d files in %d folders until the list shows them: best %.3f s, "
            "median %.3f s of %d rounds (goal <= 1 s; %d rows shown)\n",
            kFolderFiles, kFolders, rounds.front(), rounds[rounds.size() / 2], kRounds, shown);
        app.dispatcher().dispatch(CommandId::New, CommandSource::MenuOrShortcut);
    }

    // Publishing 5,000 files of 1 KiB: batch mode and the form in turn, same session.
    FtpTestServer server("bench", "bench");
    std::vector<std::string> files;
    fs::create_directory(local.path() / "site");
    for (int i = 0; i < kPublishFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page%05d.htm", i);
        const fs::path file = local.path() / "site" / name;
        std::ofstream(file, std::ios::binary) << std::string(1024, static_cast<char>('a' + i % 26));
        files.push_back(file.string());
    }
    std::ofstream(local.file("password")) << server.password() << '\n';

    QAction* publish = app.mainFrame()->findChild<QAction*>("menuPublish");
    std::vector<double> batch, form;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool viaForm : {false, true}) {
            drainTimeWait(kPublishFiles + 2, 11000);
            const std::string remote = "run" + std::to_string(round) + (viaForm ? "form" : "batch");
            fs::create_directory(server.root() / remote);
            SessionState& s = app.view()->session();
            s.serverName = server.address();
            s.userName = server.user();
            s.password = server.password();
            s.publishDirectory = remote;
            s.logFilePath = local.file("publish.log");
            s.transcript.clear();
            s.publishList.clear();
            s.publishList.addAll(files);
            fs::remove(s.logFilePath);
            app.view()->showForm();

            const auto start = Clock::now();
            if (viaForm) {
                // The run goes on a worker; the GUI thread's loop runs until it has ended.
                QEventLoop loop;
                QObject::connect(&app.view()->run(), &DesktopRun::ended, &loop, &QEventLoop::quit);
                publish->trigger();
                if (app.view()->runActive()) {
                    loop.exec();
                }
            } else {
                s.password.clear();  // the batch mode reads it from standard input
                const std::string wu = local.file("bench.wu");
                writeSessionFile(s, wu, PasswordProtector(*options.keyFolder));
                if (runProgram({QUARVEL_BINARY, "--publish", wu, "--password-stdin"},
                               local.file("password"),
                               {"XDG_CONFIG_HOME=" + local.file("config"),
                                "XDG_STATE_HOME=" + local.file("state")}) != 0) {
                    std::printf("batch mode failed\n");
                }
            }
            const double seconds = secondsSince(start);
            const bool stored = allStored(server.root() / remote, kPublishFiles);
            std::printf("  round %d, %s: %.3f s%s\n", round + 1, viaForm ? "form " : "batch",
                        seconds, stored ? "" : " (NOT all stored)");
            (viaForm ? form : batch).push_back(seconds);
            fs::remove_all(server.root() / remote);
        }
    }
    // A stray slow loopback connection spoils single rounds: the best and the median of
    // each side are printed, the goal is on the best.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double bestBatch = *std::min_element(batch.begin(), batch.end());
    const double bestForm = *std::min_element(form.begin(), form.end());
    std::printf(
        "publishing %d files of 1 KiB, best of %d rounds: batch %.3f s, form %.3f s, "
        "ratio %.2f (goal <= 1.2); medians %.3f s and %.3f s, ratio %.2f\n",
        kPublishFiles, kRounds, bestBatch, bestForm, bestForm / bestBatch, median(batch),
        median(form), median(form) / median(batch));
    app.view()->session().modified = 0;
    return 0;
}
