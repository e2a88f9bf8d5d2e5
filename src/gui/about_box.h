// SPDX-License-Identifier: MIT
// The About box (dialog 103): the icon, the maker and the version.
#pragma once

#include <QDialog>

class QLabel;

namespace korvel::gui {

inline constexpr const char* kAboutVersionText = "Version 1.4.3 (Feb 26 2002)";

class AboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit AboutBox(QWidget* owner);
    QLabel* versionLabel() const { return version_; }

  private:
    QLabel* version_;
};

}  // namespace korvel::gui
