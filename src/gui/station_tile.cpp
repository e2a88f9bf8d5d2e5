// SPDX-License-Identifier: MIT
#include "gui/station_tile.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <algorithm>
#include <array>
#include <cmath>

#include "base/elapsed_text.h"
#include "gui/dialog_units.h"
#include "gui/elided_label.h"

namespace korvel::gui {
namespace {

struct LookStyle {
    TileLook look;
    const char* symbol;  // drawn by the desktop's usual fonts (DejaVu has them all)
    const char* word;
    QColor hue;  // invalid: the window's own colours
};

const std::array<LookStyle, 8> kLooks{{
    {TileLook::Empty, "\u25CB", "Empty", QColor()},
    {TileLook::Waiting, "\u25D4", "Waiting", QColor(0x6a, 0x7f, 0xb0)},
    {TileLook::Flashing, "\u25B6", "Flashing", QColor(0x24, 0x78, 0xd8)},
    {TileLook::Stopping, "\u25A0", "Stopping", QColor(0xe0, 0x84, 0x1a)},
    {TileLook::Passed, "\u2714", "Passed", QColor(0x2e, 0xa0, 0x43)},
    {TileLook::Failed, "\u2716", "Failed", QColor(0xd0, 0x2f, 0x2f)},
    {TileLook::Busy, "\u26A0", "Busy", QColor(0xd9, 0xa4, 0x00)},
    {TileLook::Ended, "\u25CF", "Ended", QColor()},
}};

const LookStyle& styleOf(TileLook look) {
    return kLooks[static_cast<std::size_t>(look)];
}

TileLook lookOf(const StationSlot& slot) {
    switch (slot.state) {
        case SlotState::Settling:
            return TileLook::Waiting;
        case SlotState::Running:
            return TileLook::Flashing;
        case SlotState::Stopping:
            return TileLook::Stopping;
        default:
            break;
    }
    // Ended, leaving, or empty after the unit left: the last result stays.
    switch (slot.outcome) {
        case SlotOutcome::Passed:
            return TileLook::Passed;
        case SlotOutcome::Failed:
            return TileLook::Failed;
        case SlotOutcome::Busy:
            return TileLook::Busy;
        case SlotOutcome::None:
            break;
    }
    return slot.state == SlotState::Empty ? TileLook::Empty : TileLook::Ended;
}

QString timeText(double seconds) {
    return QString::fromStdString(elapsedText(seconds));
}

QColor mixed(const QColor& base, const QColor& hue, double share) {
    return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - share) + hue.redF() * share),
                            static_cast<float>(base.greenF() * (1 - share) + hue.greenF() * share),
                            static_cast<float>(base.blueF() * (1 - share) + hue.blueF() * share));
}

// The text in at most lines lines of width, broken between words; the last
// line gives way at its end where the rest does not fit.
QString fittedLines(const QString& text, const QFontMetrics& fm, int width, int lines) {
    QStringList shown;
    QString rest = text.simplified();
    while (static_cast<int>(shown.size()) < lines - 1 && fm.horizontalAdvance(rest) > width) {
        qsizetype cut = -1;
        for (qsizetype at = rest.indexOf(' '); at > 0; at = rest.indexOf(' ', at + 1)) {
            if (fm.horizontalAdvance(rest.left(at)) > width) break;
            cut = at;
        }
        if (cut < 0) break;  // a word wider than the line
        shown << rest.left(cut);
        rest = rest.mid(cut + 1);
    }
    shown << fm.elidedText(rest, Qt::ElideRight, width);
    return shown.join('\n');
}

// The measures of a tile's rows, from the window's text. Each row has the
// room its edges may lose as they are put on whole device pixels.
struct TileMetrics {
    int slack;  // what snapping may take from a size
    int line;   // a row of text
    int border;
    int margin;  // inside the border
    int gap;     // between rows
    int bar;     // the progress bar's height
    int leastName;
    int largestName;
};

