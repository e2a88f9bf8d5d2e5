// SPDX-License-Identifier: MIT
#include "gui/firmware_settings_dialog.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <algorithm>

#include "gui/mnemonics.h"
#include "gui/screen_fit.h"
#include "gui/settings_tabs_accessible.h"
#include "settings/settings_pages.h"

namespace korvel::gui {

namespace {

constexpr int kSelTab = 2101;
constexpr int kDialogUnits = 252;   // the dialog's height at full size
constexpr int kContentUnits = 226;  // the tabs' part of it
constexpr int kTabMargin = 2;       // pixels between the control's edge and its first tab

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SettingsTabControl::SettingsTabControl(QWidget* parent) : QWidget(parent) {
    [[maybe_unused]] static const bool accessible =
        (QAccessible::installFactory(settingsTabsAccessible), true);
    setObjectName(QString::number(kSelTab));
    setFocusPolicy(Qt::TabFocus);
}

void SettingsTabControl::addTab(const QString& text) {
    tabs_.push_back(Tab{text, 0, {}});
    layoutTabs();
    update();
}

QString SettingsTabControl::tabText(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<std::size_t>(index)].text : QString();
}

QRect SettingsTabControl::tabRect(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<std::size_t>(index)].rect : QRect();
}

void SettingsTabControl::setCurrentIndex(int index) {
    if (index < 0 || index >= count() || index == current_) {
        return;
    }
    current_ = index;
    update();
    // A screen reader says which tab is chosen now.
    QAccessibleEvent chosen(this, hasFocus() ? QAccessible::Focus : QAccessible::Selection);
    chosen.setChild(index);
    QAccessible::updateAccessibility(&chosen);
    if (onCurrentChanged) {
        onCurrentChanged(index);
    }
}

QSize SettingsTabControl::tabSizeHint(int index) const {
    // Measured the way QTabBar measures its tabs, so they look the same.
    QStyleOptionTab option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    option.text = tabText(index);
    const int hspace = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
    const int vspace = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this);
    const QSize contents(fontMetrics().horizontalAdvance(option.text) + hspace,
                         fontMetrics().height() + vspace);
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this);
}

void SettingsTabControl::layoutTabs() {
    const int available = std::max(1, width() - 2 * kTabMargin);
    std::vector<int> widths;
    rowHeight_ = 0;
    for (int i = 0; i < count(); ++i) {
        const QSize size = tabSizeHint(i);
        widths.push_back(size.width());
        rowHeight_ = std::max(rowHeight_, size.height());
    }
    // Fill rows in tab order; a tab that does not fit starts the next row.
    std::vector<std::vector<int>> rows;
    int used = 0;
    for (int i = 0; i < count(); ++i) {
        const int w = widths[static_cast<std::size_t>(i)];
        if (rows.empty() || (used + w > available && !rows.back().empty())) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(i);
        used += w;
    }
    rows_ = static_cast<int>(rows.size());
    for (int r = 0; r < rows_; ++r) {
        const auto& row = rows[static_cast<std::size_t>(r)];
        // Rows stay where they are whichever tab is chosen: a tab is found
        // again where it was seen.
        const int place = r;
        int total = 0;
        for (int i : row) {
            total += widths[static_cast<std::size_t>(i)];
        }
        // Rows of a wrapped control are stretched to the full width.
        const int extra = rows_ > 1 ? std::max(0, available - total) : 0;
        int x = kTabMargin;
        for (std::size_t k = 0; k < row.size(); ++k) {
            const int share = extra * static_cast<int>(k + 1) / static_cast<int>(row.size()) -
                              extra * static_cast<int>(k) / static_cast<int>(row.size());
            const int w = widths[static_cast<std::size_t>(row[k])] + share;
            Tab& tab = tabs_[static_cast<std::size_t>(row[k])];
            tab.row = r;
            tab.rect = QRect(x, place * rowHeight_, w, rowHeight_);
            x += w;
        }
    }
}

