// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

// Without a display (also when gtest_discover_tests runs the binary at build time) the
// windows are made offscreen.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(quarvel31);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
