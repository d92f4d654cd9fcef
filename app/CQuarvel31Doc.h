// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>

#include "ui/CommandDispatcher.h"

// The document the window's title names. It holds no data (the session lives in the
// form view), is never modified and binds no command.
class CQuarvel31Doc : public CommandTarget {
public:
    QString title() const { return QCoreApplication::translate("CQuarvel31Doc", "Untitled"); }
    bool onCommand(int) override { return false; }
};
