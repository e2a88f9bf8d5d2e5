// SPDX-License-Identifier: MIT
// The sounds "DL_SUCCESS" and "DL_FAIL" from the program's resources, played
// by the desktop's command-line player (paplay, pw-play or aplay) in a
// process of its own, so the caller never waits. Without a player: silence.
#pragma once

#include <QString>
#include <optional>

#include "base/run_outcome.h"

namespace korvel::gui {

enum class Sound { Success, Fail };

// The sound the end of a download plays, when Audio is set: success for a
// download that went through, failure for one that failed or lost its
// receiver; none for a stop or a No.
std::optional<Sound> soundFor(const RunOutcome& outcome);

// "DL_SUCCESS" or "DL_FAIL".
QString soundName(Sound sound);

class SoundPlayer {
  public:
    // Starts playing and returns at once; false when nothing could be started.
    bool play(Sound sound);

  private:
    QString fileFor(Sound sound);
};

}  // namespace korvel::gui
