// SPDX-License-Identifier: MIT
#include "gui/dialog_units.h"

#include <QFontMetricsF>
#include <QLayout>
#include <QStringLiteral>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace korvel::gui {
namespace {

// The fewest logical pixels that make a whole number of device pixels.
int pixelGrid(qreal devicePixelRatio) {
    // Tries steps of 1 to 8 and takes the first that lands on a whole device pixel: at a ratio of
    // 1.25 the products run 1.25, 2.5, 3.75, 5, so the grid is 4; at 1.5 it is 2.
    for (int grid = 1; grid <= 8; ++grid) {
        const double device = grid * devicePixelRatio;
        if (std::abs(device - std::round(device)) < 1e-6) return grid;
    }
    // A ratio such as 1.1 would need a step of 10; it gets 1, which leaves plain rounding to
    // logical pixels.
    return 1;
}

// Rounds to the nearest multiple of grid, halves away from zero: 10 on a grid of 4 is 2.5 steps,
// so 12. The grid must not be 0.
int onGrid(double pixels, int grid) {
    return grid * static_cast<int>(std::lround(pixels / grid));
}

// Children that a layout or their Qt parent widget places (a list's
// viewport, a message box's label) keep their places.
bool placedByItsParent(const QWidget& child) {
    // Reads the parent without a check, so the child must have one; snapChildren passes only
    // children of a widget.
    return child.objectName().startsWith(QStringLiteral("qt_")) ||
           child.parentWidget()->layout() != nullptr;
}

// origin is the parent's top left corner in window coordinates. Edges are rounded there, not
// relative to the parent, since only the window's own corner is taken to lie on the grid.
void snapChildren(QWidget& parent, QPoint origin, int grid) {
    for (QObject* object : parent.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child == nullptr || child->isWindow() || placedByItsParent(*child)) continue;
        const QRect r = child->geometry().translated(origin);
        const int left = onGrid(r.left(), grid);
        const int top = onGrid(r.top(), grid);
        // Adds the width because QRect::right() is one pixel short of the edge. The minimum of one
        // grid step keeps a thin child from vanishing: from 4 to 5 on a grid of 4 both edges round
        // to 4, so the right one becomes 8.
        const int right = std::max(onGrid(r.left() + r.width(), grid), left + grid);
        const int bottom = std::max(onGrid(r.top() + r.height(), grid), top + grid);
        child->setGeometry(QRect(left, top, right - left, bottom - top).translated(-origin));
        // The children are measured from the corner just set, so this has to follow the move.
        snapChildren(*child, QPoint(left, top), grid);
    }
}

}  // namespace

DialogUnits::DialogUnits(const QWidget& widget)
    : DialogUnits(widget.font(), widget.devicePixelRatioF()) {}

DialogUnits::DialogUnits(const QFont& font, qreal devicePixelRatio)
    : grid_(pixelGrid(devicePixelRatio)) {
    const QFontMetricsF metrics(font);
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    charWidth_ = std::max(metrics.horizontalAdvance(alphabet) / alphabet.size(), 1.0);
    charHeight_ = std::max(metrics.height(), 1.0);
}

int DialogUnits::x(int units) const {
    return onGrid(units * charWidth_ / 4.0, grid_);
}

int DialogUnits::y(int units) const {
    return onGrid(units * charHeight_ / 8.0, grid_);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const {
    // With characters 6 pixels wide and a grid of 1, one unit at left 1 runs from 2 to 3 and is 1
    // pixel wide; x(1) as its width would give 2 and overlap a neighbour that starts at unit 2.
    const int l = x(left);
    const int t = y(top);
    return {l, t, x(left + width) - l, y(top + height) - t};
}

void snapToDevicePixels(QWidget& window) {
    const int grid = pixelGrid(window.devicePixelRatioF());
    if (grid == 1) return;
    // Equal minimum and maximum sizes mark a fixed window; one the user can resize keeps its size,
    // and only its children are snapped.
    if (window.minimumSize() == window.maximumSize())
        window.setFixedSize(onGrid(window.width(), grid), onGrid(window.height(), grid));
    snapChildren(window, QPoint(0, 0), grid);
}

}  // namespace korvel::gui
