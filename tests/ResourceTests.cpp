// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "BinaryData.h"

#include <cstring>

namespace
{
// The lookup key is the file name turned into an identifier, with hyphens dropped and the dot made
// an underscore.
constexpr auto logoName = "vornxylogoapproved_jpg";

// All fields stay 0 when no frame header is found, so the marker check in the test then fails.
struct FrameHeader
{
    int marker = 0, height = 0, width = 0, components = 0;
};

// Walks the JPEG segments up to the first start-of-frame marker.
FrameHeader readFrameHeader (const unsigned char* d, int size)
{
    // Starts after the two-byte start-of-image marker. The bound keeps d[pos + 9], the furthest
    // byte read, inside the data, and a byte other than 0xff where a marker belongs ends the walk.
    for (int pos = 2; pos + 9 < size && d[pos] == 0xff;)
    {
        const int marker = d[pos + 1];
        const int length = (d[pos + 2] << 8) | d[pos + 3];

        // 0xc4, 0xc8 and 0xcc lie in this range but do not start a frame. Height comes before
        // width, high byte first: 426 is stored as 1, 170, since 1 * 256 + 170 = 426.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return { marker, (d[pos + 5] << 8) | d[pos + 6], (d[pos + 7] << 8) | d[pos + 8], d[pos + 9] };

        // The length counts its own two bytes but not the marker's, so a segment at 2 with length
        // 16 leads to 20.
        pos += 2 + length;
    }

    return {};
}
} // namespace

TEST (Resources, LogoIsTheEmbeddedBaselineJpegFile)
{
    int size = -1;
    const auto* data = BinaryData::getNamedResource (logoName, size);

    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data, BinaryData::vornxylogoapproved_jpg);
    ASSERT_EQ (size, BinaryData::vornxylogoapproved_jpgSize);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (logoName), "vorn-xy-logo-approved.jpg");

    // Byte for byte the file in resources/, from start-of-image to end-of-image marker.
    juce::MemoryBlock file;
    ASSERT_TRUE (juce::File (VORN_LOGO_FILE).loadFileAsData (file));
    // Must stop on a mismatch, since memcmp reads this many bytes from both blocks.
    ASSERT_EQ ((size_t) size, file.getSize());
    EXPECT_EQ (std::memcmp (data, file.getData(), file.getSize()), 0);

    // As plain char, which may be signed, 0xff could compare as -1.
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    EXPECT_EQ (bytes[0], 0xff);
    EXPECT_EQ (bytes[1], 0xd8);
    EXPECT_EQ (bytes[size - 2], 0xff);
    EXPECT_EQ (bytes[size - 1], 0xd9);

    const auto frame = readFrameHeader (bytes, size);
    EXPECT_EQ (frame.marker, 0xc0) << "baseline DCT";
    EXPECT_EQ (frame.width, 1280);
    EXPECT_EQ (frame.height, 426);
    EXPECT_EQ (frame.components, 3);

    // The editor decodes it this way.
    const auto image = juce::ImageCache::getFromMemory (data, size);
    EXPECT_EQ (image.getWidth(), 1280);
    EXPECT_EQ (image.getHeight(), 426);
}

TEST (Resources, AnyOtherNameFindsNothing)
{
    for (const char* name : { "", "vornxylogoapproved_jp", "vornxylogoapproved_jpgx", "VORNXYLOGOAPPROVED_JPG",
                              "vorn-xy-logo-approved.jpg", "vornxylogoapproved_jpgSize", "logo" })
    {
        SCOPED_TRACE (name);
        // Starts non-zero to prove that a failed lookup resets it.
        int size = 1234;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }

    int size = 1234;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}
