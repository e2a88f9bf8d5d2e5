// SPDX-License-Identifier: MIT
#include "gui/history_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "gui/natural_order.h"
#include "gui/screen_fit.h"
#include "records/history_format.h"
#include "records/record_store.h"

namespace korvel::gui {
namespace {

// Shows the newest download records in a sortable table that narrows as a serial number is typed.
// The constructor builds the widgets, reads the records once into the item model, sorts and sizes
// the table, then writes the status line. The view reads through a proxy, so sorting and filtering
// never touch the loaded rows. The number of loaded records and the problem text are the state
// from which showCount picks what the user is told.
class NaturalSortProxy : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    // Compares the displayed texts, a negative result placing left first. The proxy's own
    // comparison of strings would put "10" before "9".
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        return naturalCompare(left.data().toString(), right.data().toString()) < 0;
    }
};

// The table, with a text inside it for while it holds no record.
class RecordsTable : public QTableView {
  public:
    // The label is a child of the viewport, so it covers the area of the rows and leaves the
    // headings free.
    explicit RecordsTable(QWidget* parent)
        : QTableView(parent), placeholder(new QLabel(viewport())) {
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setWordWrap(true);
        placeholder->setForegroundRole(QPalette::PlaceholderText);
    }
    QLabel* const placeholder;

  protected:
    // No layout manages the label, so it is placed by hand at each resize. With a margin of 7, a
    // viewport of 400 by 200 gives a label of 386 by 186 at (7, 7).
    void resizeEvent(QResizeEvent* event) override {
        QTableView::resizeEvent(event);
        const int margin = fontMetrics().horizontalAdvance('x');
        placeholder->setGeometry(viewport()->rect().adjusted(margin, margin, -margin, -margin));
    }
};

// Finds the column by its heading, so the filter follows it when columns are reordered. The text
// here must match the heading exactly.
int serialColumn() {
    const auto& columns = historyTableColumns();
    const auto at = std::find_if(columns.begin(), columns.end(), [](const HistoryTableColumn& c) {
        return std::string_view(c.heading) == "Serial";
    });
    return static_cast<int>(at - columns.begin());
}

}  // namespace

