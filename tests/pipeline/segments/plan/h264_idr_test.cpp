/*
 * Checks the search for an IDR slice in an H.264 packet, and the reading of the length-field size
 * that tells the search how the packet's units are delimited. A size of 0 stands for start codes.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/segments/plan/h264_idr.hpp"

namespace vantor::pipeline {
namespace {

// NAL unit headers: 0x67 SPS, 0x68 PPS, 0x06 SEI, 0x65 IDR slice, 0x41 non-IDR slice.
TEST(H264Idr, finds_an_idr_slice_among_the_units_of_a_packet)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        int length_size;
        bool idr;
    };
    // The unit type is the low five bits of the header, so 0x25 counts as IDR just like 0x65. A
    // length of 9 with two bytes left, or of 0, gives false even though 0x65 follows.
    const Case cases[] = {
        {"four-byte lengths, SEI then IDR",
         {0, 0, 0, 2, 0x06, 0xAA, 0, 0, 0, 3, 0x65, 0x88, 0x84},
         4,
         true},
        {"four-byte lengths, non-IDR slice", {0, 0, 0, 3, 0x41, 0x9A, 0x01}, 4, false},
        {"two-byte lengths", {0, 1, 0x09, 0, 2, 0x25, 0x10}, 2, true},
        {"a length past the end", {0, 0, 0, 9, 0x65, 0x88}, 4, false},
        {"a zero length", {0, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88}, 4, false},
        {"start codes",
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88},
         0,
         true},
        {"start codes, no IDR", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x41, 0x9A}, 0, false},
        {"empty", {}, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h264_has_idr(c.packet, c.length_size), c.idr) << c.what;
}

TEST(H264Idr, length_size_comes_from_the_avcc_record)
{
    // The low two bits of the fifth byte hold the size minus one: 0xFF gives 4, 0xFD gives 2.
    EXPECT_EQ(h264_length_size(std::vector<std::uint8_t>{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0}), 4);
    EXPECT_EQ(h264_length_size(std::vector<std::uint8_t>{1, 0x64, 0, 0x1F, 0xFD, 0xE1, 0}), 2);
    // Start-code extradata (MPEG-TS, raw streams) is no record.
    EXPECT_EQ(h264_length_size(std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0}), 0);
    EXPECT_EQ(h264_length_size(std::vector<std::uint8_t>{}), 0);
}

}  // namespace
}  // namespace vantor::pipeline
