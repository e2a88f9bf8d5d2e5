// SPDX-License-Identifier: MIT
#include "download/download_worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/elapsed_text.h"
#include "base/ini_file.h"
#include "base/output.h"
#include "base/receiver_text.h"
#include "base/report_failure.h"
#include "base/result_codes.h"
#include "base/timeouts.h"
#include "download/edit_session.h"
#include "download/prod_block.h"
#include "download/prod_block_store.h"
#include "download/receiver_port.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "link/flash_table.h"
#include "link/gdb_remote.h"
#include "link/loader_commands.h"
#include "link/loader_file.h"
#include "link/loader_startup.h"
#include "link/open_line.h"
#include "link/port_names.h"
#include "link/port_url.h"
#include "link/port_users.h"
#include "link/sector_programming.h"

namespace korvel {
namespace {

// Carries one download from the file checks to the final status text. Download::run reads the
// image, the saved production block and the loader's path before it opens the port; then it probes
// the monitor, starts the loader, reads the production block and the flash's facts, and writes or
// compares. A stage returns 0 or a result code, and the first code other than 0 skips the stages
// after it. The stages share the port, the image, the production block and the reserved sector, so
// their order in run matters.
constexpr long kMonitorBaud = 38400;
constexpr std::size_t kBuildTextSize = 32;  // each build text holds 31 characters
// The order shows in the result code: no reply to "?", at index 2, gives kResultProbeFailed + 2.
constexpr std::array<const char*, 6> kProbePackets = {"Hc-1", "qOffsets", "?",
                                                      "Hg0",  "g",        "m8000788,2"};

// The 24-character ctime form with its line feed, in local time.
std::string ctimeText(std::time_t t) {
    // ctime_r needs room for 26 characters and returns null for a time it cannot express; the "?"
    // then still ends its line as the normal text does.
    char buffer[64];
    return ctime_r(&t, buffer) ? buffer : "?\n";
}

// "fw.s3" -> "fw.abs"; empty when the path does not end in ".s3".
std::string absPathFor(const std::string& firmware) {
    // Four characters are the least that hold a name and the ending, so ".s3" alone gives an empty
    // result. The check also keeps the subtraction below from wrapping.
    if (firmware.size() < 4) return {};
    std::string tail = firmware.substr(firmware.size() - 3);
    // The ending is compared in lower case, so "FW.S3" becomes "FW.abs". The lambda takes an
    // unsigned char because std::tolower is undefined for negative values.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (tail != ".s3") return {};
    return firmware.substr(0, firmware.size() - 3) + ".abs";
}

// The state of one run, filled stage by stage. A stage may use only what earlier ones have set:
// scanSectors needs the flash id from readReceiverFacts, and prepareImage needs the block from
// readProductionBlock and the clock that run stores.
class Download {
  public:
    explicit Download(Context& ctx) : ctx_(ctx) {}
    RunOutcome run();

  private:
    bool confirmAge();
    std::optional<RunEnd> openPort();
    DownloadResult probeMonitor();
    DownloadResult findLoader();
    DownloadResult startLoaderStage();
    DownloadResult readProductionBlock();
    DownloadResult readSavedBlock();
    DownloadResult keepProductionBlock();
    DownloadResult checkVersion();
    void readReceiverFacts();
    void scanSectors();
    void queryFlashAreas();
    DownloadResult loadImage();
    DownloadResult prepareImage(bool& editorCancelled);
    DownloadResult eraseAndWrite();
    RunOutcome finish(DownloadResult result, bool written);
    // --verify: compares the flash with the image and writes nothing.
    RunOutcome verify();
    // The person cancelled the settings editor: the receiver was reset and
    // nothing written.
    RunOutcome cancelled();
    void releaseLine();

    void sendReset() {
        logMessage(ctx_.reporter, "- Sending Reset\n");
        writeLoaderCommand(*port_, "r");
    }

