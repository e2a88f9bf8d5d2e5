// SPDX-License-Identifier: MIT
#include "gui/settings_tabs_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <map>

#include "gui/firmware_settings_dialog.h"

namespace korvel::gui {
namespace {

// One tab: no widget of its own, a part of the tab control.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    // A tab is known only by its position. The pointer to the control is guarded, so it turns null
    // when the control is destroyed, though assistive technology may still hold this interface.
    TabAccessible(SettingsTabControl* tabs, int index) : tabs_(tabs), index_(index) {}

    bool isValid() const override { return tabs_ && index_ < tabs_->count(); }
    // With no QObject behind a tab, Qt cannot drop this interface when an object dies.
    // TabControlAccessible therefore registers it and deletes it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return tabs_ ? tabs_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(tabs_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return tabs_ && t == QAccessible::Name ? tabs_->tabText(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!tabs_) return {};
        // tabRect() is in the control's own coordinates, while accessibility wants screen ones. A
        // tab at (10, 0) in a control at (300, 200) on screen is reported at (310, 200), its size
        // unchanged.
        const QRect local = tabs_->tabRect(index_);
        return {tabs_->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!tabs_) return s;
        s.selectable = true;
        s.selected = tabs_->currentIndex() == index_;
        // The keyboard focus belongs to the control as a whole, so its selected tab reports it.
        s.focused = s.selected && tabs_->hasFocus();
        s.invisible = !tabs_->isVisible();
        s.disabled = !tabs_->isEnabled();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the action interface is the second base class, at another address than
        // this object's start, and a void pointer cannot be adjusted later.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (tabs_ && name == pressAction()) tabs_->setCurrentIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<SettingsTabControl> tabs_;
    int index_;
};

// The tab control: its tabs first, then the widgets inside it (the page).
class TabControlAccessible final : public QAccessibleWidget {
  public:
    explicit TabControlAccessible(SettingsTabControl* tabs)
        : QAccessibleWidget(tabs, QAccessible::PageTabList) {}
    // Qt's cache owns the tab interfaces, and they must go with the control they describe.
    ~TabControlAccessible() override {
        for (const auto& [index, id] : tabIds_) QAccessible::deleteAccessibleInterface(id);
    }

    // Tabs take the first indexes. With 3 tabs, children 0 to 2 are tabs and child 3 is the base
    // class's child 0.
    int childCount() const override { return tabs()->count() + QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0) return nullptr;
        if (index >= tabs()->count()) return QAccessibleWidget::child(index - tabs()->count());
        // Each tab's interface is made on first request and found by its id afterwards, so a
        // client meets the same object again.
        if (const auto known = tabIds_.find(index); known != tabIds_.end())
            return QAccessible::accessibleInterface(known->second);
        auto* tab = new TabAccessible(tabs(), index);
        tabIds_[index] = QAccessible::registerAccessibleInterface(tab);
        return tab;
    }
    // The inverse of child(): the base class's index is shifted up by the number of tabs, and -1
    // stays -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : tabIds_)
            if (QAccessible::accessibleInterface(id) == child) return index;
        const int inside = QAccessibleWidget::indexOfChild(child);
        return inside < 0 ? -1 : inside + tabs()->count();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates. Only the tab test needs it converted; the base
        // class gets the original.
        const QPoint at = tabs()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < tabs()->count(); ++i)
            if (tabs()->tabRect(i).contains(at)) return child(i);
        return QAccessibleWidget::childAt(x, y);
    }

  private:
    SettingsTabControl* tabs() const { return static_cast<SettingsTabControl*>(widget()); }

    // Mutable because child() is const yet fills it on demand.
    mutable std::map<int, QAccessible::Id> tabIds_;
};

}  // namespace

QAccessibleInterface* settingsTabsAccessible(const QString&, QObject* object) {
    if (auto* tabs = qobject_cast<SettingsTabControl*>(object))
        return new TabControlAccessible(tabs);
    return nullptr;
}

}  // namespace korvel::gui