QRect SettingsTabControl::paneRect() const {
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    const int top = rows_ * rowHeight_ - overlap;
    return QRect(0, top, width(), height() - top);
}

QRect SettingsTabControl::displayArea() const {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    return paneRect().adjusted(frame, frame, -frame, -frame);
}

void SettingsTabControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = paneRect();
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.tabBarSize = QSize(width(), rows_ * rowHeight_);
    frame.tabBarRect = QRect(0, 0, width(), rows_ * rowHeight_);
    // The frame opens under the selected tab only where it touches it.
    const QRect selected = tabRect(current_);
    frame.selectedTabRect = selected.bottom() == frame.tabBarRect.bottom() ? selected : QRect();
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);

    // Some styles paint a selected tab's foot well below its rectangle,
    // trusting a tab bar's edge to cut it off: each row's band is that
    // edge, so that a selected tab stays in its row. The selected tab last,
    // so it covers its neighbours and, in the row by the page, the frame.
    auto paintTab = [&](int i) {
        const QRect& r = tabs_[static_cast<std::size_t>(i)].rect;
        painter.setClipRect(QRect(0, r.top(), width(), rowHeight_));
        painter.drawControl(QStyle::CE_TabBarTab, tabOption(i));
    };
    for (int i = 0; i < count(); ++i) {
        if (i != current_) {
            paintTab(i);
        }
    }
    if (current_ >= 0) {
        paintTab(current_);
    }
}

QStyleOptionTab SettingsTabControl::tabOption(int index) const {
    const auto at = static_cast<std::size_t>(index);
    const Tab& tab = tabs_[at];
    QStyleOptionTab option;
    option.initFrom(this);
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    option.rect = tab.rect;
    option.text = tab.text;
    option.shape = QTabBar::RoundedNorth;
    option.row = tab.row;
    const bool first = index == 0 || tabs_[at - 1].row != tab.row;
    const bool last = index + 1 == count() || tabs_[at + 1].row != tab.row;
    option.position = first && last ? QStyleOptionTab::OnlyOneTab
                      : first       ? QStyleOptionTab::Beginning
                      : last        ? QStyleOptionTab::End
                                    : QStyleOptionTab::Middle;
    option.selectedPosition = current_ == index - 1 && !first  ? QStyleOptionTab::PreviousIsSelected
                              : current_ == index + 1 && !last ? QStyleOptionTab::NextIsSelected
                                                               : QStyleOptionTab::NotAdjacent;
    if (index == current_) {
        option.state |= QStyle::State_Selected;
        if (hasFocus()) {
            option.state |= QStyle::State_HasFocus;
        }
    }
    return option;
}

void SettingsTabControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        for (int i = 0; i < count(); ++i) {
            if (tabRect(i).contains(event->position().toPoint())) {
                setCurrentIndex(i);
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

void SettingsTabControl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            setCurrentIndex(current_ - 1);
            break;
        case Qt::Key_Right:
            setCurrentIndex(current_ + 1);
            break;
        case Qt::Key_Home:
            setCurrentIndex(0);
            break;
        case Qt::Key_End:
            setCurrentIndex(count() - 1);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void SettingsTabControl::resizeEvent(QResizeEvent* event) {
    layoutTabs();
    QWidget::resizeEvent(event);
}

void SettingsTabControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        layoutTabs();
    }
    QWidget::changeEvent(event);
}

