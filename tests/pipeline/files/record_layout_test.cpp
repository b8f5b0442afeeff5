// A record declared by one field list writes, reads back and is checked as a
// whole: the list decides the bytes, the bounds and what counts as damage.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/files/file_crc.hpp"
#include "pipeline/files/record_layout.hpp"
#include "pipeline/files/whole_file.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

enum class Colour : std::uint32_t { red = 1, blue = 2 };

struct Step {
    std::int64_t at = 0;
    bool key = false;
    std::uint64_t size = 0;
};

// Has a field for each kind of entry the layout below uses: plain numbers, a signed and an enum
// value stored as u32, a text, floats and a list of records.
struct Log {
    std::uint32_t owner = 0;
    int signed_value = 0;
    Colour colour = Colour::red;
    std::string name;
    std::vector<float> values;
    std::vector<Step> steps;
};

// A generic function, because one list serves several purposes: f may write the fields, read them
// or add up their sizes. The order of the calls is the order of the bytes, so moving a line
// changes the format.
constexpr auto kStepFields = [](auto& f, auto& step) {
    f.i64(step.at);
    f.boolean(step.key);
    f.u64(step.size);
};

// Ties the field list to the kind and version in the frame and to the name used in messages. A
// change to the fields changes the bytes, and the version is what lets a reader refuse files of
// another format.
constexpr auto kLog = record_layout<Log>("TLOG", 2, "test log", [](auto& f, auto& log) {
    f.u32(log.owner);
    f.u32(log.signed_value);
    f.u32(log.colour);
    f.text(log.name);
    f.floats(log.values);
    // The 3 is the largest number of steps accepted when reading; a fourth makes the record count
    // as damaged.
    f.list(log.steps, kStepFields, 3);
});

Log sample_log()
{
    return Log{.owner = 7,
               .signed_value = -2,
               .colour = Colour::blue,
               .name = "ab",
               .values = {1.5f},
               .steps = {{.at = -1, .key = true, .size = 9}, {.at = 5, .key = false, .size = 0}}};
}

// The record's fields, without frame and checksum.
std::vector<std::uint8_t> fields_of(const std::vector<std::uint8_t>& file)
{
    // The frame before the fields is 10 bytes long and the checksum after them 4.
    return {file.begin() + 10, file.end() - 4};
}

// Writes the expected bytes by hand, so a change to the order or width of a field shows here even
// if writing and reading still agree with each other.
TEST(RecordLayout, one_field_list_writes_the_bytes_and_reads_them_back)
{
    const std::vector<std::uint8_t> file = encode_record(kLog, sample_log());
    RecordWriter expected;
    expected.u32(7);
    // The value -2 goes through a u32 field as its 32-bit two's complement, 2^32 - 2 = 0xFFFFFFFE,
    // and must come back negative.
    expected.u32(0xFFFFFFFEu);
    expected.u32(2);
    expected.text("ab");
    expected.floats(std::vector<float>{1.5f});
    // A list is stored as its 64-bit count followed by the fields of its elements, with nothing
    // between them.
    expected.u64(2);
    expected.i64(-1);
    expected.boolean(true);
    expected.u64(9);
    expected.i64(5);
    expected.boolean(false);
    expected.u64(0);
    EXPECT_EQ(fields_of(file), expected.bytes());
    EXPECT_EQ(file, seal_record("TLOG", 2, expected.bytes()));

    auto read = decode_record(kLog, file, "log");
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->owner, 7u);
    EXPECT_EQ(read->signed_value, -2);
    EXPECT_EQ(read->colour, Colour::blue);
    EXPECT_EQ(read->name, "ab");
    EXPECT_EQ(read->values, std::vector<float>{1.5f});
    ASSERT_EQ(read->steps.size(), 2u);
    EXPECT_EQ(read->steps[0].at, -1);
    EXPECT_TRUE(read->steps[0].key);
    EXPECT_EQ(read->steps[0].size, 9u);
    EXPECT_EQ(read->steps[1].at, 5);
}

TEST(RecordLayout, a_list_element_takes_the_bytes_its_fields_name)
{
    EXPECT_EQ(element_bytes<Step>(kStepFields), 8u + 1u + 8u);
    // Text, floats and lists count with just their 8-byte length, so the sum of 36 is the least a
    // Log can take. Such a minimum allows a count to be checked against the bytes left.
    EXPECT_EQ(element_bytes<Log>(kLog.fields), 4u + 4u + 4u + 8u + 8u + 8u);
}

