// SPDX-License-Identifier: MIT
#include "gui/station_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>

#include "app/stop_signals.h"
#include "base/elapsed_text.h"
#include "gui/dialog_units.h"
#include "gui/elided_label.h"
#include "gui/message_box.h"
#include "gui/screen_fit.h"
#include "gui/slot_log_dialog.h"
#include "gui/station_tile.h"

namespace korvel::gui {
namespace {

// Shows the station's slots as a grid of tiles and turns the feed's signals into changes of the
// window. A slot index in those signals is also the index into tiles_, so tiles_ has to stay in
// step with feed_.stationSlots(). A slot's contents reach its tile through showSlot, while a
// change in the number of tiles, their order or the room goes through reflow, which asks
// tileColumns for the columns. The Stop button, process signals and closing the window all end in
// the feed's stop or stopNow. A close is accepted only when the feed no longer runs, so
// closeWhenEnded_ remembers the wish until stationEnded.
constexpr const char* kDefaultWatchDir = "/dev/serial/by-path";

// One station and its signals for the process: a second window would
// share them.
StopSignals stopSignals;

// Tells when the room it shows changes (its own size, or a scroll bar
// that comes or goes): the tiles reflow to it.
class TileArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;
    // May be empty: viewportEvent tests it, as events can arrive before the window has set it.
    std::function<void()> resized;

  protected:
    // The base class goes first, so the scroll area has dealt with the new size before the tiles
    // are laid out to it.
    bool viewportEvent(QEvent* event) override {
        const bool taken = QScrollArea::viewportEvent(event);
        if (event->type() == QEvent::Resize && resized) resized();
        return taken;
    }
};

QString closeQuestion(int running) {
    if (running == 1) return "A unit is being flashed. Stop it and close?";
    return QString("%1 units are being flashed. Stop them and close?").arg(running);
}

}  // namespace

QString shiftText(const ShiftCounts& shift) {
    QStringList parts{QString("Passed %1").arg(shift.passed),
                      QString("Failed %1").arg(shift.failed)};
    // Tests whether a yield is known, not its value, so a yield of 0 still shows as "Yield 0 %".
    // The value is a fraction: 0.923 gives 92.
    if (shift.yield) parts << QString("Yield %1 %").arg(std::lround(*shift.yield * 100));
    if (shift.unitsPerHour)
        parts << QString("%1 units an hour").arg(std::lround(*shift.unitsPerHour));
    if (shift.meanSeconds)
        parts << QString::fromStdString(elapsedText(*shift.meanSeconds)) + " a unit";
    return parts.join(" \u00B7 ");
}

std::optional<QString> stationFirmwareProblem(const QString& firmware) {
    if (firmware.trimmed().isEmpty())
        return QString(
            "No firmware is chosen: choose the file the station writes into every "
            "unit first.");
    // A directory is refused here too, with the same words as a missing file.
    if (!QFileInfo(firmware).isFile())
        return QString("The firmware file %1 cannot be found: choose another first.").arg(firmware);
    return std::nullopt;
}

// Tries one column, then two and so on, and keeps the best. Eight tiles in 800 x 400, each at
// least 150 x 100: one column gives rows 50 high, which do not fit; two give size 100, three 133,
// four 100, five 80; six would need a width of 900. The answer is three.
int tileColumns(int count, QSize room, QSize leastTile) {
    int best = 1;
    double bestSize = -1;
    bool bestFits = false;
    for (int columns = 1; columns <= std::max(count, 1); ++columns) {
        // One column is always allowed, even in a room narrower than a tile, so the result is
        // never 0. More columns only need more width, so the search can end here.
        if (columns > 1 && columns * leastTile.width() > room.width()) break;
        // Rounds up: 7 tiles in 3 columns need 3 rows. A count of 0 gives 0 rows, which the
        // divisor below raises to 1.
        const int rows = (count + columns - 1) / columns;
        const double width = static_cast<double>(room.width()) / columns;
        const double height = static_cast<double>(room.height()) / std::max(rows, 1);
        const bool fits = height >= leastTile.height();
        // The height of the largest 2:1 tile inside the cell. While no count has fitted, each
        // further one is taken whatever its size, which ends at the fewest rows; among fitting
        // ones a tie keeps the fewer columns.
        const double size = std::min(width / 2, height);
        // Every row in sight beats a larger tile; then the larger tile.
        if ((fits && !bestFits) || (fits == bestFits && (fits ? size > bestSize : true))) {
            best = columns;
            bestSize = size;
            bestFits = fits;
        }
    }
    return best;
}

