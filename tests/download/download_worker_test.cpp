// SPDX-License-Identifier: MIT
#include "download/download_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/logged_context.h"
#include "support/stop_guard.h"

namespace korvel {
namespace {

// A whole download against the simulated receiver, in process: what the
// status line says at its end and what the download's facts hold.
class DownloadWorkerTest : public test::LoggedContext {
  protected:
    // The worker is given nothing but the context, so whatever a run depends on has to be set in
    // it before download() creates one.
    DownloadWorkerTest() {
        ctx_.options.programDir = KORVEL_BIN_DIR;
        ctx_.options.batchMode = true;
        ctx_.options.settingsPath = dir_ / "kv-test.ini";
        ctx_.options.loaderStartup.runSelfTests = false;
        // The version check reads the firmware's name as given: no directory.
        std::filesystem::current_path(dir_);
    }
    // The working directory belongs to the whole process, so it is put back for later tests. This
    // body runs before the base class and its dir_ are destroyed.
    ~DownloadWorkerTest() override { std::filesystem::current_path(start_); }

    // Writes the firmware into the current directory, starts the simulator and points the port
    // setting at its device. Constructing the DownloadWorker runs the whole download, so status is
    // final when read; the simulator must keep running until then.
    uint32_t download(const std::string& firmwareName, kvsim::SimOptions options = {}) {
        EXPECT_TRUE(kvsim::writeSampleFirmware(firmwareName));
        ctx_.settings.firmware.set(firmwareName);
        kvsim::Simulator sim(options);
        sim.start();
        ctx_.settings.port.set(sim.devicePath());
        test::StopGuard guard(ctx_);
        const uint32_t result = DownloadWorker(ctx_).status;
        sim.stop();
        return result;
    }

    // Initialised before the constructor's body changes the directory, so it holds the original
    // one.
    const std::filesystem::path start_ = std::filesystem::current_path();
};

TEST_F(DownloadWorkerTest, WrittenFirmwareLeavesTheFinishedLineWithItsNameAndTime) {
    EXPECT_EQ(download("fw.s3"), 0u);
    // The escaped bytes are a dash in UTF-8; the seconds vary from run to run, hence a pattern.
    EXPECT_TRUE(std::regex_match(ui_.statusText(),
                                 std::regex("Finished \xE2\x80\x94 fw\\.s3 written, [0-9]+ s")))
        << ui_.statusText();
    EXPECT_EQ(ctx_.reporter.facts.bytesToWrite.load(), kvsim::kSampleFirmwareSize);
    EXPECT_EQ(ctx_.reporter.facts.bytesWritten.load(), kvsim::kSampleFirmwareSize);
    EXPECT_EQ(ctx_.reporter.facts.sectorsWritten.load(), 11u);
    EXPECT_TRUE(ctx_.reporter.facts.flashTouched.load());
}

TEST_F(DownloadWorkerTest, VersionCheckWithoutAnUpdateSaysSo) {
    ctx_.options.versionCheckMode = true;
    // The name has the form makeBuildStamp gives, here for Feb 26 2002, 10:48:06.
    EXPECT_EQ(download("020226-104806.s3"), 0u);
    EXPECT_EQ(ui_.statusText(), "Finished \xE2\x80\x94 no update needed");
    EXPECT_FALSE(ctx_.reporter.facts.flashTouched.load());
}

TEST_F(DownloadWorkerTest, FailureLeavesTheFirmwarePath) {
    kvsim::SimOptions options;
    options.badChecksumSectors = {3};
    EXPECT_EQ(download("fw.s3", options), 0x50001u);
    EXPECT_EQ(ui_.statusText(), "fw.s3");
    // The count keeps what was written before the failure, 32768 bytes, and is not reset.
    EXPECT_EQ(ctx_.reporter.facts.bytesWritten.load(), 0x8000u);
}

TEST(SkipsUnchanged, TheSettingOrTheCommandLine) {
    Context ctx;
    EXPECT_FALSE(skipsUnchanged(ctx));
    ctx.settings.skipUnchanged = 2;  // any non-zero word is set
    EXPECT_TRUE(skipsUnchanged(ctx));
    // Cleared again so that the command-line option is tested alone.
    ctx.settings.skipUnchanged = 0;
    ctx.options.skipUnchanged = true;
    EXPECT_TRUE(skipsUnchanged(ctx));
}

}  // namespace
}  // namespace korvel
