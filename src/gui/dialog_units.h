// SPDX-License-Identifier: MIT
// Dialog units: the layout measure of the window and its dialogs. One
// horizontal unit is a quarter of the dialog font's average character width
// (over the alphabet, as dialog templates measure it: a font's own average
// is narrower and cuts captions off), one vertical unit an eighth of its
// height, so the layout follows the font.
//
// At a fractional scale (1.25, 1.5) a frame whose edge falls between two
// device pixels loses that line, so every converted edge lands on a whole
// device pixel.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace korvel::gui {

class DialogUnits {
  public:
    // The widget's font, on the device pixels of the screen it will show on.
    explicit DialogUnits(const QWidget& widget);
    explicit DialogUnits(const QFont& font, qreal devicePixelRatio = 1.0);

    int x(int units) const;
    int y(int units) const;
    // Edges are converted, not sizes, so that neighbours stay flush.
    QRect rect(int left, int top, int width, int height) const;
    // The logical pixels between whole device pixels: what snapping an edge
    // may take from a size.
    int grid() const { return grid_; }

  private:
    double charWidth_;
    double charHeight_;
    int grid_;  // logical pixels between whole device pixels
};

// Moves every edge that the window's own code placed (not what a layout or a
// Qt widget places inside itself) onto whole device pixels, and a fixed
// window size too: for what is placed by other measures than dialog units.
void snapToDevicePixels(QWidget& window);

}  // namespace korvel::gui
