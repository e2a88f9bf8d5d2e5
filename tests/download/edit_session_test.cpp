// SPDX-License-Identifier: MIT
#include "download/edit_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/srecord.h"
#include "settings/sample_block.h"

namespace korvel {
namespace {

// Tests editing a parameter block inside a firmware image held in memory. open() checks the block
// and makes a copy in host byte order, callers change that copy through edited(), and only
// commit() converts it back into the image's buffer. The image must therefore stay unchanged until
// a commit, and for good if none comes. The tests compare whole buffers with a snapshot, so a
// stray write anywhere shows.
constexpr std::size_t kMarker = 0x400;

// A loaded new-style image that carries the sample block and FirmwareInfo
// at kMarker amid bytes that all differ from their neighbours.
class EditSessionTest : public ::testing::Test {
  protected:
    EditSessionTest() {
        image_.buffer.resize(kImageSize);
        // Neighbours differ by 7 (1, 8, 15 and so on, modulo 256), so bytes swapped or shifted by
        // mistake cannot go unnoticed.
        for (std::size_t i = 0; i < image_.buffer.size(); ++i)
            image_.buffer[i] = static_cast<uint8_t>(i * 7 + 1);
        std::copy(sample_.begin(), sample_.end(), image_.buffer.begin() + kMarker);
        image_.marker = kMarker;
        image_.style = kStyleNew;
        // FirmwareInfo directly follows the parameter block in the sample.
        image_.firmwareInfoLocation = kMarker + kParamBlockBytes;
        // Taken last, so the snapshot includes the sample block.
        before_ = image_.buffer;
    }

    const std::vector<uint8_t> sample_ = test::readSampleBlock();
    FirmwareImage image_;
    std::vector<uint8_t> before_;
};

TEST_F(EditSessionTest, OpensAHostOrderCopyOfTheBlockAndItsFirmwareInfo) {
    auto session = FirmwareEditSession::open(image_);
    ASSERT_TRUE(session);
    const EditedBlock edited = session->edited();
    // Matching the constants proves the conversion, since the image stores its words big-endian.
    EXPECT_EQ(edited.block.marker, kParamMarker);
    EXPECT_EQ(edited.block.magic, kParamMagic);
    EXPECT_EQ(edited.block.magicEnd, kParamMagic);
    ASSERT_TRUE(edited.info);
    EXPECT_EQ(edited.info->version, 0x0203002Au);
    EXPECT_EQ(edited.info->hardware, 0x00020001u);
    // A copy: the image, FirmwareInfo included, keeps its own order.
    EXPECT_EQ(image_.buffer, before_);
    EXPECT_FALSE(reinterpret_cast<const uint8_t*>(&edited.block) >= image_.buffer.data() &&
                 reinterpret_cast<const uint8_t*>(&edited.block) <
                     image_.buffer.data() + image_.buffer.size());
}

TEST_F(EditSessionTest, AnImageWithoutFirmwareInfoGivesTheBlockAlone) {
    // FirmwareInfo is optional: its absence leaves info empty but does not prevent a session.
    image_.firmwareInfoLocation.reset();
    auto session = FirmwareEditSession::open(image_);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->edited().info);
    EXPECT_EQ(session->edited().block.marker, kParamMarker);
}

TEST_F(EditSessionTest, CommitWritesTheEditsInImageOrderAndNothingElse) {
    auto session = FirmwareEditSession::open(image_);
    ASSERT_TRUE(session);
    // edited() gives access to the session's own copy, so changes made through separate calls add
    // up until the commit.
    session->edited().block.protocolPortA = 1;
    session->edited().block.baudNmea = 9600;
    session->edited().block.lpOnTime = 0x01020304;
    session->commit();

    std::vector<uint8_t> expected = before_;
    expected[kMarker + 13] = 1;
    // 9600 is 0x2580, so the high byte 0x25 comes first.
    expected[kMarker + 22] = 0x25;  // big-endian in the image
    expected[kMarker + 23] = 0x80;
    // The four-byte field takes offsets 60 to 63, most significant byte first.
    expected[kMarker + 60] = 0x01;
    expected[kMarker + 61] = 0x02;
    expected[kMarker + 62] = 0x03;
    expected[kMarker + 63] = 0x04;
    EXPECT_EQ(image_.buffer, expected);

    // A second commit converts the same copy again, not the converted one.
    session->commit();
    // Had the first commit swapped the session's copy in place, the second would store 80 25
    // instead of 25 80 on a little-endian host.
    EXPECT_EQ(image_.buffer, expected);
}

TEST_F(EditSessionTest, AnEditGivenUpLeavesTheImageAsItWas) {
    {
        // The inner scope destroys the session without a commit before the buffer is compared, so
        // its destructor must not write either.
        auto session = FirmwareEditSession::open(image_);
        ASSERT_TRUE(session);
        session->edited().block.baudNmea = 9600;
    }
    EXPECT_EQ(image_.buffer, before_);
}

TEST_F(EditSessionTest, NoSessionWithoutAWholeBlockAndItsEndMagic) {
    struct Case {
        const char* what;
        void (*damage)(FirmwareImage&);
    };
    // Flipping one bit of the last byte shows that the end magic is compared in full. The marker
    // near the end leaves the block four bytes too long for the buffer, and the cleared buffer
    // still has its marker set, so the size must be checked before any read.
    const Case cases[] = {
        {"no marker", [](FirmwareImage& image) { image.marker.reset(); }},
        {"end magic broken",
         [](FirmwareImage& image) { image.buffer[kMarker + kLastMagicOffset] ^= 0xFF; }},
        {"end magic's last byte broken",
         [](FirmwareImage& image) { image.buffer[kMarker + kParamBlockBytes - 1] ^= 0x01; }},
        {"block past the buffer's end",
         [](FirmwareImage& image) { image.marker = image.buffer.size() - kParamBlockBytes + 4; }},
        {"no buffer", [](FirmwareImage& image) { image.buffer.clear(); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damages from adding up.
        FirmwareImage image = image_;
        c.damage(image);
        // Taken after the damage, to show that a refused open() writes nothing.
        const std::vector<uint8_t> damaged = image.buffer;
        EXPECT_FALSE(FirmwareEditSession::open(image)) << c.what;
        EXPECT_EQ(image.buffer, damaged) << c.what;
    }
}

}  // namespace
}  // namespace korvel
