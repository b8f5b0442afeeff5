// A record of the work folder declared once: one list of its fields in file
// order, a function `fields(visitor, record)` that names each member with its
// encoding. Walked with a FieldWriter it writes the record, with a FieldReader
// it reads it back, and with a FieldSize it gives the fewest bytes one element
// of a list takes, so a count larger than what is left is refused before
// anything is allocated. The writer and the reader cannot drift apart: there
// is nothing to keep in step.
//
// The encodings are RecordWriter's: little-endian integers (a member of
// another integer or enum type is cast), floats as their bits, texts, blobs
// and arrays as a u64 length then their contents, lists as a u64 count then
// each element's fields.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "pipeline/files/record_file.hpp"
#include "pipeline/files/whole_file.hpp"

namespace vantor::pipeline {

// `T` is `Record`, const or not: a field list takes either.
template <typename T, typename Record>
concept FieldsOf = std::same_as<std::remove_const_t<T>, Record>;

class FieldWriter {
public:
    explicit FieldWriter(RecordWriter& out) : out_(out) {}

    void boolean(bool value) { out_.boolean(value); }
    template <typename T>
    void u8(const T& value)
    {
        out_.u8(static_cast<std::uint8_t>(value));
    }
    template <typename T>
    void u16(const T& value)
    {
        out_.u16(static_cast<std::uint16_t>(value));
    }
    template <typename T>
    void u32(const T& value)
    {
        out_.u32(static_cast<std::uint32_t>(value));
    }
    template <typename T>
    void u64(const T& value)
    {
        out_.u64(static_cast<std::uint64_t>(value));
    }
    template <typename T>
    void i64(const T& value)
    {
        out_.i64(static_cast<std::int64_t>(value));
    }
    void f32(float value) { out_.f32(value); }
    void f64(double value) { out_.f64(value); }
    void text(const std::string& value) { out_.text(value); }
    void blob(const std::vector<std::uint8_t>& value) { out_.blob(value); }
    void floats(const std::vector<float>& values) { out_.floats(values); }
    void doubles(const std::vector<double>& values) { out_.doubles(values); }
    void texts(const std::vector<std::string>& values) { out_.texts(values); }

