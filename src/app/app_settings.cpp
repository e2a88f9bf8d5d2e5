// SPDX-License-Identifier: MIT
#include "app/app_settings.h"

#include <string>

#include "base/user_dirs.h"

namespace korvel {
namespace {

// Any nonzero value comes out as "1", so a flag read as 2 is not kept as 2 by the write-back.
const char* flagText(bool set) {
    return set ? "1" : "0";
}

}  // namespace

std::filesystem::path defaultSettingsPath() {
    return userConfigDirectory() / kSettingsFileName;
}

// Fills every field, so a key absent from the file replaces what the setting held with the default
// given here.
void readAppSettings(const IniFile& ini, AppSettings& s) {
    const char* sec = kSettingsSection;
    s.clockOffset = static_cast<int32_t>(ini.getInt(sec, "Clockoffset", 96000));
    s.port.set(ini.getString(sec, "Port", "COM1"));
    s.firmware.set(ini.getString(sec, "Firmware", "firmware.s3"));
    s.use56kDl = static_cast<uint16_t>(ini.getInt(sec, "Use_56KDL", 0));
    s.logFile = static_cast<uint16_t>(ini.getInt(sec, "Logfile", 0));
    s.audio = static_cast<uint16_t>(ini.getInt(sec, "Audio", 0));
    s.timeoutFactor = static_cast<uint16_t>(ini.getInt(sec, "Timeoutfactor", 1));
    s.adjustSettings = static_cast<uint16_t>(ini.getInt(sec, "AdjustSettings", 0));
    s.keepUserdata = static_cast<uint16_t>(ini.getInt(sec, "KeepUserdata", 0));
    s.skipUnchanged = static_cast<uint16_t>(ini.getInt(sec, "SkipUnchanged", 0));
    // Read only: a station sets it by hand, and no run writes it back.
    s.ignoreChecksums = static_cast<uint16_t>(ini.getInt(sec, "IgnoreChecksums", 0));
    s.windowX = ini.getInt(sec, "WindowX", 50);
    s.windowY = ini.getInt(sec, "WindowY", 50);
}

// Without a Records key the place is the empty text; any NoRecords number other than 0 counts as
// off.
RecordsSettings readRecordsSettings(const IniFile& ini) {
    // Whole: a server's URL may well be longer than the 255 characters of
    // the other texts.
    return {ini.get(kSettingsSection, "Records").value_or(""),
            ini.getInt(kSettingsSection, "NoRecords", 0) != 0};
}

// What counts is whether a place was given, not what it says: an empty one still displaces the
// settings' Records. The prefix tells the user which of the two sources to correct, and error is
// left alone on success.
std::optional<RecordsTarget> recordsPlace(const RecordsSettings& settings,
                                          const std::optional<std::string>& given,
                                          std::string& error) {
    std::string why;
    auto target = parseRecordsTarget(given ? *given : settings.place, why);
    if (!target) error = (given ? "--records: " : "the settings file's Records: ") + why;
    return target;
}

// The run's own refusal beats everything. With NoRecords=1 a run that names a place keeps its
// record, and one that names none does not.
bool keepsRecords(const RecordsSettings& settings, bool noRecords, bool placeGiven) {
    return !noRecords && (!settings.off || placeGiven);
}

// A run that learnt no clock leaves the earlier offset standing.
void carryReceiverClock(AppSettings& settings, const DownloadSession& session) {
    if (session.receiverClock) settings.clockOffset = *session.receiverClock;
}

void writeAppSettings(IniFile& ini, const AppSettings& s, bool autoStart) {
    const char* sec = kSettingsSection;
    // The offset is signed in memory but written as its unsigned 32-bit value: -1 becomes
    // 4294967295.
    ini.set("Hardwaretest", "Clockoffset",
            std::to_string(static_cast<uint32_t>(s.clockOffset.load())));
    ini.set(sec, "Use_56KDL", flagText(s.use56kDl));
    ini.set(sec, "Logfile", flagText(s.logFile.load()));
    // Every factor but 1 is saved as "2": TIMEOUT 4 makes the factor 5 for the run, and "2" goes
    // to the file.
    ini.set(sec, "Timeoutfactor", s.timeoutFactor == 1 ? "1" : "2");
    ini.set(sec, "Audio", flagText(s.audio));
    ini.set(sec, "AdjustSettings", flagText(s.adjustSettings));
    ini.set(sec, "KeepUserdata", flagText(s.keepUserdata));
    ini.set(sec, "SkipUnchanged", flagText(s.skipUnchanged));
    ini.set(sec, "Port", s.port.get());
    // An auto-start took its firmware from the command line, so the name in the file is kept for
    // the next attended run.
    if (!autoStart) ini.set(sec, "Firmware", s.firmware.get());
}

}  // namespace korvel