TEST(RecordLayout, counts_beyond_their_bound_or_the_record_and_refused_contents_are_damage)
{
    // The message is checked too, so a refusal for another reason, such as a wrong kind, doesn't
    // pass for damage.
    const auto damaged = [](const std::vector<std::uint8_t>& file, auto sound) {
        auto read = decode_record(kLog, file, "log", sound);
        return !read.ok() && read.error().message() == "log is damaged";
    };
    const AnyRecord any;

    Log too_many = sample_log();
    // Four steps are encoded without complaint; the bound of 3 takes effect on decoding.
    too_many.steps.resize(4);
    EXPECT_TRUE(damaged(encode_record(kLog, too_many), any));

    // A count the rest of the record cannot hold, with the bytes left intact.
    const std::vector<std::uint8_t> good = encode_record(kLog, sample_log());
    std::vector<std::uint8_t> fields = fields_of(good);
    // Counts back from the end: two steps of 17 bytes and the 8-byte count before them. The fields
    // are 76 bytes here, so the count starts at 76 - 34 - 8 = 34.
    const std::size_t count_at = fields.size() - 2 * element_bytes<Step>(kStepFields) - 8;
    // The lowest byte of the count comes first, so this one byte holds the 2. The check guards the
    // edit below against a changed layout.
    ASSERT_EQ(fields[count_at], 2);
    // Three is within the bound of the list, but three steps need 51 bytes and 34 are left.
    // Sealing again gives a right checksum, so the count itself has to be refused.
    fields[count_at] = 3;
    EXPECT_TRUE(damaged(seal_record("TLOG", 2, fields), any));

    // A record left with bytes nobody reads.
    fields = fields_of(good);
    fields.push_back(0);
    EXPECT_TRUE(damaged(seal_record("TLOG", 2, fields), any));

    // A record that decodes well but fails the caller's own test is damage as well. The next line
    // passes the same bytes with a test that holds, so the refusal comes from the test alone.
    EXPECT_TRUE(damaged(good, [](const Log& log) { return log.steps.size() == 1; }));
    EXPECT_FALSE(damaged(good, [](const Log& log) { return log.steps.size() == 2; }));
}

TEST(RecordLayout, a_record_file_is_missing_foreign_or_read_and_damage_names_the_file)
{
    const test::TempDir dir;
    const std::string path = (dir / "log").string();
    // Here the caller's test asks whose record it is. A no means a record of someone else, which
    // reads as empty and not as damage.
    const auto mine = [](const Log& log) { return log.owner == 7; };

    auto missing = read_record_file(kLog, path, mine);
    // A file that isn't there is a normal result: ok, with an empty optional.
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(write_file_atomically(path, encode_record(kLog, sample_log())).ok());
    auto read = read_record_file(kLog, path, mine);
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->name, "ab");

    auto foreign = read_record_file(kLog, path, [](const Log& log) { return log.owner == 8; });
    ASSERT_TRUE(foreign.ok());
    EXPECT_FALSE(foreign->has_value());

    std::vector<std::uint8_t> bytes = encode_record(kLog, sample_log());
    // Byte 12 is the third byte of owner, so 7 becomes 7 + 65536. The test for owner 7 would call
    // that foreign; the damage has to be found before it is asked.
    bytes[12] ^= 1;
    ASSERT_TRUE(write_file_atomically(path, bytes).ok());
    auto damaged = read_record_file(kLog, path, mine);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().message(), path + " is damaged");

    // The same kind and fields under version 3, so the version number alone makes the file
    // unreadable for kLog.
    const auto other = record_layout<Log>("TLOG", 3, "test log", kLog.fields);
    ASSERT_TRUE(write_file_atomically(path, encode_record(other, sample_log())).ok());
    auto newer = read_record_file(kLog, path, mine);
    ASSERT_FALSE(newer.ok());
    EXPECT_EQ(newer.error().message(),
              path + " was written by another version of the program (format 3, this one reads 2)");
}

TEST(WholeFile, a_file_is_written_in_place_whole_and_read_back)
{
    const test::TempDir dir;
    const std::string path = (dir / "f").string();
    auto absent = read_file_if_there(path);
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    EXPECT_FALSE(file_exists(path));

    std::vector<std::uint8_t> bytes(200000);
    // 31 is odd, so the pattern goes through all 256 byte values before it repeats, zero bytes
    // included.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    ASSERT_TRUE(write_file_atomically(path, bytes).ok());
    // Writing goes through no name that stays behind in the directory.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"f"});
    auto read = read_whole_file(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), bytes);
    // The CRC-32 zlib gives "123456789".
    const std::string check = "123456789";
    EXPECT_EQ(crc32_of({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
              0xCBF43926u);

    // Unlike read_file_if_there(), this function treats a missing file as an error with the
    // system's text.
    const auto unreadable = read_whole_file((dir / "none").string());
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message(), "Cannot read: " + (dir / "none").string());
    EXPECT_EQ(unreadable.error().causes(), std::vector<std::string>{"No such file or directory"});
}

}  // namespace
}  // namespace vantor::pipeline
