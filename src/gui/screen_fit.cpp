// SPDX-License-Identifier: MIT
#include "gui/screen_fit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace korvel::gui {

QSize roomOnScreen(const QWidget& window) {
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(640, 480);
    // The frame a window manager draws around the window, known once it has
    // been shown; before, as much as a title bar and borders take.
    QSize frame = window.frameGeometry().size() - window.geometry().size();
    if (frame.isNull()) {
        const QStyle* style = window.style();
        const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
        frame = QSize(2 * border,
                      style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) + 2 * border);
    }
    return area - frame;
}

}  // namespace korvel::gui
