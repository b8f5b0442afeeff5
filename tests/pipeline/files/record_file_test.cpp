/*
 * Fields are appended one after another to a byte buffer, sealed with a four-letter kind, a
 * version and a checksum, and read back in the same order. Opening a record checks the seal first
 * and says which part is wrong; the reader then takes the fields and remembers a failure instead
 * of throwing. Callers therefore read everything and ask complete() at the end.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/files/record_file.hpp"

namespace vantor::pipeline {
namespace {

// The values are ones that careless code would lose: a u32 with its top bit set, a negative
// number, a letter outside ASCII, a negative zero and an empty text between two others.
std::vector<std::uint8_t> sample_record()
{
    RecordWriter out;
    out.u8(7);
    out.u32(0xDEADBEEF);
    out.i64(-5);
    out.f32(0.1f);
    out.text("segment ü");
    out.floats(std::vector<float>{1.5f, -0.0f});
    out.texts(std::vector<std::string>{"a", "", "bc"});
    return seal_record("TEST", 3, out.bytes());
}

TEST(RecordFile, a_sealed_record_reads_back_field_for_field)
{
    const std::vector<std::uint8_t> file = sample_record();
    auto opened = open_record(file, "TEST", 3, "f", "test record");
    ASSERT_TRUE(opened.ok());
    RecordReader in(opened.value());
    EXPECT_EQ(in.u8(), 7);
    EXPECT_EQ(in.u32(), 0xDEADBEEFu);
    EXPECT_EQ(in.i64(), -5);
    EXPECT_EQ(in.f32(), 0.1f);
    EXPECT_EQ(in.text(), "segment ü");
    const std::vector<float> floats = in.floats();
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_EQ(floats[0], 1.5f);
    // Negative zero compares equal to zero, so the sign bit has to be asked for directly.
    EXPECT_TRUE(std::signbit(floats[1]));
    EXPECT_EQ(in.texts(), (std::vector<std::string>{"a", "", "bc"}));
    EXPECT_TRUE(in.complete());
}

TEST(RecordFile, other_kinds_versions_and_damage_are_refused_by_name)
{
    const std::vector<std::uint8_t> good = sample_record();
    std::vector<std::uint8_t> flipped = good;
    // The fields start at byte 10, with the u8 there and the u32 in bytes 11 to 14. The flip thus
    // changes the last byte of the u32 and leaves kind and version intact, so the checksum has to
    // find it.
    flipped[14] ^= 0x01;
    // Takes away the four checksum bytes and the last byte of the fields.
    const std::vector<std::uint8_t> cut(good.begin(), good.end() - 5);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* kind;
        std::uint16_t version;
        std::string message;
    };
    // Two bytes can't hold a kind, so such a file counts as foreign, not as damaged.
    const Case cases[] = {
        {"another kind", good, "PLAN", 3, "f is not a test record"},
        {"another version", good, "TEST", 4,
         "f was written by another version of the program (format 3, this one reads 4)"},
        {"a flipped bit", flipped, "TEST", 3, "f is damaged"},
        {"cut short", cut, "TEST", 3, "f is damaged"},
        {"too short for a frame", {'V', 'S'}, "TEST", 3, "f is not a test record"},
    };
    for (const Case& c : cases) {
        auto opened = open_record(c.file, c.kind, c.version, "f", "test record");
        ASSERT_FALSE(opened.ok()) << c.what;
        EXPECT_EQ(opened.error().message(), c.message) << c.what;
    }
}

TEST(RecordFile, a_length_beyond_the_record_fails_the_reader_without_allocating)
{
    RecordWriter out;
    // 2^60 floats would take 2^62 bytes; the count must be held against the bytes left before a
    // vector is sized by it.
    out.u64(std::uint64_t{1} << 60);  // a "length" no record can hold
    RecordReader in(out.bytes());
    EXPECT_TRUE(in.floats().empty());
    EXPECT_FALSE(in.complete());
    RecordReader short_reader(std::vector<std::uint8_t>{1, 2});
    // Two bytes can't fill a u32, and the reader gives 0. A stored 0 looks the same, so complete()
    // is what tells them apart.
    EXPECT_EQ(short_reader.u32(), 0u);
    EXPECT_FALSE(short_reader.complete());
}

}  // namespace
}  // namespace vantor::pipeline
