// SPDX-License-Identifier: MIT
// The "Firmware Settings" dialog: eight tabs, one page shown at a time, built
// afresh from the edited parameter block whenever its tab is chosen. Every
// change is written into the block at once; the dialog only reports how the
// user left it.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "gui/settings_page_widget.h"
#include "settings/param_block.h"

class QPushButton;
class QScrollArea;
class QStyleOptionTab;

namespace korvel::gui {

// A tab control whose tabs wrap into several rows when one row cannot hold
// them; the rows keep their places whichever tab is selected. It shows no
// page itself: its owner places one in displayArea().
class SettingsTabControl final : public QWidget {
    Q_OBJECT

  public:
    explicit SettingsTabControl(QWidget* parent);

    void addTab(const QString& text);
    int count() const { return static_cast<int>(tabs_.size()); }
    QString tabText(int index) const;
    int currentIndex() const { return current_; }
    // Selects the tab and reports the change through onCurrentChanged.
    void setCurrentIndex(int index);
    QRect tabRect(int index) const;
    int rowCount() const { return rows_; }
    // The part below the tabs, inside the frame.
    QRect displayArea() const;

    std::function<void(int)> onCurrentChanged;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Tab {
        QString text;
        int row = 0;
        QRect rect;
    };

    void layoutTabs();
    QSize tabSizeHint(int index) const;
    // How a tab is drawn: its place in its row and beside the selected one.
    QStyleOptionTab tabOption(int index) const;
    QRect paneRect() const;

    std::vector<Tab> tabs_;
    int current_ = -1;
    int rows_ = 0;
    int rowHeight_ = 0;
};

class FirmwareSettingsDialog final : public QDialog {
    Q_OBJECT

  public:
    // The block is the host-order copy of one edit.
    FirmwareSettingsDialog(EditedBlock edited, QWidget* owner);

    SettingsTabControl* tabControl() const { return tabs_; }
    // The page of the selected tab; null before the first one is shown.
    SettingsPageWidget* shownPage() const { return shown_; }
    QPushButton* okayButton() const { return okay_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    // As large as the dialog's layout, or as the screen has room for, with
    // the tabs scrolling above the buttons then.
    void fitToScreen();
    // Ctrl+Tab, Ctrl+PgDn and back: the next or previous page.
    void addPageShortcuts();
    void showPage(int index);
    void setPageTabOrder();

    EditedBlock edited_;
    QScrollArea* scroll_;
    QWidget* content_;
    SettingsTabControl* tabs_;
    SettingsPageWidget* shown_ = nullptr;
    QPushButton* okay_;
    QPushButton* cancel_;
};

// Opens the dialog modally over owner (which may be null). Returns 1 when the
// user leaves it with "&Okay", 0 with "&Cancel" or the window's close box.
// The block holds every change either way; only on 1 does the caller keep it.
int runFirmwareSettingsDialog(QWidget* owner, EditedBlock edited);

}  // namespace korvel::gui
