// Dialog units: the layout measure of the window and its dialogs. One
// horizontal unit is a quarter of the dialog font's average character width
// (over the alphabet, as dialog templates measure it: a font's own average
// is narrower and cuts captions off), one vertical unit an eighth of its
// height, so the layout follows the font.
#pragma once

#include <QFont>
#include <QRect>

namespace korvel::gui {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const;
    int y(int units) const;
    // Edges are converted, not sizes, so that neighbours stay flush.
    QRect rect(int left, int top, int width, int height) const;

  private:
    double charWidth_;
    double charHeight_;
};

}  // namespace korvel::gui
