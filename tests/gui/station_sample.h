// SPDX-License-Identifier: MIT
// A station's shift as its JSON lines were recorded (tests/gui/data/
// station_feed.jsonl): sixteen slots A1 to A16, each state and outcome among
// them, child events, a line that is no event and an event no window knows.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include "gui/station_feed.h"

namespace korvel::test {

inline QList<QByteArray> recordedStationLines() {
    QFile file(QStringLiteral(KORVEL_SOURCE_DIR "/tests/gui/data/station_feed.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().split('\n');
}

// The recorded lines, their slots renamed from A to prefix ("B": B1 to B16).
inline void feedRecordedStation(gui::StationFeed& feed, const QByteArray& prefix = "A") {
    for (QByteArray line : recordedStationLines())
        feed.feedLine(line.replace("\"slot\": \"A", "\"slot\": \"" + prefix));
}

}  // namespace korvel::test