TileMetrics metricsOf(const QWidget& tile) {
    const int slack = DialogUnits(tile).grid();
    const int line = QFontMetrics(tile.font()).height();
    const int base = QFontInfo(tile.font()).pixelSize();
    return {.slack = slack,
            .line = line + slack,
            .border = std::max(2, line / 8),
            .margin = std::max(2, line / 8) + std::max(2, line / 5),
            .gap = std::max(2, line / 7),
            .bar = std::max(4, line / 3),
            .leastName = (base * 3 + 1) / 2,
            .largestName = base * 5};
}

// The state's word stands out from the texts below it, a little larger.
QFont stateFont(QFont font) {
    font.setBold(true);
    font.setPixelSize((QFontInfo(font).pixelSize() * 5 + 2) / 4);
    return font;
}

QFont nameFont(QFont font, int pixelSize) {
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

TileWords tileWords(const StationSlot& slot) {
    TileWords words;
    words.look = lookOf(slot);
    const LookStyle& style = styleOf(words.look);
    words.state = QString("%1 %2").arg(QString::fromUtf8(style.symbol), style.word);
    const bool working = words.look == TileLook::Flashing || words.look == TileLook::Stopping;
    if (working)
        words.detail = slot.stage;
    else if (words.look == TileLook::Failed || words.look == TileLook::Busy)
        words.detail = slot.result;
    QStringList facts;
    if (!slot.serialNumber.isEmpty()) facts << slot.serialNumber;
    // A busy port was never a download: it has no time of its own.
    const bool timed = words.look != TileLook::Empty && words.look != TileLook::Waiting &&
                       words.look != TileLook::Busy;
    if (slot.seconds && timed) facts << timeText(*slot.seconds);
    words.info = facts.join(" \u00B7 ");

    QStringList spoken{QString(style.word).toLower()};
    if (!words.detail.isEmpty()) spoken << words.detail;
    if (working && slot.percent) spoken << QString("%1 %").arg(*slot.percent);
    spoken << facts;
    words.spoken = QString("Slot %1: %2").arg(slot.name, spoken.join(", "));
    return words;
}

StationTile::StationTile(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Unlike a push button's, its height grows with the room.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    nameLabel_ = new ElidedLabel({}, this, Qt::ElideRight);
    state_ = new QLabel(this);
    state_->setTextFormat(Qt::PlainText);
    state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    state_->setFont(stateFont(font()));
    detail_ = new QLabel(this);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setAccessibleName("Progress");
    progress_->hide();
    info_ = new ElidedLabel({}, this, Qt::ElideRight);
    // The whole tile is the button: a click on its texts is a click on it.
    for (QWidget* child :
         std::initializer_list<QWidget*>{nameLabel_, state_, detail_, progress_, info_})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StationTile::setSlot(const StationSlot& slot) {
    const TileWords words = tileWords(slot);
    name_ = slot.name;
    look_ = words.look;
    nameLabel_->setText(slot.name);
    state_->setText(words.state);
    info_->setText(words.info);
    const bool working = look_ == TileLook::Flashing || look_ == TileLook::Stopping;
    progress_->setVisible(working);
    // The percent beside the stage: the bar is too thin to carry it.
    QStringList detail;
    if (!words.detail.isEmpty()) detail << words.detail;
    if (working && slot.percent) detail << QString("%1 %").arg(*slot.percent);
    detailText_ = detail.join(" \u00B7 ");
    progress_->setValue(slot.percent.value_or(0));
    setAccessibleName(words.spoken);
    // Where the unit is plugged in, for the one who has to find it.
    setToolTip(slot.port);
    placeChildren();
    update();
}

QSize StationTile::minimumSizeHint() const {
    const TileMetrics m = metricsOf(*this);
    const QFont name = nameFont(font(), m.leastName);
    const int nameHeight = QFontMetrics(name).height() + m.slack;
    // The name beside the widest state, and a few words below them.
    const int wide =
        std::max(QFontMetrics(font()).horizontalAdvance('x') * 16,
                 QFontMetrics(state_->font()).horizontalAdvance("\u2714 Stopping") +
                     QFontMetrics(name).horizontalAdvance("A1") + m.margin + 2 * m.slack);
    return {2 * m.margin + wide, 2 * m.margin + nameHeight + 2 * m.line + m.bar + 3 * m.gap};
}

QSize StationTile::sizeHint() const {
    return minimumSizeHint() * 5 / 4;
}

void StationTile::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeChildren();
}

void StationTile::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        state_->setFont(stateFont(font()));
        placeChildren();
    }
}

