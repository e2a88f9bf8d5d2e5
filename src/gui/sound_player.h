// SPDX-License-Identifier: MIT
// The sounds "DL_SUCCESS" and "DL_FAIL" from the program's resources, played
// by the desktop's command-line player (paplay, pw-play or aplay) in a
// process of its own, so the caller never waits. Without a player: silence.
#pragma once

#include <QString>

#include "base/user_interface.h"

namespace korvel::gui {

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