FirmwareSettingsDialog::FirmwareSettingsDialog(EditedBlock edited, QWidget* owner)
    : QDialog(owner), edited_(edited) {
    setWindowTitle(QStringLiteral("Firmware Settings"));
    setObjectName(QStringLiteral("106"));
    const DialogUnits du(*this);

    // The tabs and their pages scroll where the screen is smaller than the
    // dialog; the buttons stay in sight below them.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Tab goes through the page's controls; the area itself is no stop.
    scroll_->setFocusPolicy(Qt::NoFocus);
    content_ = new QWidget;
    content_->setFixedSize(du.x(248), du.y(kContentUnits));
    tabs_ = new SettingsTabControl(content_);
    tabs_->setGeometry(du.rect(5, 5, 238, 216));
    tabs_->setAccessibleName(QStringLiteral("Settings pages"));
    for (const SettingsTab& tab : kSettingsTabs) {
        tabs_->addTab(toQString(tab.text));
    }
    scroll_->setWidget(content_);

    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("2"));
    okay_ = new QPushButton(QStringLiteral("&Okay"), this);
    okay_->setObjectName(QStringLiteral("1"));
    okay_->setDefault(true);
    connect(okay_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    fitToScreen();
    addPageShortcuts();

    // The dialog opens with no tab selected; selecting the first one, with
    // the keyboard focus on the tabs, shows its page.
    tabs_->onCurrentChanged = [this](int index) { showPage(index); };
    tabs_->setCurrentIndex(0);
    tabs_->setFocus();
}

void FirmwareSettingsDialog::fitToScreen() {
    const DialogUnits du(*this);
    const QSize whole(du.x(248), du.y(kDialogUnits));
    const QSize room = roomOnScreen(*this);
    QSize size = whole.boundedTo(room);
    if (size != whole) {
        // Room for the scroll bars the cut side needs.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        if (size.height() < whole.height())
            size.rwidth() = std::min(whole.width() + bar, room.width());
        if (size.width() < whole.width())
            size.rheight() = std::min(size.height() + bar, room.height());
    }
    setFixedSize(size);
    const int buttonsTop = size.height() - (du.y(kDialogUnits) - du.y(234));
    scroll_->setGeometry(0, 0, size.width(), buttonsTop - (du.y(234) - du.y(kContentUnits)));
    const int buttonHeight = du.y(248) - du.y(234);
    // Centred under the tabs as at full size, or as far right as there is room.
    cancel_->setGeometry(du.x(49), buttonsTop, du.x(50), buttonHeight);
    okay_->setGeometry(std::min(du.x(149), size.width() - du.x(55)), buttonsTop, du.x(50),
                       buttonHeight);
}

void FirmwareSettingsDialog::addPageShortcuts() {
    // From anywhere in the dialog, before a list's own use of the keys.
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& [sequence, step] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] {
            const int count = tabs_->count();
            tabs_->setCurrentIndex((tabs_->currentIndex() + step + count) % count);
            tabs_->setFocus();
        });
    }
}

void FirmwareSettingsDialog::showPage(int index) {
    if (shown_ != nullptr) {
        // Out of sight and out of the dialog at once; destroyed once the
        // event that chose the new tab is done with its widgets.
        shown_->hide();
        shown_->setParent(nullptr);
        shown_->deleteLater();
        shown_ = nullptr;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= kSettingsTabs.size()) {
        return;
    }
    const QString buttonKeys = QString(mnemonicOf(okay_->text())) + mnemonicOf(cancel_->text());
    shown_ = new SettingsPageWidget(kSettingsTabs[static_cast<std::size_t>(index)].page, edited_,
                                    tabs_, buttonKeys);
    shown_->setGeometry(tabs_->displayArea());
    // The page's rows are centred and its lists cut to whole items by
    // measures other than dialog units.
    snapToDevicePixels(*content_);
    shown_->show();
    setPageTabOrder();
}

void FirmwareSettingsDialog::setPageTabOrder() {
    // A page is made after the buttons, so by creation its controls would
    // come last: Tab goes from the tabs into the page in the order the eye
    // reads it, then to the buttons left to right, and back to the tabs.
    std::vector<QWidget*> chain;
    for (QWidget* w : shown_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
    }
    std::stable_sort(chain.begin(), chain.end(), [](const QWidget* a, const QWidget* b) {
        const QRect ra = a->geometry();
        const QRect rb = b->geometry();
        return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });
    chain.insert(chain.begin(), tabs_);
    chain.push_back(cancel_);
    chain.push_back(okay_);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

int runFirmwareSettingsDialog(QWidget* owner, EditedBlock edited) {
    FirmwareSettingsDialog dialog(edited, owner);
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace korvel::gui
