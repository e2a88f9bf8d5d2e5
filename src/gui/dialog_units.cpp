#include "gui/dialog_units.h"

#include <QFontMetricsF>
#include <QStringLiteral>
#include <algorithm>
#include <cmath>

namespace korvel::gui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    charWidth_ = std::max(metrics.horizontalAdvance(alphabet) / alphabet.size(), 1.0);
    charHeight_ = std::max(metrics.height(), 1.0);
}

int DialogUnits::x(int units) const {
    return static_cast<int>(std::lround(units * charWidth_ / 4.0));
}

int DialogUnits::y(int units) const {
    return static_cast<int>(std::lround(units * charHeight_ / 8.0));
}

QRect DialogUnits::rect(int left, int top, int width, int height) const {
    const int l = x(left);
    const int t = y(top);
    return {l, t, x(left + width) - l, y(top + height) - t};
}

}  // namespace korvel::gui
