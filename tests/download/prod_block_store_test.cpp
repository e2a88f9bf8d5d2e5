// SPDX-License-Identifier: MIT
#include "download/prod_block_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "support/logged_context.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Block = std::array<uint8_t, kProdBlockSize>;

// The serial number is copied to offset 16 and cut at 32 bytes. A shorter one is followed by the
// zeros of the cleared block, while one of 32 characters fills bytes 16 to 47 and leaves no
// terminator.
Block blockWithSerial(const std::string& serial) {
    Block b{};
    b[0] = 0x03;
    b[1] = 0x7F;
    b[2] = 0x13;
    std::memcpy(&b[16], serial.data(), std::min<std::size_t>(serial.size(), 32));
    return b;
}

TEST(ProdBlockStore, SerialNumbersBecomeSafeFileNames) {
    struct Case {
        std::string serial;
        const char* name;
    };
    // A dot is replaced at the front but kept further in, so ".." gives "_." and no result here
    // starts with a dot. Separators, blanks, control bytes and 0xFF each become one underscore,
    // which keeps the length; an empty serial number gets a fixed name instead.
    const Case cases[] = {
        {"KV-E2E-0001", "KV-E2E-0001"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".hidden", "_hidden"},
        {"..", "_."},
        {"SN\x1b]2;x\x07", "SN__2_x_"},
        {"a b/c\\d\xff", "a_b_c_d_"},
        {"", "unknown"},
        {std::string(32, 'Z'), "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"},  // a full field has no NUL
    };
    for (const Case& c : cases) EXPECT_EQ(fileSafeSerial(blockWithSerial(c.serial)), c.name);
}

TEST(ProdBlockStore, FileNameCarriesTheUtcTimeOfTheRead) {
    // The last three digits, 042, are the milliseconds; the name must keep their leading zero.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772362530042));
    EXPECT_EQ(prodBlockFileName(blockWithSerial("SN1"), at), "SN1_20260301T105530.042Z.bin");
}

TEST(ProdBlockStore, ErasedMeansEveryByteFf) {
    Block b;
    b.fill(0xFF);
    EXPECT_TRUE(isErasedProdBlock(b));
    // The last byte differs from 0xFF in a single bit, so a check that stopped early or looked at
    // the marker alone would fail here.
    b[63] = 0xFE;
    EXPECT_FALSE(isErasedProdBlock(b));
    EXPECT_FALSE(isErasedProdBlock(blockWithSerial("SN1")));
}

// Saving under $XDG_STATE_HOME and reading back: the same 64 bytes.
class ProdBlockStoreFiles : public test::LoggedContext {
  protected:
    // The old value has to be read before setenv replaces it, or the destructor would have nothing
    // to restore.
    ProdBlockStoreFiles() {
        if (const char* old = std::getenv("XDG_STATE_HOME")) saved_ = old;
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    // A variable that was unset is unset again rather than left empty, because later tests in this
    // process share the environment.
    ~ProdBlockStoreFiles() override {
        if (saved_)
            ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::optional<std::string> saved_;
};

TEST_F(ProdBlockStoreFiles, SavedBlockIsLoggedAndReadsBackTheSame) {
    EXPECT_EQ(prodBlockDirectory(), dir_ / "state" / "korvel-dl" / "prod-blocks");
    // The literal is split because a hex escape takes as many hex digits as follow: "\x1b1" would
    // be one escape, not ESC and the digit 1.
    Block block = blockWithSerial(
        "SN/\x1b"
        "1");
    // Bytes 48 to 63 get their own index as value, so that the comparison after reading back also
    // covers what lies behind the serial number.
    for (std::size_t i = 48; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    const auto first = saveProdBlock(ctx_, block);
    const auto second = saveProdBlock(ctx_, block);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parent_path(), prodBlockDirectory());
    // The slash and ESC each become an underscore, giving "SN__1"; the last underscore separates
    // the time.
    EXPECT_EQ(first->filename().string().rfind("SN__1_", 0), 0u) << *first;
    EXPECT_EQ(fs::file_size(*first), kProdBlockSize);
    EXPECT_NE(ui_.log().find("  Production block saved to " + first->string() + "\n"),
              std::string::npos);
    const auto back = readSavedProdBlock(ctx_, *first);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, block);
    // Nothing but the saved files: no temporary is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(prodBlockDirectory())) ++files;
    // Names carry the time in milliseconds, so two saves within the same millisecond may share one
    // path and leave one file.
    EXPECT_EQ(files, *first == *second ? 1u : 2u);
}

TEST_F(ProdBlockStoreFiles, SaveThatCannotBeWrittenSaysSo) {
    // A regular file in the place of a parent directory makes the path unusable even for root,
    // whom permission bits would not stop.
    std::ofstream(dir_ / "state") << "a file where the directory should be";
    EXPECT_FALSE(saveProdBlock(ctx_, blockWithSerial("SN1")));
    EXPECT_NE(ui_.log().find("  Unable to save the production block to " + dir_.string() +
                             "/state/korvel-dl/prod-blocks/SN1_"),
              std::string::npos)
        << ui_.log();
}

TEST_F(ProdBlockStoreFiles, OnlyARegularFileOfSixtyFourBytesServesAsASavedBlock) {
    std::ofstream(dir_ / "short.bin") << std::string(63, 'x');
    std::ofstream(dir_ / "long.bin") << std::string(65, 'x');
    // An ordinary blocking open of a FIFO without a writer would wait, so a reader that did that
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.bin").c_str(), 0600), 0);
    struct Case {
        const char* file;
        const char* why;
    };
    const Case cases[] = {
        {"short.bin", "a saved production block has exactly 64 bytes"},
        {"long.bin", "a saved production block has exactly 64 bytes"},
        {"fifo.bin", "not a regular file"},
        {"missing.bin", "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The log is compared as a whole below, so the previous row's line has to go first.
        ui_.clearLog();
        EXPECT_FALSE(readSavedProdBlock(ctx_, dir_ / c.file));
        EXPECT_EQ(ui_.log(), "Unable to use production block file " + (dir_ / c.file).string() +
                                 ": " + c.why + "\n");
    }
}

}  // namespace
}  // namespace korvel
