// Dialog units: the layout measure of the window and its dialogs. One
// horizontal unit is a quarter of the dialog font's average character width,
// one vertical unit an eighth of its height, so the layout follows the font.
#pragma once

#include <QFont>
#include <QRect>

namespace korvel::gui {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const { return (units * charWidth_ + 2) / 4; }
    int y(int units) const { return (units * charHeight_ + 4) / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return {x(left), y(top), x(width), y(height)};
    }

  private:
    int charWidth_;
    int charHeight_;
};

}  // namespace korvel::gui
