// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CAboutDialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "QuarvelVersion.h"

#include "ui/DialogUnits.h"

// The sizes and positions are dialog units worked out from the same font the dialog is given, so
// text and layout agree. Nothing is laid out again later: the window has a fixed size.
CAboutDialog::CAboutDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Quarvel v%1").arg(QStringLiteral(QUARVEL_VERSION)));
    const QFont font = DialogUnits::formFont();
    const DialogUnits du(font);
    setFont(font);
    setFixedSize(du.size(187, 45));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const QRect iconRect = du.rect(11, 15, 20, 20);
    // Only the position is in dialog units. The label is 32 by 32 pixels, the size asked of the
    // icon, so the picture is not cut when the units change.
    icon->setGeometry(iconRect.x(), iconRect.y(), 32, 32);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/about-icon.svg")).pixmap(32, 32));

    auto* product = new QLabel(tr("Quarvel version %1").arg(QStringLiteral(QUARVEL_VERSION)), this);
    product->setObjectName(QStringLiteral("product"));
    // The three text lines share the left edge 40, at heights 10, 21 and 33.
    du.placeText(product, 40, 10, 78, 8);
    auto* notice = new QLabel(tr("FTP publisher."), this);
    notice->setObjectName(QStringLiteral("notice"));
    du.placeText(notice, 40, 33, 59, 8);
    // Between the product line and the notice, in the same column.
    auto* licence = new QLabel(tr("Licence: %1").arg(QStringLiteral(QUARVEL_LICENCE)), this);
    licence->setObjectName(QStringLiteral("licence"));
    du.placeText(licence, 40, 21, 94, 8);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    du.place(ok, 137, 7, 37, 16);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}
