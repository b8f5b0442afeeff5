// The field groups the work folder's records share keep their byte layout,
// so records written by earlier runs still read.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/segments/record_fields.hpp"

namespace vantor::pipeline {
namespace {

// Compares one written RunGeometry with bytes worked out by hand, then reads those same bytes
// back, so a change of field width or order made alike in writing and reading still fails.
TEST(RecordFields, geometry_is_written_little_endian_in_its_fixed_order_and_reads_back)
{
    const RunGeometry geometry{.width = 1920,
                               .height = 1080,
                               .block_size = 4,
                               .cols = 480,
                               .rows = 270,
                               .frame_rate_num = 30000,
                               .frame_rate_den = 1001};
    RecordWriter out;
    FieldWriter writer(out);
    geometry_fields(writer, geometry);
    // The group takes 22 bytes: four each for width, height and the two halves of the frame rate,
    // two each for the rest. With the low byte first, 1920 = 0x0780 gives 80 07 00 00 and 30000 =
    // 0x7530 gives 30 75 00 00.
    const std::vector<std::uint8_t> expected = {
        0x80, 0x07, 0x00, 0x00,  // width
        0x38, 0x04, 0x00, 0x00,  // height
        0x04, 0x00,              // block size
        0xE0, 0x01,              // cols
        0x0E, 0x01,              // rows
        0x30, 0x75, 0x00, 0x00,  // frame rate
        0xE9, 0x03, 0x00, 0x00,
    };
    EXPECT_EQ(out.bytes(), expected);

    RecordReader in(out.bytes());
    FieldReader reader(in);
    RunGeometry read;
    geometry_fields(reader, read);
    EXPECT_EQ(read, geometry);
    // Equal fields do not show that the reader took the bytes whole; complete() does.
    EXPECT_TRUE(in.complete());
}

// Goes through the same side_data_fields as read_side_data, with a FieldWriter in place of the
// FieldReader.
std::vector<std::uint8_t> side_data_bytes(const std::vector<video::StreamSideData>& side_data)
{
    RecordWriter out;
    FieldWriter writer(out);
    side_data_fields(writer, side_data);
    return out.bytes();
}

// The side data read from `bytes`, and whether the reader took them whole.
std::pair<std::vector<video::StreamSideData>, bool>
read_side_data(std::span<const std::uint8_t> bytes)
{
    RecordReader in(bytes);
    FieldReader reader(in);
    std::vector<video::StreamSideData> side_data;
    side_data_fields(reader, side_data);
    return {side_data, in.complete()};
}

TEST(RecordFields, side_data_reads_back_and_more_blocks_than_a_frame_holds_is_damage)
{
    const std::vector<video::StreamSideData> side_data = {
        {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, {1, 2, 3}},
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, {}},
    };
    const std::vector<std::uint8_t> bytes = side_data_bytes(side_data);
    // Eight bytes of count, then for each block a four-byte type, an eight-byte length and the
    // bytes themselves: 8 + (4 + 8 + 3) + (4 + 8 + 0) = 35.
    const std::vector<std::uint8_t> expected = {
        2,
        0,
        0,
        0,
        0,
        0,
        0,
        0,  // count
        AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
        0,
        0,
        0,  // type
        3,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        1,
        2,
        3,  // bytes
        AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
    };
    EXPECT_EQ(bytes, expected);
    const auto [read, whole] = read_side_data(bytes);
    EXPECT_TRUE(whole);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].type, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
    EXPECT_EQ(read[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(read[1].type, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
    EXPECT_TRUE(read[1].bytes.empty());

    // Sixteen blocks still read back whole and seventeen do not. The blocks are all alike, so only
    // their number can make the difference.
    EXPECT_TRUE(read_side_data(side_data_bytes(std::vector<video::StreamSideData>(16))).second);
    EXPECT_FALSE(read_side_data(side_data_bytes(std::vector<video::StreamSideData>(17))).second);

    // Cut short inside a block: the reader is left incomplete.
    std::vector<std::uint8_t> cut = bytes;
    // 35 - 6 leaves 29 bytes. The second block begins at offset 23 and its length at offset 27, so
    // just two of the length's eight bytes remain.
    cut.resize(cut.size() - 6);
    EXPECT_FALSE(read_side_data(cut).second);
}

}  // namespace
}  // namespace vantor::pipeline
