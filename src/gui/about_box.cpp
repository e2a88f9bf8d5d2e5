// SPDX-License-Identifier: MIT
#include "gui/about_box.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "gui/dialog_units.h"

namespace korvel::gui {

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
    const DialogUnits du(*this);
    setWindowTitle("About ...");
    setFixedSize(du.x(114), du.y(102));

    auto* icon = new QLabel(this);
    icon->setObjectName("icon1064");
    icon->setGeometry(du.rect(47, 7, 18, 20));
    icon->setAlignment(Qt::AlignCenter);
    const int side = std::min(icon->width(), icon->height());
    icon->setPixmap(QIcon(":/icons/korvel-dl.png").pixmap(side, side));

    auto* maker = new QLabel("Korvel GPS receivers\nSupport: your Korvel distributor", this);
    maker->setGeometry(du.rect(7, 33, 100, 26));
    maker->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The support line is wider than the field at most fonts: it wraps onto
    // the third line the field has room for, instead of being cut.
    maker->setWordWrap(true);

    version_ = new QLabel(kAboutVersionText, this);
    version_->setObjectName("version1062");
    version_->setGeometry(du.rect(7, 63, 100, 10));
    version_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* ok = new QPushButton("&OK", this);
    ok->setGeometry(du.rect(32, 80, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace korvel::gui
