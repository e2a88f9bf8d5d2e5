// SPDX-License-Identifier: MIT
// The log pane: read-only text that only grows at its end. A "\n" ends a
// line; text after the last one stays open and the next message continues
// it. Long lines wrap; the newest output stays on the bottom row.
#pragma once

#include <QPlainTextEdit>
#include <string_view>

namespace korvel::gui {

class LogPane : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit LogPane(QWidget* parent = nullptr);

    void appendLogText(std::string_view text);
    void clearLog();
    // The pane's lines, the open last one included.
    int lineCount() const { return blockCount(); }
    int firstVisibleLine() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void scrollToNewest();
};

}  // namespace korvel::gui
