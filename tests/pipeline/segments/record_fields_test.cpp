// The field groups the work folder's records share keep their byte layout,
// so records written by earlier runs still read.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/segments/record_fields.hpp"

namespace vantor::pipeline {
namespace {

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
    write_geometry(out, geometry);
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
    EXPECT_EQ(read_geometry(in), geometry);
    EXPECT_TRUE(in.complete());
}

TEST(RecordFields, side_data_reads_back_and_more_blocks_than_a_frame_holds_is_damage)
{
    const std::vector<video::StreamSideData> side_data = {
        {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, {1, 2, 3}},
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, {}},
    };
    RecordWriter out;
    write_side_data(out, side_data);
    RecordReader in(out.bytes());
    const auto read = read_side_data(in);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].type, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
    EXPECT_EQ((*read)[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ((*read)[1].type, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
    EXPECT_TRUE((*read)[1].bytes.empty());
    EXPECT_TRUE(in.complete());

    RecordWriter too_many;
    write_side_data(too_many, std::vector<video::StreamSideData>(17));
    RecordReader damaged(too_many.bytes());
    EXPECT_FALSE(read_side_data(damaged).has_value());

    // Cut short inside a block: the reader is left incomplete.
    RecordWriter cut;
    write_side_data(cut, side_data);
    std::vector<std::uint8_t> bytes = cut.bytes();
    bytes.resize(bytes.size() - 6);
    RecordReader short_reader(bytes);
    read_side_data(short_reader);
    EXPECT_FALSE(short_reader.complete());
}

}  // namespace
}  // namespace vantor::pipeline