StationWindow::StationWindow(const QString& firmware, const QString& dir, QWidget* owner)
    : QWidget(owner, Qt::Window) {
    // Only for the texts shown here; the station gets its directory through the command given to
    // start.
    const QString watched = dir.isEmpty() ? QString(kDefaultWatchDir) : dir;
    setWindowTitle(
        QString("%1 - %2 - %3").arg(kStationTitle, QFileInfo(firmware).fileName(), watched));
    const QString waiting =
        QString("No unit yet: each unit plugged into %1 shows here.").arg(watched);

    message_ = new QLabel("Starting the station\u2026", this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    grid_ = new QWidget;
    auto* area = new TileArea(this);
    area->resized = [this] { reflow(); };
    area_ = area;
    area_->setWidget(grid_);
    area_->setFrameShape(QFrame::NoFrame);
    // Tab goes from tile to tile; the area scrolls to the one with the focus.
    area_->setFocusPolicy(Qt::NoFocus);
    // The message and the area have the same stretch in the layout, and addTile swaps them, so the
    // one in sight fills the room.
    area_->hide();

    // Until the station says something: what it does, and where.
    status_ = new ElidedLabel(this);
    status_->setText(QString("Writes %1 into each unit plugged into %2").arg(firmware, watched),
                     Qt::ElideMiddle);
    shift_ = new QLabel(shiftText({}), this);
    QFont bold = shift_->font();
    bold.setBold(true);
    shift_->setFont(bold);
    stop_ = new QPushButton(this);
    stop_->setAutoDefault(false);
    showStopStep(0);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(stop_);
    auto* layout = new QVBoxLayout(this);
    // The tiles place themselves on whole device pixels from the area's
    // corner, which the margins put on one too.
    const DialogUnits du(*this);
    layout->setContentsMargins(du.x(6), du.y(6), du.x(6), du.y(6));
    layout->addWidget(message_, 1);
    layout->addWidget(area_, 1);
    layout->addWidget(shift_);
    layout->addLayout(bottom);

    connectFeed(waiting);
    connect(stop_, &QPushButton::clicked, &feed_, &StationFeed::stop);

    const QSize room = roomOnScreen(*this);
    resize(room.width() * 4 / 5, room.height() * 4 / 5);
}

void StationWindow::connectFeed(const QString& waiting) {
    connect(&feed_, &StationFeed::slotAdded, this, &StationWindow::addTile);
    connect(&feed_, &StationFeed::slotRemoved, this, &StationWindow::removeTile);
    connect(&feed_, &StationFeed::slotsRearranged, this, [this] {
        // The tiles stay where they are; each takes over the slot now at its index.
        for (std::size_t i = 0; i < tiles_.size(); ++i) showSlot(static_cast<int>(i));
        columns_ = 0;  // the tab order follows the names
        reflow();
    });
    connect(&feed_, &StationFeed::slotChanged, this, &StationWindow::showSlot);
    connect(&feed_, &StationFeed::shiftChanged, this, [this, waiting] {
        shift_->setText(shiftText(feed_.shift()));
        if (tiles_.empty()) message_->setText(waiting);
    });
    connect(&feed_, &StationFeed::stationSaid, this,
            [this](const QString& line) { status_->setText(line, Qt::ElideRight); });
    connect(&feed_, &StationFeed::stopStepTaken, this, &StationWindow::showStopStep);
    connect(&feed_, &StationFeed::stationEnded, this, &StationWindow::stationEnded);
    connect(&feed_, &StationFeed::logCleared, this, [this](int index) {
        const StationSlot& slot = feed_.stationSlots()[static_cast<std::size_t>(index)];
        // Matched by port because a slot's index shifts as others come and go. log_ is null until
        // openLog first makes the dialog.
        if (log_ && logPort_ == slot.port) log_->showSlot(slot.name, slot.log);
    });
    connect(&feed_, &StationFeed::logLineAdded, this, [this](int index, const QString& line) {
        if (log_ && logPort_ == feed_.stationSlots()[static_cast<std::size_t>(index)].port)
            log_->appendLine(line);
    });
}

void StationWindow::catchStopSignals() {
    // A second call does nothing, and a failed install leaves signals_ null, so it can be tried
    // again.
    if (signals_ || !stopSignals.install()) return;
    signals_ = new QSocketNotifier(stopSignals.fd(), QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
        // Takes every signal waiting, as one activation may stand for several.
        while (const std::optional<int> number = stopSignals.take()) {
            // Set before the stop, so that stationEnded finds it even if the station ends during
            // the call.
            closeWhenEnded_ = true;
            if (*number == SIGINT)
                feed_.stop();
            else
                feed_.stopNow();
        }
        // A station that is not running sends no further ending to close the window, so it is
        // closed here.
        if (!feed_.running()) close();
    });
}

StationTile* StationWindow::tile(const QString& slot) const {
    for (StationTile* t : tiles_)
        if (t->slotName() == slot) return t;
    return nullptr;
}

// The tile has to be in tiles_ at its index before showSlot, which looks it up there, and before
// reflow, which places it.
void StationWindow::addTile(int index) {
    auto* added = new StationTile(grid_);
    added->show();
    tiles_.insert(tiles_.begin() + index, added);
    // The name is read at the click, not now, so the right log opens after the slots have been
    // rearranged.
    connect(added, &StationTile::clicked, this, [this, added] { openLog(added->slotName()); });
    message_->hide();
    area_->show();
    showSlot(index);
    columns_ = 0;  // the tab order takes it in
    reflow();
}

