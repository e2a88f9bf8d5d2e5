// SPDX-License-Identifier: MIT
// The one-line input prompt (dialog 2000), centred on its owner.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvel::gui {

class TextPromptDialog : public QDialog {
    Q_OBJECT
  public:
    // The field takes at most maxLength - 1 characters; hidden shows '*'.
    TextPromptDialog(QWidget* owner, const QString& caption, const QString& prompt,
                     const QString& text, std::size_t maxLength, bool hidden);

    QLabel* promptLabel() const { return prompt_; }
    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    QLabel* prompt_;
    QLineEdit* field_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Modal prompt owned by owner. OK stores the entry, cut to maxLength - 1
// characters, in text and returns true; Cancel, Escape and the close box
// return false and leave text as it was.
bool askText(QWidget* owner, const QString& caption, const QString& prompt, std::string& text,
             std::size_t maxLength, bool hidden);

}  // namespace korvel::gui
