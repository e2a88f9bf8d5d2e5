// SPDX-License-Identifier: MIT
// A one-line label that never cuts its text: what does not fit is elided
// and the whole text becomes the tooltip and what a screen reader reads. A path is elided in the
// middle, so that it keeps its file name; a sentence at its end, where it reads on.
#pragma once

#include <QLabel>
#include <QString>

namespace korvel::gui {

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideMiddle);
    explicit ElidedLabel(QWidget* parent) : ElidedLabel({}, parent) {}

    // Hides QLabel::setText: the label shows what fits of this text.
    void setText(const QString& text);
    // The text and where it gives way when it does not fit.
    void setText(const QString& text, Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return mode_; }
    // Hides QLabel::setBuddy: with a buddy, a '&' marks the mnemonic and
    // takes no room.
    void setBuddy(QWidget* buddy);
    const QString& fullText() const { return fullText_; }
    bool isElided() const { return QLabel::text() != fullText_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fit();

    QString fullText_;
    Qt::TextElideMode mode_;
};

}  // namespace korvel::gui
