// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "ui/CommandDispatcher.h"

// The document the window's title names. It holds no data (the session lives in the
// form view), is never modified and binds no command.
class CQuarvel31Doc : public CommandTarget {
public:
    const QString& title() const { return m_title; }
    bool onCommand(int) override { return false; }

private:
    QString m_title = QStringLiteral("Untitled");
};
