// SPDX-License-Identifier: MIT
// The units' history in the window program: the records of the settings'
// place, newest first, sorted by any column as a person expects numbers to
// sort, filtered by serial number as it is typed; a place that cannot be
// read says why. Download Settings opens it with "History...".
#include "gui/history_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <fstream>

#include "gui/download_options_dialog.h"
#include "gui_test_support.h"
#include "records/history_format.h"
#include "records/sqlite_store.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

namespace korvel::gui {
namespace {

namespace fs = std::filesystem;

// Fields not set here keep their defaults. A test that needs others, such as the hardware
// versions, sets them on the result before appending it.
UnitRecord recordOf(const std::string& serial, const std::string& startedAt, double seconds) {
    UnitRecord r;
    r.id = newRecordId();
    r.serialNumber = serial;
    r.startedAt = startedAt;
    r.seconds = seconds;
    r.statusText = "written";
    return r;
}

// Matches the heading exactly, case included, and gives -1 when there is none. That -1 must not
// reach column(), where the cast to size_t would turn it into an index far past the end of a row.
int columnOf(const char* heading) {
    const auto& columns = historyTableColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (std::string_view(columns[i].heading) == heading) return static_cast<int>(i);
    return -1;
}

// Keeps the order of the rows, so one comparison checks both which rows are shown and how they are
// sorted. Each row must have more than index cells.
std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows, int index) {
    std::vector<std::string> cells;
    for (const auto& row : rows) cells.push_back(row[static_cast<std::size_t>(index)]);
    return cells;
}

// Each test gets a fresh fixture, so its four records lie in a database of its own and changes
// made by one test do not reach another.
class HistoryDialogTest : public ::testing::Test {
  protected:
    // The application must exist before a test body constructs its first widget. The store is
    // local, so the handle is gone by the time a dialog reads the file.
    void SetUp() override {
        test::guiApp();
        std::string error;
        const auto store = SqliteStore::open(target_.file, error);
        ASSERT_TRUE(store) << error;
        // Appended oldest first, so a newest-first table cannot come from insertion order alone.
        // One serial number occurs twice and one is in lower case, for the filter's sake.
        for (const UnitRecord& r : {recordOf("KV-E2E-0001", "2026-03-01T10:00:00.000Z", 83.2),
                                    recordOf("KV-7", "2026-03-01T11:00:00.000Z", 9.5),
                                    recordOf("kv-e2e-0002", "2026-03-01T12:00:00.000Z", 120.0),
                                    recordOf("KV-E2E-0001", "2026-03-01T13:00:00.000Z", 10.1)})
            ASSERT_EQ(store->append(r), AppendResult::Stored);
    }