// The pointer leaves tiles_ before reflow, which would otherwise use the deleted tile. Deleting it
// also takes it out of grid_ and drops its connections.
void StationWindow::removeTile(int index) {
    const auto at = tiles_.begin() + index;
    delete *at;
    tiles_.erase(at);
    columns_ = 0;
    reflow();
}

// The index is not checked: it must be valid in both the feed's slots and tiles_.
void StationWindow::showSlot(int index) {
    const StationSlot& slot = feed_.stationSlots()[static_cast<std::size_t>(index)];
    tiles_[static_cast<std::size_t>(index)]->setSlot(slot);
}

// One dialog serves all slots. logPort_ moves to the new slot along with the log so far, and the
// feed's later lines for that port are appended to it. An unknown name does nothing.
void StationWindow::openLog(const QString& slot) {
    const auto& known = feed_.stationSlots();
    const auto at = std::find_if(known.begin(), known.end(),
                                 [&](const StationSlot& s) { return s.name == slot; });
    if (at == known.end()) return;
    if (!log_) log_ = new SlotLogDialog(this);
    logPort_ = at->port;
    log_->showSlot(slot, at->log);
    log_->show();
    log_->raise();
    log_->activateWindow();
}

void StationWindow::showStopStep(int step) {
    if (step == 0) {
        stop_->setText("&Stop after the running ones");
        stop_->setToolTip("Take no new units; the units being flashed finish");
    } else if (step == 1) {
        stop_->setText("Stop &now");
        stop_->setToolTip("Stop the units being flashed: their flash is left partly written");
    } else {
        // Nothing turns the button on again after this step.
        stop_->setText("&Stopping\u2026");
        stop_->setEnabled(false);
    }
}

void StationWindow::stationEnded(const QString& ending) {
    stop_->setEnabled(false);
    status_->setText(ending, Qt::ElideRight);
    if (tiles_.empty()) message_->setText(ending);
    // Relies on feed_.running() being false by now; otherwise closeEvent would ignore the close
    // and return early.
    if (closeWhenEnded_) close();
}

// For a running station this happens twice: the first close is ignored and asks for a stop, the
// second comes from stationEnded and is accepted.
void StationWindow::closeEvent(QCloseEvent* event) {
    if (!feed_.running()) {
        event->accept();
        emit closed();
        return;
    }
    event->ignore();
    // A stop is already under way, so closing again neither asks again nor takes another stop
    // step.
    if (closeWhenEnded_) return;
    if (const int running = feed_.unitsRunning(); running > 0) {
        if (showMessageBox(this, closeQuestion(running), kStationTitle, QMessageBox::Question,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        // The station may have ended while the question was open.
        if (!feed_.running()) {
            // Comes back into closeEvent, which now accepts and emits closed.
            close();
            return;
        }
        closeWhenEnded_ = true;
        feed_.stopNow();
        return;
    }
    // Nothing is being flashed: the first step ends the station at once.
    closeWhenEnded_ = true;
    feed_.stop();
}

void StationWindow::reflow() {
    if (tiles_.empty()) return;
    // The least size depends on fonts, not on the slot shown, so the first tile stands for all.
    const QSize least = tiles_.front()->minimumSizeHint();
    const int spacing = layout()->spacing();
    const QSize room = area_->viewport()->size();
    const int count = static_cast<int>(tiles_.size());
    // Adding one spacing to both sizes accounts for the gaps: three tiles of 100 with gaps of 6
    // need 312, which is what a room of 306 becomes.
    const int columns =
        tileColumns(count, room + QSize(spacing, spacing), least + QSize(spacing, spacing));
    const int rows = (count + columns - 1) / columns;
    const int width = std::max(1, (room.width() - (columns - 1) * spacing) / columns);
    // Never below the least height; rows that then do not fit make the grid taller than the
    // viewport.
    const int height = std::max(least.height(), (room.height() - (rows - 1) * spacing) / rows);
    // As wide as the area; taller where the rows do not fit, and scrolled.
    grid_->resize(room.width(), std::max(room.height(), rows * (height + spacing) - spacing));
    // Fills row by row: with 3 columns, tile 4 goes to column 1 of row 1, counted from 0.
    for (int i = 0; i < count; ++i)
        tiles_[static_cast<std::size_t>(i)]->setGeometry(
            (i % columns) * (width + spacing), (i / columns) * (height + spacing), width, height);
    snapToDevicePixels(*grid_);
    // The tiles are placed by now; only the tab order is skipped. Callers that change the tiles
    // set columns_ to 0 to get past this.
    if (columns == columns_) return;
    columns_ = columns;
    // Tab goes through the slots in the order of their names.
    for (std::size_t i = 1; i < tiles_.size(); ++i) setTabOrder(tiles_[i - 1], tiles_[i]);
}

}  // namespace korvel::gui