void StationTile::placeChildren() {
    const TileMetrics m = metricsOf(*this);
    const int inner = width() - 2 * m.margin;
    // From the bottom up: the bar along the bottom edge, the serial number
    // and time, the detail; the name takes what is left above them.
    const int barTop = height() - m.margin - m.bar;
    const int infoTop = barTop - m.gap - m.line;
    // Two lines for a cause where the name can spare them, else one.
    const int oneLine = infoTop - m.gap - m.line - m.gap - m.margin;
    const int twoLines = oneLine - m.line;
    const int leastNameHeight = QFontMetrics(nameFont(font(), m.leastName)).height() + m.slack;
    const int nameRoom = twoLines >= leastNameHeight ? twoLines : oneLine;

    const int stateWidth = state_->sizeHint().width() + m.slack;
    const int nameWidth = std::max(0, inner - stateWidth - m.margin);
    int size = std::clamp(nameRoom * 4 / 5, m.leastName, m.largestName);
    // Smaller for a long name, down to the least size; beyond it, elided.
    for (; size > m.leastName; --size) {
        const QFontMetrics big(nameFont(font(), size));
        if (big.height() + m.slack <= nameRoom &&
            big.horizontalAdvance(name_) + m.slack <= nameWidth)
            break;
    }
    const QFont name = nameFont(font(), size);
    if (nameLabel_->font() != name) nameLabel_->setFont(name);
    const int nameHeight = std::min(QFontMetrics(name).height() + m.slack, std::max(nameRoom, 0));
    nameLabel_->setGeometry(m.margin, m.margin, nameWidth, nameHeight);
    state_->setGeometry(width() - m.margin - stateWidth, m.margin, stateWidth, nameHeight);

    // A long cause or holder takes every line there is room for.
    const int detailTop = m.margin + nameHeight + m.gap;
    const int detailHeight = std::max(m.line, infoTop - m.gap - detailTop);
    const QFontMetrics fm(font());
    const int lines = std::max(1, 1 + (detailHeight - m.slack - fm.height()) / fm.lineSpacing());
    detail_->setGeometry(m.margin, detailTop, inner, detailHeight);
    const QString detail = fittedLines(detailText_, fm, inner - m.slack, lines);
    detail_->setText(detail);
    detail_->setToolTip(detail == detailText_ ? QString() : detailText_);
    info_->setGeometry(m.margin, infoTop, inner, m.line);
    progress_->setGeometry(m.margin, barTop, inner, m.bar);
    snapToDevicePixels(*this);
}

void StationTile::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own; Enter opens the log as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void StationTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QColor hue = styleOf(look_).hue;
    const QColor window = colours.color(QPalette::Window);
    // A tint of the state's colour on the window's own background keeps the
    // window's text readable on a light palette and a dark one.
    const bool dark = window.lightnessF() < 0.5;
    const QColor fill =
        hue.isValid() ? mixed(window, hue, dark ? 0.35 : 0.22) : colours.color(QPalette::Base);
    const QColor edge = hue.isValid() ? hue : colours.color(QPalette::Mid);
    const int border = metricsOf(*this).border;
    const QRectF box =
        QRectF(rect()).adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0);
    painter.setPen(QPen(hasFocus() ? colours.color(QPalette::Highlight) : edge,
                        hasFocus() ? 2 * border : border));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, border * 2.0, border * 2.0);
    if (isDown()) painter.fillRect(box, QColor(0, 0, 0, 24));
}

}  // namespace korvel::gui
