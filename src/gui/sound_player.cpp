// SPDX-License-Identifier: MIT
#include "gui/sound_player.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace korvel::gui {
namespace {

// Picks a sound for a run's outcome and plays it through an external program. play() looks for the
// first installed player, has fileFor() copy the sound from the resources to a cache file, and
// starts the player detached with that path as its last argument.
struct Player {
    const char* program;
    QStringList options;
};

}  // namespace

std::optional<Sound> soundFor(const RunOutcome& outcome) {
    if (outcome.end == RunEnd::Finished) return Sound::Success;
    if (endedInFailure(outcome)) return Sound::Fail;
    return std::nullopt;
}

QString soundName(Sound sound) {
    return sound == Sound::Success ? QStringLiteral("DL_SUCCESS") : QStringLiteral("DL_FAIL");
}

QString SoundPlayer::fileFor(Sound sound) {
    // The players read files; the resource is copied out once per user.
    const QString name = soundName(sound);
    QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    QDir().mkpath(dir);
    QString path = dir + "/" + name + ".wav";
    QFile resource(":/sounds/" + name + ".wav");
    if (!resource.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = resource.readAll();
    QFile out(path);
    // A copy of the same size is taken as complete and used again.
    if (out.exists() && out.size() == data.size()) return path;
    // Writing under another name keeps a short write from leaving a cut-off file at the final
    // path.
    const QString temporary = path + ".part";
    QFile part(temporary);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate) || part.write(data) != data.size())
        return {};
    part.close();
    // QFile::rename() does not overwrite, so an old copy has to go first.
    QFile::remove(path);
    return QFile::rename(temporary, path) ? path : QString();
}

bool SoundPlayer::play(Sound sound) {
    static const Player players[] = {
        {"paplay", {}},
        {"pw-play", {}},
        {"aplay", {"-q"}},
    };
    for (const Player& player : players) {
        const QString program = QStandardPaths::findExecutable(player.program);
        if (program.isEmpty()) continue;
        const QString file = fileFor(sound);
        // Without a file no other player could help either.
        if (file.isEmpty()) return false;
        return QProcess::startDetached(program, QStringList(player.options) << file);
    }
    return false;
}

}  // namespace korvel::gui