    Context& ctx_;
    std::string loaderPath_;  // found before the port opens
    // Closed until openPort.
    std::unique_ptr<Line> port_ = std::make_unique<TtyLine>();
    // The block as the receiver sent it, or the saved one once keepProductionBlock has found the
    // receiver's erased.
    std::array<uint8_t, kProdBlockSize> prodBlock_{};
    // The block given to put back onto a receiver whose own reads erased.
    std::optional<std::array<uint8_t, kProdBlockSize>> savedBlock_;
    // Index of the sector that scanSectors picks and that programming and verifying are told of.
    // It stays -1 for a device with no known sectors.
    int reservedSector_ = -1;
    FirmwareImage image_;
    // A steady clock, so setting the system time during a download does not distort the time
    // reported at the end.
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// True when there is nothing to ask: the name does not end in ".s3", one of the files cannot be
// examined, or the ABS file is not newer, equal times included. A missing firmware file is thus
// left for loadImage to report. Only a plain Yes continues; no one there to answer counts as a
// refusal.
bool Download::confirmAge() {
    const std::string firmware = ctx_.settings.firmware.get();
    const std::string absPath = absPathFor(firmware);
    struct stat absStat {
    }, fwStat{};
    if (absPath.empty() || ::stat(absPath.c_str(), &absStat) != 0 ||
        ::stat(firmware.c_str(), &fwStat) != 0 || absStat.st_mtime <= fwStat.st_mtime)
        return true;
    const std::string text = formatMessage(
        "The ABS file \n%s, modified %s is newer than the S3 file \n%s, modified %s\n\nProbably, "
        "you missed the conversion step.\n\nDo you want to continue anyway?\n",
        absPath.c_str(), ctimeText(absStat.st_mtime).c_str(), firmware.c_str(),
        ctimeText(fwStat.st_mtime).c_str());
    return askYesNo(ctx_.reporter, text, "ABS File is newer than S3!") == Answer::Yes;
}

// Nothing when the port is open, else how the run ends.
std::optional<RunEnd> Download::openPort() {
    ctx_.reporter.watchdog.arm(kWatchdogBeforePortOpen);
    setTitle(ctx_.reporter, "Init");
    const std::string portName = ctx_.settings.port.get();
    ctx_.session.line = readLineSettings(IniFile::load(ctx_.options.settingsPath), portName);
    // Has to follow readLineSettings, which replaces the whole line record and would undo the
    // command line's rate.
    if (ctx_.options.fasterRate) ctx_.session.line.fasterRate = *ctx_.options.fasterRate;
    // A serial server's own time-outs end a connection that does not come
    // about, with its cause; the watchdog waits them out.
    const auto open =
        std::chrono::ceil<std::chrono::seconds>(longestOpen(ctx_.session.line.device));
    // The time is rounded up to whole seconds, 2.5 becoming 3, so the watchdog allows at least the
    // longest open on top of its usual time.
    ctx_.reporter.watchdog.arm(kWatchdogBeforePortOpen + static_cast<int32_t>(open.count()));
    port_ = openReceiverPort(ctx_, ctx_.session.line, kMonitorBaud);
    if (ctx_.options.batchMode && port_->isOpen() && port_->raiseDtr() == DtrResult::Failed) {
        port_->close();
        return RunEnd::NoDtr;
    }
    ctx_.session.stop.sleepFor(kPortSettlePause);
    if (port_->isOpen()) {
        // A program that holds the port open without a lock (a terminal,
        // say) would read and write beside the download. A serial server's
        // port has no device here to hold.
        if (isPortUrl(ctx_.session.line.device)) return std::nullopt;
        // Other users of the port draw a warning and do not stop the download.
        if (const auto others = findOtherPortUsers(port_->devicePath()); !others.empty())
            logAt(ctx_.reporter, LogText::Level::Warning,
                  "  Warning: %s is open in another program too: %s\n",
                  portNameShown(portName).c_str(), describePortUsers(others).c_str());
        return std::nullopt;
    }

    // Off before the failure is reported, so the time a message stays up does not count against
    // the run.
    ctx_.reporter.watchdog.off();
    const std::string shown = portNameShown(portName);
    const std::string caption = formatMessage("Open Serial Port \"%s\"", shown.c_str());
    const std::string line =
        isPortUrl(ctx_.session.line.device)
            ? formatMessage(
                  "%s: the serial server did not take the connection (the log says "
                  "why); check the host, its port and the server",
                  shown.c_str())
            : formatMessage(
                  "%s: the port could not be set up for the download; check that it "
                  "is a serial port",
                  shown.c_str());
    reportFailure(
        ctx_.reporter,
        {.text =
             "The serial port you selected is in use already, or you chose an invalid port name!",
         .caption = caption,
         .icon = MessageIcon::Error,
         .line = line});
    return RunEnd::PortNotOpened;
}

DownloadResult Download::probeMonitor() {
    // In the GDB remote protocol "+" acknowledges a packet; here it goes out ahead of the first
    // request.
    port_->write("+", 1);
    for (std::size_t i = 0; i < kProbePackets.size(); ++i)
        if (SendGDB(ctx_.reporter, *port_, kProbePackets[i], nullptr, false) != GdbResult::Replied)
            return kResultProbeFailed + static_cast<DownloadResult>(i);
    return 0;
}

// The loader is looked for before the port opens, so a missing one costs
// the receiver nothing; the simulated receiver's is named as such.
DownloadResult Download::findLoader() {
    loaderPath_ = completeLoaderPath(ctx_.options.loaderPath, ctx_.options.programDir);
    // With an error code passed in, a path that cannot be examined counts as no file instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(loaderPath_, ec)) {
        // The default name was not chosen by the person, so that case gets the longer text about
        // where a loader is expected; a name given with --loader is simply reported as not found.
        if (ctx_.options.loaderPath == kLoaderFileName) {
            const std::string text = noLoaderText(ctx_.options.programDir);
            logMessage(ctx_.reporter, "%s\n", text.c_str());
            noteProblem(ctx_.reporter, text);
        } else {
            logMessage(ctx_.reporter, "Unable to open the flash loader %s\n", loaderPath_.c_str());
            noteProblem(ctx_.reporter,
                        formatMessage("%s: no such file; check the name given with --loader",
                                      loaderPath_.c_str()));
        }
        return kResultLoaderFailed | 1;
    }
    if (isSimulatorLoader(loaderPath_))
        logAt(ctx_.reporter, LogText::Level::Warning,
              "  Warning: %s is the simulated receiver's loader, for kvsim only; a real "
              "receiver needs its own\n",
              loaderPath_.c_str());
    return 0;
}

DownloadResult Download::startLoaderStage() {
    setTitle(ctx_.reporter, "Testing");
    setStatusText(ctx_.reporter, "Testing Receiver");
    // The rate is the line's, known once the port is open.
    if (const int status = startLoader(ctx_.reporter, *port_, loaderStartOf(ctx_, loaderPath_));
        status != 0) {
        sendReset();
        // The loader's status is kept in the code: a status of 3 gives kResultLoaderFailed | 3.
        return kResultLoaderFailed | static_cast<DownloadResult>(status);
    }
    return 0;
}

DownloadResult Download::readProductionBlock() {
    // Starts as a blank so that it has a known value, logged as 20, if the read brings no byte.
    uint8_t ack = ' ';
    writeLoaderCommand(*port_, "D");
    // A short block ends the run before it is noted or used, so later stages see a whole block or
    // are not reached.
    if (port_->read(prodBlock_.data(), prodBlock_.size(), kProdBlockReadTimeout) <
        prodBlock_.size())
        return kResultProdBlockShort;
    noteProdBlockRead(ctx_, prodBlock_);
    port_->read(&ack, 1, kProdBlockReadTimeout);
    logMessage(ctx_.reporter, "  ACK %02hx\n", static_cast<unsigned short>(ack));
    // The end mark shows that the answer stopped where it should; without it the next command's
    // answer could be read out of step.
    if (ack != kLoaderEndMark) return kResultProdBlockNotClosed;
    return 0;
}

DownloadResult Download::readSavedBlock() {
    const std::filesystem::path& path = ctx_.options.prodBlockFile;
    // No file given is no failure: savedBlock_ stays empty. A file that was given but cannot be
    // used ends the run, and as the port is still closed the receiver has not been touched.
    if (path.empty()) return 0;
    savedBlock_ = readSavedProdBlock(ctx_, path);
    return savedBlock_ ? 0 : kResultSavedBlockUnusable;
}

// Decides by what the receiver holds. A block that is present is copied to a file and kept, and a
// file given by the person is not used. An erased one is replaced in prodBlock_ by the given
// block, from where prepareImage carries it into a new-style image. Nothing is sent to the
// receiver here.
DownloadResult Download::keepProductionBlock() {
    const std::filesystem::path& given = ctx_.options.prodBlockFile;
    if (!isErasedProdBlock(prodBlock_)) {
        // Saved before anything can be erased: the block lives nowhere else.
        if (const auto saved = saveProdBlock(ctx_, prodBlock_)) {
            ctx_.reporter.facts.updateReceiver(
                [&](ReceiverFacts& r) { r.prodBlockSaved = saved->string(); });
            reportReceiver(ctx_.reporter);
        } else if (!ctx_.options.noBackup) {
            logMessage(ctx_.reporter,
                       "  Nothing is erased without a copy of the production block; "
                       "--no-backup erases without one\n");
            return kResultProdBlockNotSaved;
        }
        if (savedBlock_)
            logMessage(ctx_.reporter, "  Production block present: %s not used\n", given.c_str());
        return 0;
    }
    if (!savedBlock_) {
        logMessage(ctx_.reporter,
                   "  Production block erased; --prod-block-file puts a saved one back\n");
        // Not an error: the run goes on with the erased block.
        return 0;
    }
    prodBlock_ = *savedBlock_;
    logMessage(ctx_.reporter, "  Production block erased: carrying over the saved block %s\n",
               given.c_str());
    return 0;
}

DownloadResult Download::checkVersion() {
    writeLoaderCommand(*port_, "B");
    const std::string date = readLoaderText(*port_, kBuildTextSize - 1, kWaitForAll);
    const std::string time = readLoaderText(*port_, kBuildTextSize - 1, kWaitForAll);
    ctx_.reporter.facts.updateReceiver([&](ReceiverFacts& r) {
        r.buildTexts = {escapeReceiverText(date), escapeReceiverText(time)};
    });
    reportReceiver(ctx_.reporter);
    // Both texts are needed for a stamp. If either is empty the comparison is left out and
    // writeFlash keeps its value.
    if (!date.empty() && !time.empty()) {
        const std::string stamp = makeBuildStamp(date, time);
        logMessage(ctx_.reporter, "- 009 version on-board: %s/%s => %s\n",
                   escapeReceiverText(date).c_str(), escapeReceiverText(time).c_str(),
                   escapeReceiverText(stamp).c_str());
        // The stamp has 13 characters and is compared with the start of the firmware setting as it
        // stands, so a name with a directory in front does not match.
        if (ctx_.settings.firmware.get().substr(0, 13) == stamp) {
            logMessage(ctx_.reporter, "    No need to update\n");
            // run then leaves out eraseAndWrite but still ends as a success, and finish says that
            // no update was needed.
            ctx_.session.writeFlash = false;
        }
    }
    // Read even when the texts were empty, so that the end mark is not taken for part of the next
    // answer.
    uint8_t end = 0;
    port_->read(&end, 1, kWaitForAll);
    return end == kLoaderEndMark ? 0 : kResultVersionNotClosed;
}

// Every read here waits for all its bytes: each answer comes whole, or the
// wait ends the download.
void Download::readReceiverFacts() {
    // An unreadable clock becomes 0. run passes this value on to the production block's handling,
    // which sets the final one.
    const int32_t legacy = readLegacyClock(*port_, kWaitForAll).value_or(0);
    ctx_.session.receiverClock = legacy;
    logMessage(ctx_.reporter, "  Legacy Clock Readout: %8li\n", static_cast<long>(legacy));
    // Must be known before scanSectors, which takes the sector count, addresses and sizes from it.
    // No answer gives 0.
    image_.flashId = readFlashId(*port_, kWaitForAll).value_or(0);
    ctx_.reporter.facts.updateReceiver([&](ReceiverFacts& r) { r.flashId = image_.flashId; });
    reportReceiver(ctx_.reporter);
    logMessage(ctx_.reporter, "  Flash: %s (%s)\n", flashTypeName(image_.flashId),
               flashMakerName(image_.flashId));
}

// Logs one letter a sector, 'e' for blank and 'F' for not blank, and picks the reserved sector on
// the way. The loop does not stop at a blank sector, so the last one wins: "FeeF" gives sector 2.
// With no blank sector it falls back to the device's last, which then has to be erased.
void Download::scanSectors() {
    std::string line = "  St: ";
    const uint8_t count = flashSectorCount(image_.flashId);
    reservedSector_ = -1;
    for (uint8_t i = 0; i < count; ++i) {
        if (isSectorBlank(*port_, flashSectorAddress(image_.flashId, i),
                          flashSectorSize(image_.flashId, i), kWaitForAll)) {
            line += 'e';
            reservedSector_ = i;
        } else {
            line += 'F';
        }
    }
    logMessage(ctx_.reporter, "%s\n", line.c_str());
    // Drops the blank sector found above, so a run that keeps user data uses the device's last
    // sector.
    if (ctx_.settings.keepUserdata) reservedSector_ = -1;
    if (reservedSector_ == -1) {
        // An unknown device has no sectors; nothing is erased for it.
        reservedSector_ = count - 1;
        // A verify needs the index for its comparison but must not erase.
        if (ctx_.options.verify) return;
        logMessage(ctx_.reporter, "- Preparing Flash\n");
        if (count > 0 && skipsUnchanged(ctx_)) {
            // Writing leaves the reserved sector as a full download would:
            // image bytes where the image reaches, erased beyond it. So its
            // erase waits for the comparison, which may find it unchanged.
            logMessage(ctx_.reporter, "  Sector %02li is erased only if it differs\n",
                       static_cast<long>(reservedSector_));
        } else if (count > 0) {
            // Set before the erase is sent, so a run that breaks off during it still counts the
            // flash as touched.
            ctx_.reporter.facts.flashTouched = true;
            eraseSector(*port_,
                        flashSectorAddress(image_.flashId, static_cast<uint8_t>(reservedSector_)));
        }
    }
}

void Download::queryFlashAreas() {
    // For an unknown device the index is -1, which as an 8-bit number would be sector 255; max
    // makes it 0.
    const uint32_t reservedAddress =
        flashSectorAddress(image_.flashId, static_cast<uint8_t>(std::max(reservedSector_, 0)));
    // An address of 0 stands for no production block, and the BUP address is then not asked for.
    if (readProdBlockAddress(*port_, kWaitForAll).value_or(0) != 0)
        logMessage(ctx_.reporter, "- BUP: 0x%08lx\n",
                   static_cast<unsigned long>(
                       readBupAddress(*port_, reservedAddress, 0x40, kWaitForAll).value_or(0)));
    logMessage(ctx_.reporter, "- Prod Block: 0x%08lx\n",
               static_cast<unsigned long>(readProdBlockAddress(*port_, kWaitForAll).value_or(0)));
    // Ends the watch begun in openPort, now that the reads that wait for all their bytes are done.
    ctx_.reporter.watchdog.off();
}

DownloadResult Download::loadImage() {
    // Too little memory becomes a result code like other failures, instead of an exception that
    // leaves the worker.
    try {
        image_.buffer.assign(kImageSize, 0);
    } catch (const std::bad_alloc&) {
        return kResultImageNoMemory;
    }
    setStatusText(ctx_.reporter, "Reading Firmware");
    if (!loadFirmwareImage(ctx_.reporter, ctx_.settings.firmware.get(), image_,
                           {.stop = &ctx_.session.stop, .ignoreChecksums = ignoresChecksums(ctx_)}))
        return kResultImageNotLoaded;
    return 0;
}

// A cancelled editor returns 0 with editorCancelled set, because it is not a failure. The caller
// has to look at the flag before it goes on to write.
DownloadResult Download::prepareImage(bool& editorCancelled) {
    if (image_.style == kStyleNew) {
        // Comes before the editor opens, so the settings shown there are the ones in the
        // receiver's block and not those of the firmware file.
        writeProdBlockToImage(image_, prodBlock_);
        if (ctx_.settings.adjustSettings && !ctx_.options.verify) {
            std::optional<FirmwareEditSession> edit = FirmwareEditSession::open(image_);
            if (!edit) return kResultImageNoMagic;
            // A person may take any time over the editor, so the watchdog must not run meanwhile.
            ctx_.reporter.watchdog.off();
            if (editFirmwareSettings(ctx_.reporter, edit->edited()) != Answer::Yes) {
                sendReset();
                editorCancelled = true;
                return 0;
            }
            // The edits are committed only after a Yes; the other answers have returned above.
            edit->commit();
        }
    }
    // Only an image with the marker has a place for the clock word. Without a clock value 0 is
    // written.
    if (image_.marker) writeClockWord(image_, ctx_.session.receiverClock.value_or(0));
    setTitle(ctx_.reporter, "Erase & Write");
    return 0;
}

DownloadResult Download::eraseAndWrite() {
    // Taken before programming and handed to finishRtcCheck after it, so the two calls must stay
    // on either side of programSectors. If programming fails, the second one is left out.
    const uint32_t t0 = startRtcCheck(*port_);
    const ProgrammingPlan plan{.reservedSector = reservedSector_,
                               .keepUserData = ctx_.settings.keepUserdata != 0,
                               .skipUnchanged = skipsUnchanged(ctx_)};
    if (const int r = programSectors(ctx_.reporter, *port_, image_, plan); r != 0)
        return kResultProgrammingFailed | static_cast<DownloadResult>(r);
    finishRtcCheck(ctx_, *port_, t0);
    return 0;
}

void Download::releaseLine() {
    port_->close();
    // clear alone keeps the memory; shrink_to_fit asks for it to be given back. The image cannot
    // be used after this call.
    image_.buffer.clear();
    image_.buffer.shrink_to_fit();
}

RunOutcome Download::cancelled() {
    // prepareImage has already sent the reset, which needs the port open.
    releaseLine();
    logMessage(ctx_.reporter, "Cancelled: nothing written\n");
    setFinalStatus(ctx_.reporter, "Cancelled: nothing written");
    RunOutcome outcome = outcomeOf(RunEnd::Declined);
    outcome.stage = ctx_.reporter.stage.get();
    return outcome;
}

RunOutcome Download::verify() {
    setTitle(ctx_.reporter, "Verify");
    const std::vector<long> differing =
        verifySectors(ctx_.reporter, *port_, image_,
                      {.reservedSector = reservedSector_,
                       .keepUserData = ctx_.settings.keepUserdata != 0,
                       .skipUnchanged = true});
    // The reset has to go out before releaseLine closes the port. The production block is tested
    // afterwards, which works because it is held apart from the image buffer.
    sendReset();
    releaseLine();
    // A unit without its identity does not pass, whatever its sectors hold.
    const bool erasedBlock = isErasedProdBlock(prodBlock_);
    if (erasedBlock) logMessage(ctx_.reporter, "  Production block erased\n");
    std::string why;
    // Builds one text from the findings: sectors 3 and 17 with an erased block give "sectors 03
    // 17; production block erased". An empty text means that the unit passed.
    for (const long sector : differing)
        why += formatMessage(why.empty() ? "sectors %02li" : " %02li", sector);
    if (erasedBlock) why += why.empty() ? "production block erased" : "; production block erased";
    RunOutcome outcome = outcomeOf(why.empty() ? RunEnd::Verified : RunEnd::Differs);
    outcome.stage = ctx_.reporter.stage.get();
    outcome.detail = why.empty() ? "verified" : "differs: " + why;
    logAt(ctx_.reporter, LogText::Level::Ending, "Verify: %s\n", outcome.detail.c_str());
    setFinalStatus(ctx_.reporter, "Verify: " + outcome.detail);
    return outcome;
}

RunOutcome Download::finish(DownloadResult result, bool written) {
    RunOutcome outcome = outcomeOf(result != 0 ? RunEnd::Failed : RunEnd::Finished, result);
    outcome.stage = ctx_.reporter.stage.get();
    if (result != 0) {
        setTitle(ctx_.reporter, "Error");
        setStatusText(ctx_.reporter, formatMessage("Error Code %08lx. Download Failed",
                                                   static_cast<unsigned long>(result)));
        // Failures found before the port was opened come here too, with port_ still the closed
        // line it started as. The reset is sent before releaseLine, since it needs the open port.
        if (port_->isOpen()) writeLoaderCommand(*port_, "r");
    }
    releaseLine();
    if (result != 0) {
        const std::string text = formatMessage("Error 0x%08lX\nPlease contact customer support!",
                                               static_cast<unsigned long>(result));
        reportFailure(ctx_.reporter, {.text = text, .caption = "Error programming GPS receiver\n"});
        logMessage(ctx_.reporter, "  %s\n", text.c_str());
    } else {
        logMessage(ctx_.reporter, "  Finished\n");
    }
    const std::string firmware = ctx_.settings.firmware.get();
    // A failure shows the firmware name. A success without writing shows that no update was needed
    // if writeFlash was turned off, as checkVersion does. The elapsed time appears only after a
    // complete write.
    if (result != 0 || (!written && ctx_.session.writeFlash))
        setFinalStatus(ctx_.reporter, firmware);
    else if (!written)
        setFinalStatus(ctx_.reporter, "Finished \u2014 no update needed");
    else
        setFinalStatus(ctx_.reporter,
                       "Finished \u2014 " + std::filesystem::path(firmware).filename().string() +
                           " written, " + elapsedText(std::chrono::steady_clock::now() - started_));
    return outcome;
}

RunOutcome Download::run() {
    // Off first, because confirmAge may wait for a person's answer.
    ctx_.reporter.watchdog.off();
    if (!confirmAge()) return outcomeOf(RunEnd::Declined);
    // What can be found wrong without the receiver is found before a byte
    // goes to it; the image read here is the one written.
    if (DownloadResult result = loadImage(); result != 0) return finish(result, false);
    if (DownloadResult result = readSavedBlock(); result != 0) return finish(result, false);
    if (DownloadResult result = findLoader(); result != 0) return finish(result, false);
    // Does not pass through finish: openPort leaves no open port on these paths, so there is
    // nothing to reset.
    if (const std::optional<RunEnd> early = openPort())
        return outcomeOf(*early, kResultPortNotOpened);

    DownloadResult result = probeMonitor();
    if (!result) result = startLoaderStage();
    if (!result) result = readProductionBlock();
    if (!result && ctx_.options.versionCheckMode) result = checkVersion();
    const bool verifying = ctx_.options.verify;
    // Has to come before scanSectors, which may already erase the reserved sector. A verify writes
    // nothing and so needs no copy.
    if (!result && !verifying) result = keepProductionBlock();
    if (!result) {
        readReceiverFacts();
        scanSectors();
        queryFlashAreas();
        // A verify compares with the block and clock the unit holds now.
        const int32_t legacy = ctx_.session.receiverClock.value_or(0);
        // Replaces the legacy readout stored by readReceiverFacts; prepareImage writes this value
        // into an image with the marker.
        ctx_.session.receiverClock =
            verifying ? heldClock(prodBlock_, legacy) : processProdBlock(ctx_, prodBlock_, legacy);
    }
    bool editorCancelled = false;
    if (!result) result = prepareImage(editorCancelled);
    // result is 0 after a cancel, so without this test the run would go on to write.
    if (!result && editorCancelled) return cancelled();
    if (!result && verifying) return verify();
    bool written = false;
    if (!result) {
        if (ctx_.session.writeFlash) {
            result = eraseAndWrite();
            // True only after the whole of eraseAndWrite succeeded; a partly written flash is a
            // failure.
            written = result == 0;
        }
        if (!result) {
            // Sent on success, even if the write was left out. After a failure finish sends "r"
            // instead.
            writeLoaderCommand(*port_, "G");
            setTitle(ctx_.reporter, "Success");
        }
    }
    return finish(result, written);
}

// The month number of a three-letter English month name.
std::string monthNumber(std::string_view m) {
    const auto at = [&](std::size_t i) { return i < m.size() ? m[i] : '\0'; };
    switch (at(0)) {
        case 'A':
            return at(1) == 'p' ? "04" : "08";
        case 'D':
            return "12";
        case 'F':
            return "02";
        case 'J':
            // "Jan" and "Jun" share their third letter, so the 'a' of "Jan" is tested first; the
            // third letter then tells "Jun" from "Jul".
            return at(1) == 'a' ? "01" : (at(2) == 'n' ? "06" : "07");
        case 'M':
            return at(2) == 'r' ? "03" : "05";
        case 'N':
            return "11";
        case 'O':
            return "10";
        case 'S':
            return "09";
        default:
            return "??";
    }
}

}  // namespace

// scanSectors and eraseAndWrite both ask here and must get the same answer: the first puts off
// erasing the reserved sector on the understanding that programming compares it and erases it if
// it differs.
bool skipsUnchanged(const Context& ctx) {
    return ctx.settings.skipUnchanged != 0 || ctx.options.skipUnchanged;
}

// Puts the last two digits of the year first, then month, day and time without colons: "Mar 17
// 2021" and "08:45:30" give "210317-084530". A position that a short text lacks becomes '?', so
// the stamp keeps its shape.
std::string makeBuildStamp(std::string_view date, std::string_view time) {
    const auto pick = [](std::string_view text, std::size_t i) {
        return i < text.size() ? text[i] : '?';
    };
    std::string stamp;
    stamp += pick(date, 9);
    stamp += pick(date, 10);
    stamp += monthNumber(date);
    stamp += pick(date, 4);
    stamp += pick(date, 5);
    stamp += '-';
    for (std::size_t i : {0, 1, 3, 4, 6, 7}) stamp += pick(time, i);
    return stamp;
}

// Each call makes a new Download, so only what is in the Context carries over from one run to the
// next.
RunOutcome DownloadWorker(Context& ctx) {
    return Download(ctx).run();
}

}  // namespace korvel