    // Must stay above target_: members are initialized in the order of declaration, and target_
    // builds its path from tmp_.
    test::TempDir tmp_;
    RecordsTarget target_{
        .kind = RecordsTarget::Kind::Sqlite, .file = tmp_ / "units.sqlite", .url = ""};
};

TEST_F(HistoryDialogTest, NewestFirstAndEveryColumnSortsAsNumbersDo) {
    HistoryDialog dialog(target_, "", nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Unit History");
    const int serial = columnOf("Serial");
    EXPECT_EQ(column(dialog.shownRows(), serial),
              (std::vector<std::string>{"KV-E2E-0001", "kv-e2e-0002", "KV-7", "KV-E2E-0001"}));
    EXPECT_EQ(dialog.statusLabel()->text(), "4 records");

    const int seconds = columnOf("Seconds");
    // Sorted as text the order would be 10.1, 120.0, 83.2, 9.5, so these values tell a numeric
    // sort from a text sort.
    dialog.table()->sortByColumn(seconds, Qt::AscendingOrder);
    EXPECT_EQ(column(dialog.shownRows(), seconds),
              (std::vector<std::string>{"9.5", "10.1", "83.2", "120.0"}));
}

TEST_F(HistoryDialogTest, TheSerialNumberFilterTakesAnyPartInAnyCase) {
    HistoryDialog dialog(target_, "", nullptr);
    const int serial = columnOf("Serial");
    struct Case {
        const char* typed;
        std::vector<std::string> shown;
        const char* status;
    };
    // The cases run in order on one dialog, so each text replaces the one before. The last empties
    // the field and must bring back all rows and the plain count without "of".
    const Case cases[] = {
        {"kv-e2e", {"KV-E2E-0001", "kv-e2e-0002", "KV-E2E-0001"}, "3 of 4 records"},
        {"0002", {"kv-e2e-0002"}, "1 of 4 records"},
        {"KV-9", {}, "0 of 4 records"},
        {"", {"KV-E2E-0001", "kv-e2e-0002", "KV-7", "KV-E2E-0001"}, "4 records"},
    };
    for (const Case& c : cases) {
        // No event loop runs between setting the text and the checks, so the rows and the status
        // must be up to date when setText returns.
        dialog.serialFilter()->setText(c.typed);
        EXPECT_EQ(column(dialog.shownRows(), serial), c.shown) << c.typed;
        EXPECT_EQ(dialog.statusLabel()->text(), c.status) << c.typed;
    }
}

// The dialog shows the hardware version as every text view does: in hex,
// as read and, where writing changed it, as written.
TEST_F(HistoryDialogTest, HardwareVersionsInHexAsReadAndAsWritten) {
    // A separate file, so that the fixture's four records do not mix with the rows compared here.
    const RecordsTarget target{
        .kind = RecordsTarget::Kind::Sqlite, .file = tmp_ / "hw.sqlite", .url = ""};
    struct Case {
        std::optional<uint32_t> read;
        std::optional<uint32_t> written;
        const char* shown;
    };
    // Equal values are shown once and differing ones with an arrow; with no written value the read
    // one stands alone, and with neither there is a dash.
    const Case cases[] = {
        {0x123, 0x123, "0x123"},
        {0xFFFFFFFF, 0x161, "0xFFFFFFFF -> 0x161"},
        {0xFFFFFFFF, std::nullopt, "0xFFFFFFFF"},
        {std::nullopt, std::nullopt, "-"},
    };
    {
        // The inner block ends the store's life before the dialog opens the same file.
        std::string error;
        const auto store = SqliteStore::open(target.file, error);
        ASSERT_TRUE(store) << error;
        int hour = 10;
        for (const Case& c : cases) {
            // The hours run from 10 to 13, one for each case, so the start times follow the order
            // of the cases.
            UnitRecord r =
                recordOf("KV-1", "2026-03-01T" + std::to_string(hour++) + ":00:00.000Z", 1);
            r.hardwareVersionRead = c.read;
            r.hardwareVersion = c.written;
            ASSERT_EQ(store->append(r), AppendResult::Stored);
        }
    }
    HistoryDialog dialog(target, "", nullptr);
    // The default order, newest first, would give the cases backwards.
    dialog.table()->sortByColumn(columnOf("Started (UTC)"), Qt::AscendingOrder);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.emplace_back(c.shown);
    EXPECT_EQ(column(dialog.shownRows(), columnOf("HW")), expected);
}

TEST_F(HistoryDialogTest, APlaceThatCannotBeReadSaysWhy) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // dialog tries to read it.
    std::ofstream(tmp_ / "notes.sqlite") << "not a database\n";
    struct Case {
        std::optional<RecordsTarget> target;
        std::string error;
        std::string shown;
    };
    // Without a target the dialog shows the error it was given. With a target and no error it has
    // to read the file and word the failure itself; the reason after the colon is left unchecked.
    const Case cases[] = {
        {std::nullopt,
         "the settings file's Records: records go to sqlite:PATH or a "
         "postgresql:// URL, not 'x'",
         "the settings file's Records: records go to sqlite:PATH or a postgresql:// URL, not 'x'"},
        {RecordsTarget{
             .kind = RecordsTarget::Kind::Sqlite, .file = tmp_ / "notes.sqlite", .url = ""},
         "", "The records in " + (tmp_ / "notes.sqlite").string() + " cannot be read: "},
    };
    for (const Case& c : cases) {
        HistoryDialog dialog(c.target, c.error, nullptr);
        EXPECT_TRUE(dialog.shownRows().empty());
        // Searching backwards from position 0 can match only at the start, so 0 means the status
        // begins with the expected text.
        EXPECT_EQ(dialog.statusLabel()->text().toStdString().rfind(c.shown, 0), 0u)
            << dialog.statusLabel()->text().toStdString();
    }
}

// Before the first download the table says where its records will come
// from, shows every heading whole and needs no scroll bar; with records it
// has no such words.
TEST_F(HistoryDialogTest, AnEmptyHistorySaysWhereRecordsWillBeKept) {
    // Nothing creates this file beforehand: a missing database must count as an empty history, not
    // as a failure to read.
    const RecordsTarget empty{
        .kind = RecordsTarget::Kind::Sqlite, .file = tmp_ / "none-yet.sqlite", .url = ""};
    HistoryDialog dialog(empty, "", nullptr);
    dialog.show();
    // Lets the pending show and layout events run, so that visibility and section widths are
    // settled before they are checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog.shownRows().empty());
    EXPECT_TRUE(dialog.placeholder()->isVisible());
    EXPECT_TRUE(dialog.placeholder()->text().contains(QString::fromStdString(empty.file.string())))
        << dialog.placeholder()->text().toStdString();
    EXPECT_FALSE(dialog.table()->horizontalScrollBar()->isVisible());
    QHeaderView* header = dialog.table()->horizontalHeader();
    // The size hint is the width a heading needs, so a narrower section would cut its text.
    for (int i = 0; i < header->count(); ++i)
        EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i))
            << header->model()->headerData(i, Qt::Horizontal).toString().toStdString();

    HistoryDialog full(target_, "", nullptr);
    full.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(full.placeholder()->isVisible());
}

