// SPDX-License-Identifier: MIT
#include "app/slot_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ini_file.h"

namespace korvel {
namespace {

using Names = std::vector<std::string>;

// Checks how slots get the names shown for them. distinguishingParts drops the leading and
// trailing parts that a set of link names has in common, and slotLabel takes a label from the
// [Slots] section or falls back to the short name it is given.
TEST(SlotNames, DistinguishingParts) {
    struct Case {
        const char* what;
        Names names;
        // One part for each name, in the same order.
        Names parts;
    };
    // Cuts fall after or before separators such as "-", ":" and "_", but not at a dot, so "2.3"
    // and "2.4" do not shrink to "3" and "4". Equal names give equal parts, so the results need
    // not be unique. In the last row the prefix "a-b-" leaves "a" and "a-b-a"; cutting a common
    // "-a" as well would need characters of the short name that are already gone.
    const Case cases[] = {
        {"by-path: the USB port path stays one part",
         {"pci-0000:00:14.0-usb-0:2.3:1.0-port0", "pci-0000:00:14.0-usb-0:2.4:1.0-port0"},
         {"2.3", "2.4"}},
        {"by-path: a hub behind a port, and another controller",
         {"pci-0000:00:14.0-usb-0:2.3:1.0-port0", "pci-0000:00:14.0-usb-0:2.4.1:1.0-port0",
          "pci-0000:00:14.0-usb-0:10:1.0-port0"},
         {"2.3", "2.4.1", "10"}},
        {"by-path: the interface differs",
         {"pci-0000:00:14.0-usb-0:1:1.0-port0", "pci-0000:00:14.0-usb-0:1:1.1-port0"},
         {"1.0", "1.1"}},
        {"by-id: the serial number",
         {"usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
          "usb-FTDI_FT232R_USB_UART_A10K5678-if00-port0"},
         {"A10K1234", "A10K5678"}},
        {"by-id: different adapters",
         {"usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
          "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"},
         {"FTDI_FT232R_USB_UART_A10K1234", "Prolific_Technology_Inc._USB-Serial_Controller"}},
        {"a part is never cut in the middle", {"ttyUSB10", "ttyUSB11"}, {"ttyUSB10", "ttyUSB11"}},
        {"one name stays whole",
         {"pci-0000:00:14.0-usb-0:2.3:1.0-port0"},
         {"pci-0000:00:14.0-usb-0:2.3:1.0-port0"}},
        {"no names", {}, {}},
        {"a name that would come out empty stays whole", {"slot-", "slot-b"}, {"slot-", "b"}},
        {"the same name twice", {"rack-a1", "rack-a1"}, {"a1", "a1"}},
        {"prefix and suffix never overlap", {"a-b-a", "a-b-a-b-a"}, {"a", "a-b-a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(distinguishingParts(c.names), c.parts);
    }
}

TEST(SlotNames, LabelFromTheSlotsSectionElseTheShortName) {
    // The keys contain colons, so the name must run up to the equals sign. Port stands in another
    // section to show that the lookup stays inside [Slots].
    const IniFile settings = IniFile::parse(
        "[korvel-dl]\nPort=/dev/ttyUSB0\n"
        "[Slots]\n"
        "pci-0000:00:14.0-usb-0:2.3:1.0-port0 =  A3  \n"
        "pci-0000:00:14.0-usb-0:2.4:1.0-port0=\n");
    struct Case {
        const char* link;
        const char* shortName;
        const char* label;
    };
    const Case cases[] = {
        {"pci-0000:00:14.0-usb-0:2.3:1.0-port0", "2.3", "A3"},   // trimmed
        {"pci-0000:00:14.0-usb-0:2.4:1.0-port0", "2.4", "2.4"},  // empty: the short name
        {"pci-0000:00:14.0-usb-0:2.5:1.0-port0", "2.5", "2.5"},  // absent
        {"Port", "P", "P"},                                      // another section's key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(slotLabel(settings, c.link, c.shortName), c.label);
    }
}

}  // namespace
}  // namespace korvel