HistoryDialog::HistoryDialog(const std::optional<RecordsTarget>& target,
                             const std::string& targetError, QWidget* owner)
    : QDialog(owner) {
    setWindowTitle("Unit History");
    setSizeGripEnabled(true);

    auto* filterLabel = new QLabel("&Serial number:", this);
    filter_ = new QLineEdit(this);
    filter_->setClearButtonEnabled(true);
    filter_->setPlaceholderText("all units");
    filterLabel->setBuddy(filter_);

    model_ = new QStandardItemModel(this);
    QStringList headings;
    for (const HistoryTableColumn& c : historyTableColumns()) headings << c.heading;
    model_->setHorizontalHeaderLabels(headings);
    proxy_ = new NaturalSortProxy(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterKeyColumn(serialColumn());
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    auto* table = new RecordsTable(this);
    table_ = table;
    placeholder_ = table->placeholder;
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the table; the arrow keys move within it.
    table_->setTabKeyNavigation(false);
    table_->setAccessibleName("Records");

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    close_ = new QPushButton("&Close", this);
    close_->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(filter_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    // The text is matched literally and anywhere in the serial number, so "12" also finds "A0123",
    // and an empty text shows all rows again. The count is written after the filter is set because
    // it reads the proxy's rows.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        proxy_->setFilterFixedString(text);
        showCount();
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    // Loading comes before sizing, which measures the cells, and before showCount, which reads the
    // outcome.
    load(target, targetError);
    // Newest first.
    table_->sortByColumn(0, Qt::DescendingOrder);
    fitToColumns(*layout);
    showCount();
}

// Leaves either filled rows or a text in problem_. An empty history is not a problem: it fills no
// rows and lets the placeholder show.
void HistoryDialog::load(const std::optional<RecordsTarget>& target,
                         const std::string& targetError) {
    if (!target) {
        problem_ = targetError;
    } else {
        // A server that does not answer holds the dialog up to its time-out.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        std::string error;
        const std::unique_ptr<RecordStore> store = openRecordStore(*target, error);
        // Without a store there is nothing to ask, and the reason is in error; once a store is
        // open, a failed read is explained by its lastError instead.
        const auto records =
            store ? store->history({.serialNumber = {}, .limit = kNewest}) : std::nullopt;
        // Override cursors stack, so this undoes the one set above before any result is handled.
        QApplication::restoreOverrideCursor();
        if (records)
            fill(*records);
        else
            problem_ = "The records in " + describeTarget(*target) +
                       " cannot be read: " + (store ? store->lastError() : error);
        // Set after a failed read too, but showCount then keeps the label hidden.
        placeholder_->setText(
            QString("No download recorded yet. Records are kept in %1 once a download ends.")
                .arg(QString::fromStdString(describeTarget(*target))));
    }
}

void HistoryDialog::fitToColumns(const QLayout& layout) {
    // Measured with the fonts and style the dialog will be shown with.
    ensurePolished();
    table_->resizeColumnsToContents();
    // Wide enough for every column and its heading without a scroll bar,
    // within the screen.
    const QMargins margins = layout.contentsMargins();
    // The stretched last column is never narrower than a header's default.
    const QHeaderView* header = table_->horizontalHeader();
    const int last = header->count() - 1;
    // Swaps the last column's width for the larger of its own and the default. With a length of
    // 700, a last column of 60 and a default of 100, this gives 700 - 60 + 100 = 740; a last
    // column of 150 leaves 700.
    const int columns = header->length() - header->sectionSize(last) +
                        std::max(header->sectionSize(last), header->defaultSectionSize());
    const int wanted = columns + 2 * table_->frameWidth() +
                       table_->verticalScrollBar()->sizeHint().width() + margins.left() +
                       margins.right();
    const QSize room = roomOnScreen(*this);
    // At most 1000 by 420, and less on a small screen: 1300 wanted with room for 800 gives 800.
    resize(std::min({wanted, 1000, room.width()}), std::min(420, room.height()));
}

void HistoryDialog::fill(const std::vector<UnitRecord>& records) {
    const auto& columns = historyTableColumns();
    for (const UnitRecord& r : records) {
        QList<QStandardItem*> row;
        for (const HistoryTableColumn& c : columns)
            row << new QStandardItem(QString::fromStdString(c.text(r)));
        // The model takes ownership of the items, so they are not deleted here.
        model_->appendRow(row);
    }
    // Counts what was read, whatever the filter hides later.
    loaded_ = records.size();
}

// A problem takes precedence over any count. The placeholder depends on the loaded records and not
// the shown ones, so a filter that matches nothing leaves it hidden.
void HistoryDialog::showCount() {
    placeholder_->setVisible(loaded_ == 0 && problem_.empty());
    if (!problem_.empty()) {
        status_->setText(QString::fromStdString(problem_));
        return;
    }
    const int shown = proxy_->rowCount();
    QString text = loaded_ == 1 ? "1 record" : QString("%1 records").arg(loaded_);
    // A full load means the limit was reached and older records may exist, so the text doesn't
    // claim to count them all.
    if (loaded_ == kNewest) text = QString("The newest %1 records").arg(loaded_);
    // With 250 records loaded and 3 matching, this reads "3 of 250 records".
    if (!filter_->text().isEmpty()) text = QString("%1 of %2").arg(shown).arg(text);
    status_->setText(text);
}

// Reads through the proxy, so rows come in the order and selection the user sees.
std::vector<std::vector<std::string>> HistoryDialog::shownRows() const {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        rows.emplace_back();
        for (int c = 0; c < proxy_->columnCount(); ++c)
            rows.back().push_back(proxy_->index(r, c).data().toString().toStdString());
    }
    return rows;
}

}  // namespace korvel::gui