    // A u64 count, then each element's `fields`; `most` bounds the count when read.
    template <typename Element, typename Fields>
    void list(const std::vector<Element>& values, Fields fields,
              std::uint64_t most = std::numeric_limits<std::uint64_t>::max())
    {
        (void)most;
        out_.u64(values.size());
        for (const Element& value : values)
            fields(*this, value);
    }

private:
    RecordWriter& out_;
};

// The fewest bytes a record's fields take: every length and count as if it
// were 0.
class FieldSize {
public:
    template <typename T>
    void boolean(const T&)
    {
        bytes_ += 1;
    }
    template <typename T>
    void u8(const T&)
    {
        bytes_ += 1;
    }
    template <typename T>
    void u16(const T&)
    {
        bytes_ += 2;
    }
    template <typename T>
    void u32(const T&)
    {
        bytes_ += 4;
    }
    template <typename T>
    void u64(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void i64(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void f32(const T&)
    {
        bytes_ += 4;
    }
    template <typename T>
    void f64(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void text(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void blob(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void floats(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void doubles(const T&)
    {
        bytes_ += 8;
    }
    template <typename T>
    void texts(const T&)
    {
        bytes_ += 8;
    }
    template <typename T, typename Fields>
    void list(const T&, Fields, std::uint64_t = 0)
    {
        bytes_ += 8;
    }

    std::size_t bytes() const noexcept { return bytes_; }

private:
    std::size_t bytes_ = 0;
};

// The fewest bytes one `Element` takes in a list (at least 1).
template <typename Element, typename Fields>
std::size_t element_bytes(Fields fields)
{
    FieldSize size;
    const Element element{};
    fields(size, element);
    return std::max<std::size_t>(size.bytes(), 1);
}

// Reads what a FieldWriter wrote with the same fields. A list whose count
// exceeds its bound or what is left of the record fails the reader.
class FieldReader {
public:
    explicit FieldReader(RecordReader& in) : in_(in) {}

    void boolean(bool& value) { value = in_.boolean(); }
    template <typename T>
    void u8(T& value)
    {
        value = static_cast<T>(in_.u8());
    }
    template <typename T>
    void u16(T& value)
    {
        value = static_cast<T>(in_.u16());
    }
    template <typename T>
    void u32(T& value)
    {
        value = static_cast<T>(in_.u32());
    }
    template <typename T>
    void u64(T& value)
    {
        value = static_cast<T>(in_.u64());
    }
    template <typename T>
    void i64(T& value)
    {
        value = static_cast<T>(in_.i64());
    }
    void f32(float& value) { value = in_.f32(); }
    void f64(double& value) { value = in_.f64(); }
    void text(std::string& value) { value = in_.text(); }
    void blob(std::vector<std::uint8_t>& value) { value = in_.blob(); }
    void floats(std::vector<float>& values) { values = in_.floats(); }
    void doubles(std::vector<double>& values) { values = in_.doubles(); }
    void texts(std::vector<std::string>& values) { values = in_.texts(); }

    template <typename Element, typename Fields>
    void list(std::vector<Element>& values, Fields fields,
              std::uint64_t most = std::numeric_limits<std::uint64_t>::max())
    {
        values.clear();
        const std::uint64_t count = in_.u64();
        if (count > most || count > in_.left() / element_bytes<Element>(fields)) {
            in_.fail();
            return;
        }
        values.resize(static_cast<std::size_t>(count));
        for (Element& value : values)
            fields(*this, value);
    }

private:
    RecordReader& in_;
};

// What a kind of record is: the frame's kind and format version, what it is
// called when a file is not one ("{name} is not a {what}"), and its fields.
template <typename Record, typename Fields>
struct RecordLayout {
    std::string_view kind;
    std::uint16_t version;
    std::string_view what;
    Fields fields;
};

template <typename Record, typename Fields>
constexpr RecordLayout<Record, Fields> record_layout(std::string_view kind, std::uint16_t version,
                                                     std::string_view what, Fields fields)
{
    return {kind, version, what, fields};
}

// Takes every record that reads whole.
struct AnyRecord {
    template <typename Record>
    bool operator()(const Record&) const noexcept
    {
        return true;
    }
};

// The whole file of `record`: frame, fields, checksum.
template <typename Record, typename Fields>
std::vector<std::uint8_t> encode_record(const RecordLayout<Record, Fields>& layout,
                                        const Record& record)
{
    RecordWriter out;
    FieldWriter writer(out);
    layout.fields(writer, record);
    return seal_record(layout.kind, layout.version, out.bytes());
}

// The record in `file`, or an error naming `name`: the frame's (see
// open_record), or "{name} is damaged" when its fields do not fill it exactly
// or `sound` refuses what they hold.
template <typename Record, typename Fields, typename Sound = AnyRecord>
Result<Record> decode_record(const RecordLayout<Record, Fields>& layout,
                             std::span<const std::uint8_t> file, const std::string& name,
                             Sound sound = {})
{
    auto opened = open_record(file, layout.kind, layout.version, name, layout.what);
    if (!opened)
        return std::move(opened).error();
    RecordReader in(opened.value());
    FieldReader reader(in);
    Record record;
    layout.fields(reader, record);
    if (!in.complete() || !sound(record))
        return damaged_record(name);
    return record;
}

// The record at `path` if it belongs here: nothing when there is no file or
// `belongs` refuses it (a record of an earlier plan, say); an error when it
// cannot be read, is not of this kind and format, or is damaged.
template <typename Record, typename Fields, typename Belongs, typename Sound = AnyRecord>
Result<std::optional<Record>> read_record_file(const RecordLayout<Record, Fields>& layout,
                                               const std::string& path, Belongs belongs,
                                               Sound sound = {})
{
    auto file = read_file_if_there(path);
    if (!file)
        return std::move(file).error();
    if (!file->has_value())
        return std::optional<Record>();
    auto record = decode_record(layout, **file, path, sound);
    if (!record)
        return std::move(record).error();
    if (!belongs(record.value()))
        return std::optional<Record>();
    return std::optional<Record>(std::move(record).value());
}

}  // namespace vantor::pipeline
