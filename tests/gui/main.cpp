// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <utility>

// Without a display (also when gtest_discover_tests runs the binary at build time) the
// windows are made offscreen, on a screen of 1920 x 1200 so that a window half as large
// again as the first one fits. The user's own folders are never touched: the tests' HOME,
// configuration, data, cache and state are folders of their own.
int main(int argc, char** argv) {
    QTemporaryDir scratch;
    for (const auto& [name, folder] : {std::pair{"HOME", "/home"},
                                       {"XDG_CONFIG_HOME", "/config"},
                                       {"XDG_DATA_HOME", "/data"},
                                       {"XDG_CACHE_HOME", "/cache"},
                                       {"XDG_STATE_HOME", "/state"}}) {
        const QString path = scratch.path() + QLatin1String(folder);
        QDir().mkpath(path);
        setenv(name, path.toLocal8Bit().constData(), 1);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!platform && !std::getenv("DISPLAY")) ||
        (platform && std::string(platform) == "offscreen")) {
        const QString screens = scratch.path() + QStringLiteral("/screens.json");
        QFile file(screens);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920,)"
                       R"( "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
        }
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit().constData(), 1);
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(quarvel31);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
