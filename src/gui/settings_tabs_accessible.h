// SPDX-License-Identifier: MIT
// The settings tabs as assistive technology sees them: a page tab list whose
// tabs are named by their texts, the chosen one selected, each chosen by its
// press action, with the shown page beside them. The tabs are drawn by one
// widget of our own, which Qt would show as a single nameless block.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace korvel::gui {

// An accessible factory: the interface of a SettingsTabControl, or none for
// any other object.
QAccessibleInterface* settingsTabsAccessible(const QString& className, QObject* object);

}  // namespace korvel::gui
