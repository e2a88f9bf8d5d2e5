// SPDX-License-Identifier: MIT
#include "gui/text_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/dialog_units.h"

namespace korvel::gui {
namespace {

// Runs a modal one-line prompt: the caller's string goes in as the first entry and is replaced
// only when the dialog is accepted. The field and the final cut take their limit from the same
// helper, so they agree: a maxLength of 256 gives 255 characters, 0 or 1 gives none, and large
// values stop at 32767. The dialog lives on the stack and owns its widgets as children.
int fieldLimit(std::size_t maxLength) {
    if (maxLength <= 1) return 0;
    return static_cast<int>(std::min<std::size_t>(maxLength - 1, 32767));
}

}  // namespace

TextPromptDialog::TextPromptDialog(QWidget* owner, const QString& caption, const QString& prompt,
                                   const QString& text, std::size_t maxLength, bool hidden)
    : QDialog(owner) {
    const DialogUnits du(*this);
    setWindowTitle(caption);
    setFixedSize(du.x(200), du.y(45));

    prompt_ = new QLabel(prompt, this);
    prompt_->setObjectName("prompt2001");
    prompt_->setGeometry(du.rect(5, 5, 145, 15));

    field_ = new QLineEdit(this);
    field_->setObjectName("field2002");
    field_->setGeometry(du.rect(5, 25, 145, 15));
    field_->setMaxLength(fieldLimit(maxLength));
    if (hidden) {
        field_->setEchoMode(QLineEdit::Password);
        field_->setStyleSheet("lineedit-password-character: 42");  // one '*' a character
    }
    // The field cuts text beyond its limit, so accepting an untouched prompt can return less than
    // was passed in.
    field_->setText(text);
    // The prompt names the field; it is no caption with a key of its own.
    field_->setAccessibleName(prompt);

    ok_ = new QPushButton("&OK", this);
    ok_->setGeometry(du.rect(155, 5, 40, 15));
    ok_->setDefault(true);
    cancel_ = new QPushButton("&Cancel", this);
    cancel_->setGeometry(du.rect(155, 25, 40, 15));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    field_->setFocus();
}

bool askText(QWidget* owner, const QString& caption, const QString& prompt, std::string& text,
             std::size_t maxLength, bool hidden) {
    TextPromptDialog dialog(owner, caption, prompt, QString::fromStdString(text), maxLength,
                            hidden);
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted) return false;
    // The limit counts UTF-16 units but the result is UTF-8, so it can hold more bytes: one 'é'
    // counts 1 and yields 2.
    text = dialog.field()->text().left(fieldLimit(maxLength)).toStdString();
    return true;
}

}  // namespace korvel::gui
