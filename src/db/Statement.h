#pragma once

#include "db/FirebirdHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Firebird {
class IMessageMetadata;
class IResultSet;
class IStatement;
} // namespace Firebird

namespace horalis::db {

class Transaction;

// One prepared SQL statement within a transaction. Values only ever travel as
// bound parameters ("?" in the text, numbered from 0), never inside the SQL
// text, so no value can change what a statement does.
//
// A value is handed to the database in the parameter's own type: text goes
// only into text (or blob) parameters, numbers only into numeric ones, and a
// mismatch is refused here. So the database never converts a value and never
// quotes one back in an error message. Throws DbError.
class Statement {
public:
    // Fraction in ten-thousandths of a second, as the database keeps it.
    struct Timestamp {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
        bool operator==(const Timestamp&) const = default;
    };

    // Blobs larger than this are refused when read, unless a caller allows more.
    static constexpr std::size_t DefaultMaxBlobSize = 16u * 1024u * 1024u;

    // Fresh: prepared for this object and freed with it. Cached: prepared
    // once per attachment and kept there, for statements run again and
    // again; only one object at a time may use a cached statement.
    enum class Preparation { Fresh, Cached };

    Statement(Transaction& transaction, std::string_view sql,
              Preparation preparation = Preparation::Fresh);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    unsigned ParameterCount() const { return static_cast<unsigned>(m_parameters.size()); }
    Statement& BindNull(unsigned index);
    Statement& BindInt64(unsigned index, std::int64_t value);
    Statement& BindText(unsigned index, std::string_view value);
    Statement& BindBlob(unsigned index, std::string_view bytes);
    Statement& BindTimestamp(unsigned index, const Timestamp& value);

    // Runs a statement that returns no result set and gives the number of
    // rows it changed. When it returns one row (INSERT ... RETURNING), the
    // row's columns can be read afterwards.
    std::uint64_t Execute();

    // Runs a SELECT; Fetch then moves to each row in turn until it gives false.
    void Open();
    bool Fetch();
    void Close();

    // The columns of the current row. A NULL reads as 0, "" or an all-zero
    // timestamp; IsNull tells it apart. Names compare without regard to
    // ASCII case; a name that is not a column throws.
    unsigned ColumnCount() const { return static_cast<unsigned>(m_columns.size()); }
    const std::string& ColumnName(unsigned column) const;
    int ColumnIndex(std::string_view name) const; // -1 when absent
    bool IsNull(unsigned column) const;
    std::int64_t GetInt64(unsigned column) const;
    // Text columns as stored (CHAR without its padding); numbers in decimal.
    std::string GetText(unsigned column) const;
    // The whole blob, refused when larger than `maxSize`.
    std::string GetBlob(unsigned column, std::size_t maxSize = DefaultMaxBlobSize) const;
    Timestamp GetTimestamp(unsigned column) const;

    bool IsNull(std::string_view name) const { return IsNull(Column(name)); }
    std::int64_t GetInt64(std::string_view name) const { return GetInt64(Column(name)); }
    std::string GetText(std::string_view name) const { return GetText(Column(name)); }
    std::string GetBlob(std::string_view name, std::size_t maxSize = DefaultMaxBlobSize) const {
        return GetBlob(Column(name), maxSize);
    }
    Timestamp GetTimestamp(std::string_view name) const { return GetTimestamp(Column(name)); }

private:
    struct Field {
        std::string name;
        unsigned type = 0;
        int subType = 0;
        unsigned length = 0;
        int scale = 0;
        unsigned charSet = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
    };
    enum class ValueKind { Unset, Null, Int64, Text, Blob, Timestamp };
    struct Parameter {
        Field described;
        ValueKind kind = ValueKind::Unset;
        std::int64_t number = 0;
        std::string bytes;
        Timestamp timestamp;
    };

    unsigned Column(std::string_view name) const;
    Parameter& ParameterAt(unsigned index);
    const Field& ColumnAt(unsigned column) const;
    const unsigned char* CurrentRow(unsigned column) const;
    FirebirdHandle<Firebird::IMessageMetadata> BuildInput(std::vector<unsigned char>& buffer);

    Transaction& m_transaction;
    FirebirdHandle<Firebird::IStatement> m_statement;
    FirebirdHandle<Firebird::IMessageMetadata> m_outputMetadata;
    FirebirdHandle<Firebird::IResultSet> m_cursor;
    bool m_cached = false;
    bool m_isSelect = false;
    bool m_hasRow = false;
    std::vector<Parameter> m_parameters;
    std::vector<Field> m_columns;
    std::vector<unsigned char> m_row;
};

} // namespace horalis::db
