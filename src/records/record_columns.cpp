// SPDX-License-Identifier: MIT
#include "records/record_columns.h"

#include <array>
#include <charconv>
#include <optional>
#include <type_traits>

#include "base/hex_text.h"

namespace korvel {
namespace {

// Moves the fields of a UnitRecord to column values and back through one constant table. Each row
// of kColumns is built at compile time by column, which takes a member pointer, derives the
// field's type and picks the Codec that supplies the kind, the getter and the setter. Callers walk
// the rows through recordColumns and handle FieldValue without knowing field types, while
// columnsAddedIn and columnList draw on the same rows, so names and order agree everywhere.
// Decoding does not throw on a value of an unsuitable type: it falls back to zero, false or empty.
int64_t integerOf(const FieldValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<int64_t>(*d);
    return 0;
}

// How a field of type T becomes a column value and back. A NULL read back
// gives the field's empty value.
template <class T>
struct Codec;

// An empty text is stored as an empty text and not as NULL, yet both read back as the empty
// string.
template <>
struct Codec<std::string> {
    static constexpr ColumnKind kind = ColumnKind::Text;
    static FieldValue encode(const std::string& v) { return v; }
    static std::string decode(const FieldValue& v) {
        const auto* text = std::get_if<std::string>(&v);
        return text ? *text : std::string();
    }
};

// bool is an integral type as well, but this full specialization takes precedence over the
// template for integers below. It writes 0 or 1 and reads any other number as true.
template <>
struct Codec<bool> {
    static constexpr ColumnKind kind = ColumnKind::Integer;
    static FieldValue encode(bool v) { return int64_t{v ? 1 : 0}; }
    static bool decode(const FieldValue& v) { return integerOf(v) != 0; }
};

template <>
struct Codec<double> {
    static constexpr ColumnKind kind = ColumnKind::Real;
    static FieldValue encode(double v) { return v; }
    static double decode(const FieldValue& v) {
        if (const auto* d = std::get_if<double>(&v)) return *d;
        // An integer is accepted where a real is expected: 12 reads as 12.0, and NULL as 0.
        return static_cast<double>(integerOf(v));
    }
};

// Integers of every width travel as int64_t, the only integer that FieldValue can hold.
template <class T>
requires std::is_integral_v<T>
struct Codec<T> {
    static constexpr ColumnKind kind = ColumnKind::Integer;
    static FieldValue encode(T v) { return static_cast<int64_t>(v); }
    static T decode(const FieldValue& v) { return static_cast<T>(integerOf(v)); }
};

// NULL stands for "no value" and so stays distinct from a stored 0. The kind is fixed to Integer:
// an optional text would not compile here, because it has no cast to int64_t.
template <class T>
struct Codec<std::optional<T>> {
    static constexpr ColumnKind kind = ColumnKind::Integer;
    static FieldValue encode(const std::optional<T>& v) {
        if (!v) return std::monostate{};
        return static_cast<int64_t>(*v);
    }
    static std::optional<T> decode(const FieldValue& v) {
        if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
        return static_cast<T>(integerOf(v));
    }
};

// An empty blob is stored as NULL, and NULL reads back as an empty blob, so the round trip loses
// nothing.
template <>
struct Codec<std::vector<uint8_t>> {
    static constexpr ColumnKind kind = ColumnKind::Blob;
    static FieldValue encode(const std::vector<uint8_t>& v) {
        if (v.empty()) return std::monostate{};
        return v;
    }
    static std::vector<uint8_t> decode(const FieldValue& v) {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&v);
        return bytes ? *bytes : std::vector<uint8_t>();
    }
};

// The member is a template argument, so the lambdas capture nothing and convert to the plain
// function pointers of RecordColumn. A std::string field, for example, selects Codec<std::string>
// and with it the kind Text.
template <auto Member>
constexpr RecordColumn column(const char* name, int since) {
    using T = std::remove_cvref_t<decltype(std::declval<UnitRecord&>().*Member)>;
    return {name, Codec<T>::kind, since,
            [](const UnitRecord& r) { return Codec<T>::encode(r.*Member); },
            [](UnitRecord& r, const FieldValue& v) { r.*Member = Codec<T>::decode(v); }};
}

using R = UnitRecord;
// The order here is that of INSERT, SELECT and the output. It need not follow the versions, since
// the statements name their columns. A new row needs a raised kRecordSchemaVersion as its last
// argument: under an older number, databases already past that version would never get the column.
constexpr std::array kColumns{
    column<&R::id>("record_id", 1),
    column<&R::startedAt>("started_at", 1),
    column<&R::endedAt>("ended_at", 1),
    column<&R::host>("host", 1),
    column<&R::port>("port", 1),
    column<&R::portById>("port_by_id", 1),
    column<&R::program>("program", 1),
    column<&R::programVersion>("program_version", 1),
    column<&R::serialNumber>("serial_number", 1),
    column<&R::hardwareVersion>("hardware_version", 1),
    column<&R::hardwareVersionRead>("hardware_version_read", 3),
    column<&R::updateCounterBefore>("update_counter_before", 1),
    column<&R::updateCounterAfter>("update_counter_after", 1),
    column<&R::clock>("clock_hz", 1),
    column<&R::prodBlock>("prod_block", 1),
    column<&R::receiverBuildDate>("receiver_build_date", 1),
    column<&R::receiverBuildTime>("receiver_build_time", 1),
    column<&R::firmwarePath>("firmware_path", 1),
    column<&R::firmwareSha256>("firmware_sha256", 1),
    column<&R::firmwareBuildStamp>("firmware_build_stamp", 1),
    column<&R::faster>("faster", 1),
    column<&R::adjust>("adjust", 1),
    column<&R::keepUserData>("keep_user_data", 1),
    column<&R::skipUnchanged>("skip_unchanged", 2),
    column<&R::status>("status", 1),
    column<&R::statusText>("status_text", 1),
    column<&R::exitStatus>("exit_status", 1),
    column<&R::seconds>("seconds", 1),
    column<&R::bytesSent>("bytes_sent", 1),
    column<&R::sectorsWritten>("sectors_written", 1),
    column<&R::sectorsSkipped>("sectors_skipped", 2),
    column<&R::slot>("slot", 4),
};

}  // namespace

std::span<const RecordColumn> recordColumns() {
    return kColumns;
}

// The pointers lead into kColumns, which lives as long as the program, so callers may keep them.
std::vector<const RecordColumn*> columnsAddedIn(int version) {
    std::vector<const RecordColumn*> added;
    for (const RecordColumn& c : kColumns)
        if (c.since == version) added.push_back(&c);
    return added;
}

std::string columnList() {
    std::string list;
    for (const RecordColumn& c : kColumns) {
        if (!list.empty()) list += ", ";
        list += c.name;
    }
    return list;
}

std::string fieldText(const FieldValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                char text[32];
                // Writes the shortest text that reads back as the same double, whatever the
                // locale: 0.1 gives "0.1". No double needs more than 24 characters in this form,
                // so the buffer suffices.
                const auto end = std::to_chars(text, text + sizeof text, v);
                return std::string(text, end.ptr);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                // Takes whatever type is left, today only the blob. A new alternative in
                // FieldValue would end up here too.
                return hexText(v);
            }
        },
        value);
}

}  // namespace korvel