// Tab leaves the table for the next control; the arrow keys move in it.
TEST_F(HistoryDialogTest, TabLeavesTheTable) {
    HistoryDialog dialog(target_, "", nullptr);
    dialog.show();
    dialog.activateWindow();
    // Keyboard focus is given only in an active window; without this wait the focus checks below
    // could fail for reasons unrelated to Tab.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTableView* table = dialog.table();
    table->setFocus();
    // Starting in column 0 makes column 1 the proof that Right moved within the table.
    table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Right);
    EXPECT_EQ(table->currentIndex().column(), 1);
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table);
    EXPECT_EQ(QApplication::focusWidget(), dialog.closeButton());
}

TEST_F(HistoryDialogTest, DownloadSettingsOpensTheSettingsPlace) {
    // Declared before ctx, which keeps plain pointers to it, so it outlives ctx.
    test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    ctx.options.settingsPath = tmp_ / "kv-test.ini";
    std::ofstream(ctx.options.settingsPath)
        << "[korvel-dl]\nRecords=sqlite:" << target_.file.string() << "\n";
    DownloadOptionsDialog options(ctx, {}, nullptr);
    EXPECT_EQ(options.historyButton()->text(), "&History...");
    std::size_t rows = 0;
    QString title;
    // Must be set up before the click, which does not return while the dialog is open. If no
    // dialog appears, title and rows keep their initial values and the checks below fail.
    test::answerNextModal<HistoryDialog>([&](HistoryDialog* history) {
        title = history->windowTitle();
        rows = history->shownRows().size();
        // Closing is needed to end the modal loop: the watcher has already stopped its timer and
        // will not answer again.
        history->closeButton()->click();
    });
    options.historyButton()->click();
    EXPECT_EQ(title, "Unit History");
    // Four is the number of records SetUp stored, so the place came from the Records line in the
    // settings file.
    EXPECT_EQ(rows, 4u);
}

}  // namespace
}  // namespace korvel::gui
