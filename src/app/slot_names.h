// SPDX-License-Identifier: MIT
// The short names a station shows for its slots: a worker reads "2.3" or
// "A3", not "pci-0000:00:14.0-usb-0:2.3:1.0-port0".
#pragma once

#include <string>
#include <vector>

#include "base/ini_file.h"

namespace korvel {

// The distinguishing part of each link name: what all of them share at the
// start and at the end is left out, cut at the separators '-', ':', '_' and
// '.', so that a part is never cut in the middle. A '.' between two digits
// is no separator: a USB port path ("2.3") or a PCI function ("14.0") is
// one part, so by-path names give "2.3", "2.4.1". A single name, or one
// that would come out empty, stays whole. The answer for names[i] is
// element i.
std::vector<std::string> distinguishingParts(const std::vector<std::string>& names);

// The [Slots] section's name for a link ("pci-0000:00:14.0-usb-0:2.3:1.0-port0=A3"),
// else the short name given.
std::string slotLabel(const IniFile& settings, const std::string& linkName,
                      const std::string& shortName);

}  // namespace korvel
