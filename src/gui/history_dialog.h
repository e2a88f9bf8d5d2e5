// SPDX-License-Identifier: MIT
// The units' history as a table: the records of the newest downloads with
// the columns korvel-dl-cli --history prints, sortable by any column and
// filtered by serial number as it is typed.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "records/records_target.h"
#include "records/unit_record.h"

class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace korvel::gui {

class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    // How many of the newest records the table holds at most.
    static constexpr std::size_t kNewest = 10000;

    // Reads the records from the target at once; a target that cannot be
    // read leaves the table empty and says why below it.
    HistoryDialog(const std::optional<RecordsTarget>& target, const std::string& targetError,
                  QWidget* owner);

    QLineEdit* serialFilter() const { return filter_; }
    QTableView* table() const { return table_; }
    QLabel* statusLabel() const { return status_; }
    // Inside the table while it holds no record: where records are kept.
    QLabel* placeholder() const { return placeholder_; }
    QPushButton* closeButton() const { return close_; }
    // The rows as shown (filtered and sorted), each as the column texts.
    std::vector<std::vector<std::string>> shownRows() const;

  private:
    // Reads the records from the target, or says why they cannot be read.
    void load(const std::optional<RecordsTarget>& target, const std::string& targetError);
    void fitToColumns(const QLayout& layout);
    void fill(const std::vector<UnitRecord>& records);
    void showCount();

    QLineEdit* filter_;
    QTableView* table_;
    QLabel* status_;
    QLabel* placeholder_;
    QPushButton* close_;
    QStandardItemModel* model_;
    QSortFilterProxyModel* proxy_;
    std::size_t loaded_ = 0;
    std::string problem_;  // why nothing could be read
};

}  // namespace korvel::gui
