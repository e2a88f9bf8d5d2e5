#include "gui/dialog_units.h"

#include <QFontMetrics>
#include <algorithm>

namespace korvel::gui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    charWidth_ = std::max(metrics.averageCharWidth(), 1);
    charHeight_ = std::max(metrics.height(), 1);
}

}  // namespace korvel::gui
