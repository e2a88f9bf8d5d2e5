// SPDX-License-Identifier: MIT
// Every setting of the parameter block read and written by the identifier
// of the control that shows it, with the settings' own rules (bit fields,
// the low-power cycle, which controls a choice enables).
#pragma once

#include <cstdint>

#include "settings/param_block.h"
#include "settings/settings_page.h"

namespace korvel {

// The value in the raw units of the setting's choices or slider range; 0 for
// an identifier it does not know. For the version text (1002) and the
// capability and hardware lists (1003, 1004) it fills those controls of the
// page from the edited block's FirmwareInfo itself (nothing without one) and
// returns 0.
int32_t getSettingValue(SettingsPage& page, const EditedBlock& edited, int32_t control);

// Stores the value: 0 when the identifier is known, -1 (block unchanged)
// when not. 1002-1004 are known and change nothing. "LP Mode", "Alt Mode",
// "Alt Mode Opt" and "Dop Mode" also enable or disable other controls of the
// page.
int32_t setSettingValue(SettingsPage& page, ParamBlock& block, int32_t control, int32_t value);

}  // namespace korvel
