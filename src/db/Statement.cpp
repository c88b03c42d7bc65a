/*
 * Prepares one SQL text in a transaction's attachment, or borrows the attachment's cached
 * preparation, and records the described parameters and result columns. Bind calls only store
 * values; Execute or Open then builds an input message of the bound values' own types, creating
 * blobs as it goes, and hands it to the library. A query is read by Open then Fetch into one
 * shared row buffer; any other statement runs by Execute, which fills that buffer only when it has
 * output columns. The getters read the current row from that buffer, converting between types, and
 * library failures reach callers as DbError.
 */
#include "db/Statement.h"

#include "db/Connection.h"
#include "db/FirebirdStatus.h"
#include "db/Transaction.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace horalis::db {

namespace {

// Size of each segment written to a new blob and of the buffer a blob is read through: a
// 70000-byte value goes as 32768, 32768 and 4464 bytes.
constexpr unsigned BlobChunk = 32 * 1024;

// The library marks a nullable type by setting its lowest bit; clearing it lets a type and its
// nullable form compare equal, and BuildInput adds 1 back to ask for the nullable form.
unsigned BaseType(unsigned type) {
    return type & ~1u;
}

bool IsTextType(unsigned type) {
    return type == SQL_TEXT || type == SQL_VARYING;
}

bool IsIntegerType(unsigned type) {
    return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
}

// Case-insensitive comparison for column lookup that folds only ASCII A to Z, so letters outside
// ASCII must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Reads a T from a message buffer by copying bytes, so a field's offset need not be aligned for T.
template <typename T> T Load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void Store(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Ten to the power of exponent by repeated multiplication: 2 gives 100, while 0 or a negative
// exponent gives 1.
std::int64_t PowerOfTen(int exponent) {
    std::int64_t result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= 10;
    return result;
}

} // namespace

// A cached preparation comes from the connection and is shared; otherwise the text is prepared
// here, and m_cached later decides whether the destructor frees it.
Statement::Statement(Transaction& transaction, std::string_view sql, Preparation preparation)
    : m_transaction(transaction), m_cached(preparation == Preparation::Cached) {
    if (m_cached)
        m_statement = transaction.Owner().CachedStatement(sql, transaction);
    FirebirdStatus status;
    try {
        // The argument 3 is the SQL dialect that prepare takes; metadata is fetched together with
        // the preparation.
        if (!m_cached)
            m_statement =
                FirebirdHandle<Firebird::IStatement>(transaction.Owner().Handle()->prepare(
                    status.Get(), transaction.Handle(), static_cast<unsigned>(sql.size()),
                    sql.data(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        // Only plain selects and FOR UPDATE selects count as queries: they must be opened, and
        // every other statement must be executed.
        m_isSelect = m_statement->getType(status.Get()) == isc_info_sql_stmt_select ||
                     m_statement->getType(status.Get()) == isc_info_sql_stmt_select_for_upd;
        // Records one field of a message; the type is kept without its nullability bit, so every
        // later type check compares base types only.
        auto describe = [&](Firebird::IMessageMetadata* meta, unsigned i) {
            Field field;
            field.name = meta->getAlias(status.Get(), i);
            field.type = BaseType(meta->getType(status.Get(), i));
            field.subType = meta->getSubType(status.Get(), i);
            field.length = meta->getLength(status.Get(), i);
            field.scale = meta->getScale(status.Get(), i);
            field.charSet = meta->getCharSet(status.Get(), i);
            field.offset = meta->getOffset(status.Get(), i);
            field.nullOffset = meta->getNullOffset(status.Get(), i);
            return field;
        };
        {
            // The input description is needed only to build the parameter list and is given back
            // at the end of this block; BuildInput later makes a message of its own.
            const FirebirdHandle<Firebird::IMessageMetadata> input(
                m_statement->getInputMetadata(status.Get()));
            const unsigned inputCount = input->getCount(status.Get());
            for (unsigned i = 0; i < inputCount; ++i) {
                Parameter parameter;
                parameter.described = describe(input.Get(), i);
                m_parameters.push_back(std::move(parameter));
            }
        }
        // The output description is kept for the statement's life because execute, openCursor and
        // fetchNext all lay their rows out by it.
        m_outputMetadata = FirebirdHandle<Firebird::IMessageMetadata>(
            m_statement->getOutputMetadata(status.Get()));
        const unsigned outputCount = m_outputMetadata->getCount(status.Get());
        for (unsigned i = 0; i < outputCount; ++i)
            m_columns.push_back(describe(m_outputMetadata.Get(), i));
        // One zeroed buffer sized to the output message holds the current row for Execute and for
        // every Fetch.
        m_row.assign(m_outputMetadata->getMessageLength(status.Get()), 0);
    } catch (const Firebird::FbException& error) {
        // The handles give back whatever was obtained so far.
        throw FirebirdStatus::Translate(error);
    }
}

Statement::~Statement() {
    // The cursor ends first, since it belongs to the statement that is freed below.
    Close();
    m_outputMetadata.Reset();
    // A cached statement stays prepared with its attachment, which holds a
    // reference of its own: only ours goes, with the handle.
    if (!m_cached)
        EndOrRelease(m_statement, [](auto* open, auto* status) { open->free(status); });
}

// Indexes are 0-based and checked against the described parameters; index 2 on a two-parameter
// statement throws, naming both numbers.
Statement::Parameter& Statement::ParameterAt(unsigned index) {
    if (index >= m_parameters.size())
        throw DbError("Parameter " + std::to_string(index) + " does not exist; the statement has " +
                      std::to_string(m_parameters.size()));
    return m_parameters[index];
}

Statement& Statement::BindNull(unsigned index) {
    // NULL is accepted for any parameter; BuildInput then sends it with the parameter's described
    // type.
    ParameterAt(index).kind = ValueKind::Null;
    return *this;
}

Statement& Statement::BindInt64(unsigned index, std::int64_t value) {
    Parameter& parameter = ParameterAt(index);
    const unsigned type = parameter.described.type;
    // Any integer, floating or boolean parameter takes the value; it goes in as a 64-bit integer
    // and the engine converts it to the parameter's type.
    if (!IsIntegerType(type) && type != SQL_DOUBLE && type != SQL_FLOAT && type != SQL_BOOLEAN)
        throw DbError("Parameter " + std::to_string(index) + " does not take a number");
    parameter.kind = ValueKind::Int64;
    parameter.number = value;
    return *this;
}

Statement& Statement::BindText(unsigned index, std::string_view value) {
    Parameter& parameter = ParameterAt(index);
    const unsigned type = parameter.described.type;
    // Text bound to a blob parameter is stored as a blob, so callers need not know how a long text
    // column is declared.
    if (type == SQL_BLOB)
        return BindBlob(index, value);
    if (!IsTextType(type))
        throw DbError("Parameter " + std::to_string(index) + " does not take text");
    // The limit counts bytes, not characters.
    if (value.size() > 32765)
        throw DbError("Parameter " + std::to_string(index) + " is too long");
    parameter.kind = ValueKind::Text;
    parameter.bytes.assign(value);
    return *this;
}

Statement& Statement::BindBlob(unsigned index, std::string_view bytes) {
    Parameter& parameter = ParameterAt(index);
    if (parameter.described.type != SQL_BLOB)
        throw DbError("Parameter " + std::to_string(index) + " does not take a blob");
    parameter.kind = ValueKind::Blob;
    parameter.bytes.assign(bytes);
    return *this;
}

Statement& Statement::BindTimestamp(unsigned index, const Timestamp& value) {
    Parameter& parameter = ParameterAt(index);
    if (parameter.described.type != SQL_TIMESTAMP)
        throw DbError("Parameter " + std::to_string(index) + " does not take a timestamp");
    // Each part is checked against a fixed range only; the day is accepted from 1 to 31 whatever
    // the month.
    if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31 || value.hour < 0 ||
        value.hour > 23 || value.minute < 0 || value.minute > 59 || value.second < 0 ||
        value.second > 59 || value.fraction < 0 || value.fraction > 9999 || value.year < 1 ||
        value.year > 9999)
        throw DbError("Parameter " + std::to_string(index) + " is not a valid timestamp");
    parameter.kind = ValueKind::Timestamp;
    parameter.timestamp = value;
    return *this;
}

// Lays the bound values out in a message of their own types (the statement's
// types for NULLs) and writes blob values into new blobs.
FirebirdHandle<Firebird::IMessageMetadata>
Statement::BuildInput(std::vector<unsigned char>& buffer) {
    FirebirdClient& client = FirebirdClient::Instance();
    FirebirdStatus status;
    try {
        // Two passes: the first describes every parameter by the value bound to it, and the second
        // lays the values out at the offsets that description yields.
        const unsigned count = static_cast<unsigned>(m_parameters.size());
        FirebirdHandle<Firebird::IMetadataBuilder> builder(
            client.Master()->getMetadataBuilder(status.Get(), count));
        for (unsigned i = 0; i < count; ++i) {
            const Parameter& parameter = m_parameters[i];
            const Field& described = parameter.described;
            switch (parameter.kind) {
            case ValueKind::Unset:
                // An unset parameter stops the build before anything is sent and before any blob
                // is created, since blobs are made only in the second pass.
                throw DbError("Parameter " + std::to_string(i) + " has no value");
            case ValueKind::Null:
                // Each field is declared nullable (type + 1) so the null indicator counts; a
                // parameter described as SQL_NULL is sent as a nullable VARCHAR.
                builder->setType(status.Get(), i,
                                 described.type == SQL_NULL ? SQL_VARYING + 1 : described.type + 1);
                builder->setSubType(status.Get(), i, described.subType);
                builder->setLength(status.Get(), i, described.length);
                builder->setScale(status.Get(), i, described.scale);
                builder->setCharSet(status.Get(), i, described.charSet);
                break;
            case ValueKind::Int64:
                builder->setType(status.Get(), i, SQL_INT64 + 1);
                builder->setLength(status.Get(), i, sizeof(ISC_INT64));
                builder->setScale(status.Get(), i, 0);
                break;
            case ValueKind::Text:
                builder->setType(status.Get(), i, SQL_VARYING + 1);
                // An empty text still declares a length of 1, while its length prefix stores 0.
                builder->setLength(
                    status.Get(), i,
                    std::max<unsigned>(1, static_cast<unsigned>(parameter.bytes.size())));
                builder->setCharSet(status.Get(), i, described.charSet);
                break;
            case ValueKind::Blob:
                builder->setType(status.Get(), i, SQL_BLOB + 1);
                builder->setSubType(status.Get(), i, described.subType);
                builder->setLength(status.Get(), i, sizeof(ISC_QUAD));
                builder->setCharSet(status.Get(), i, described.charSet);
                break;
            case ValueKind::Timestamp:
                builder->setType(status.Get(), i, SQL_TIMESTAMP + 1);
                builder->setLength(status.Get(), i, sizeof(ISC_TIMESTAMP));
                break;
            }
        }
        // The builder is disposed as soon as the metadata exists; the returned metadata must
        // outlive every use of the buffer, which is laid out by it.
        FirebirdHandle<Firebird::IMessageMetadata> metadata(builder->getMetadata(status.Get()));
        builder.Reset();

        buffer.assign(metadata->getMessageLength(status.Get()), 0);
        for (unsigned i = 0; i < count; ++i) {
            const Parameter& parameter = m_parameters[i];
            // Offsets come from the built metadata, not from the statement's own description,
            // because the types can differ.
            unsigned char* at = buffer.data() + metadata->getOffset(status.Get(), i);
            // The null indicator is -1 for NULL and 0 for a value.
            Store<short>(buffer.data() + metadata->getNullOffset(status.Get(), i),
                         parameter.kind == ValueKind::Null ? -1 : 0);
            switch (parameter.kind) {
            case ValueKind::Unset:
            case ValueKind::Null:
                break;
            case ValueKind::Int64:
                Store<ISC_INT64>(at, parameter.number);
                break;
            case ValueKind::Text:
                // A VARCHAR is a 16-bit byte count followed by the bytes.
                Store<std::uint16_t>(at, static_cast<std::uint16_t>(parameter.bytes.size()));
                std::memcpy(at + sizeof(std::uint16_t), parameter.bytes.data(),
                            parameter.bytes.size());
                break;
            case ValueKind::Blob: {
                // The blob is created in the statement's transaction and fully written before the
                // statement runs; only its id goes into the message.
                ISC_QUAD id{};
                FirebirdHandle<Firebird::IBlob> blob(m_transaction.Owner().Handle()->createBlob(
                    status.Get(), m_transaction.Handle(), &id, 0, nullptr));
                for (std::size_t done = 0; done < parameter.bytes.size(); done += BlobChunk) {
                    const std::size_t part =
                        std::min<std::size_t>(BlobChunk, parameter.bytes.size() - done);
                    blob->putSegment(status.Get(), static_cast<unsigned>(part),
                                     parameter.bytes.data() + done);
                }
                // Closing through End makes the handle let go only when close succeeds; a failing
                // close leaves the reference for the handle's destructor.
                blob.End([&](Firebird::IBlob* open) { open->close(status.Get()); });
                Store<ISC_QUAD>(at, id);
                break;
            }
            case ValueKind::Timestamp: {
                const Timestamp& t = parameter.timestamp;
                ISC_TIMESTAMP value;
                // Date and time are encoded by the library's own routines into its day and time
                // units.
                value.timestamp_date = client.Util()->encodeDate(t.year, t.month, t.day);
                value.timestamp_time =
                    client.Util()->encodeTime(t.hour, t.minute, t.second, t.fraction);
                Store<ISC_TIMESTAMP>(at, value);
                break;
            }
            }
        }
        return metadata;
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
}

std::uint64_t Statement::Execute() {
    if (m_isSelect)
        throw DbError("A query is opened, not executed");
    // Clears the row of an earlier Execute, so a failing run leaves no current row.
    Close();
    std::vector<unsigned char> input;
    // The input description is held until execute returns, since the buffer is laid out by it.
    const FirebirdHandle<Firebird::IMessageMetadata> inputMetadata = BuildInput(input);
    FirebirdStatus status;
    try {
        // A non-query with output columns returns a single row into the row buffer, which the
        // getters then read like a fetched row; others pass no output message.
        const bool returnsRow = !m_columns.empty();
        m_statement->execute(status.Get(), m_transaction.Handle(), inputMetadata.Get(),
                             input.empty() ? nullptr : input.data(),
                             returnsRow ? m_outputMetadata.Get() : nullptr,
                             returnsRow ? m_row.data() : nullptr);
        m_hasRow = returnsRow;
        // The number of rows the statement changed, as the library counts them.
        return m_statement->getAffectedRecords(status.Get());
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
}

void Statement::Open() {
    if (!m_isSelect)
        throw DbError("Only a query can be opened");
    // Ends a cursor from an earlier Open, so reopening runs the query afresh with the current
    // bindings.
    Close();
    std::vector<unsigned char> input;
    const FirebirdHandle<Firebird::IMessageMetadata> inputMetadata = BuildInput(input);
    FirebirdStatus status;
    try {
        // Rows come in the statement's output layout; no row is current until the first Fetch.
        m_cursor = FirebirdHandle<Firebird::IResultSet>(m_statement->openCursor(
            status.Get(), m_transaction.Handle(), inputMetadata.Get(),
            input.empty() ? nullptr : input.data(), m_outputMetadata.Get(), 0));
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
}

bool Statement::Fetch() {
    if (!m_cursor)
        throw DbError("The query is not open");
    FirebirdStatus status;
    try {
        // RESULT_OK means a row was read into the buffer; at the end of the rows the call returns
        // another result and Fetch gives false.
        m_hasRow = m_cursor->fetchNext(status.Get(), m_row.data()) == Firebird::IStatus::RESULT_OK;
        return m_hasRow;
    } catch (const Firebird::FbException& error) {
        // After a failed fetch the getters refuse the buffer rather than read whatever it holds.
        m_hasRow = false;
        throw FirebirdStatus::Translate(error);
    }
}

void Statement::Close() {
    m_hasRow = false;
    // Ends the cursor quietly: nothing when none is open, and a refused close just gives the
    // reference back.
    EndOrRelease(m_cursor, [](auto* open, auto* status) { open->close(status); });
}

const Statement::Field& Statement::ColumnAt(unsigned column) const {
    if (column >= m_columns.size())
        throw DbError("Column " + std::to_string(column) + " does not exist");
    return m_columns[column];
}

const std::string& Statement::ColumnName(unsigned column) const {
    return ColumnAt(column).name;
}

// Returns the first column whose alias matches ignoring ASCII case, so with duplicate aliases the
// earlier one wins; -1 when none matches.
int Statement::ColumnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (SameName(m_columns[i].name, name))
            return static_cast<int>(i);
    return -1;
}

unsigned Statement::Column(std::string_view name) const {
    const int index = ColumnIndex(name);
    if (index < 0)
        throw DbError("No column " + std::string(name) + " in the result");
    return static_cast<unsigned>(index);
}

// The column is checked before the row, so a bad index is reported even when no row is current.
const unsigned char* Statement::CurrentRow(unsigned column) const {
    const Field& field = ColumnAt(column);
    if (!m_hasRow)
        throw DbError("No current row");
    return m_row.data() + field.offset;
}

bool Statement::IsNull(unsigned column) const {
    // Called only for its checks; the null indicator is then read from its own offset.
    CurrentRow(column);
    return Load<short>(m_row.data() + m_columns[column].nullOffset) != 0;
}

std::int64_t Statement::GetInt64(unsigned column) const {
    const unsigned char* at = CurrentRow(column);
    // A NULL reads as 0, which only IsNull tells apart from a stored 0.
    if (IsNull(column))
        return 0;
    const Field& field = m_columns[column];
    std::int64_t value = 0;
    switch (field.type) {
    case SQL_SHORT:
        value = Load<std::int16_t>(at);
        break;
    case SQL_LONG:
        value = Load<std::int32_t>(at);
        break;
    case SQL_INT64:
        value = Load<std::int64_t>(at);
        break;
    case SQL_BOOLEAN:
        // Booleans give 1 or 0; floating values are truncated toward zero by the cast, so 2.9
        // gives 2 and -2.9 gives -2.
        return Load<unsigned char>(at) != 0 ? 1 : 0;
    case SQL_DOUBLE:
        return static_cast<std::int64_t>(Load<double>(at));
    case SQL_FLOAT:
        return static_cast<std::int64_t>(Load<float>(at));
    case SQL_TEXT:
    case SQL_VARYING: {
        // The text must be an integer in full: "-7" parses, while "12a" or " 12" throw; CHAR
        // padding has already been trimmed by GetText.
        const std::string text = GetText(column);
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error != std::errc() || end != text.data() + text.size())
            throw DbError("Column " + field.name + " does not hold a number");
        return parsed;
    }
    default:
        throw DbError("Column " + field.name + " is not a number");
    }
    // Scaled numbers (NUMERIC) drop their fraction.
    if (field.scale < 0)
        value /= PowerOfTen(-field.scale);
    // For NUMERIC(9,2) holding 123.45, the raw 12345 with scale -2 becomes 123; integer division
    // truncates toward zero, so -123.45 gives -123.
    return value;
}

std::string Statement::GetText(unsigned column) const {
    const unsigned char* at = CurrentRow(column);
    if (IsNull(column))
        return {};
    const Field& field = m_columns[column];
    switch (field.type) {
    case SQL_TEXT: {
        // CHAR values arrive padded to the declared byte length; trailing zero bytes are trimmed
        // for character set 1 and trailing spaces otherwise, so "ab   " gives "ab" and a value of
        // pure padding gives an empty string.
        std::string text(reinterpret_cast<const char*>(at), field.length);
        const std::size_t end = text.find_last_not_of(field.charSet == 1 ? '\0' : ' ');
        text.resize(end == std::string::npos ? 0 : end + 1);
        return text;
    }
    case SQL_VARYING: {
        // The length prefix is capped at the declared length, so the copy never reads past the
        // field.
        const auto length = std::min<unsigned>(Load<std::uint16_t>(at), field.length);
        return std::string(reinterpret_cast<const char*>(at + sizeof(std::uint16_t)), length);
    }
    case SQL_BLOB:
        return GetBlob(column);
    case SQL_TIMESTAMP: {
        // The fraction of a second is dropped from the text.
        const Timestamp t = GetTimestamp(column);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        return text;
    }
    default:
        // Other types go through GetInt64, so a NUMERIC loses its fraction: 123.45 reads as "123".
        return std::to_string(GetInt64(column));
    }
}

std::string Statement::GetBlob(unsigned column, std::size_t maxSize) const {
    const unsigned char* at = CurrentRow(column);
    if (IsNull(column))
        return {};
    const Field& field = m_columns[column];
    // A non-blob column is read as text instead, and the size limit does not apply to it.
    if (field.type != SQL_BLOB)
        return GetText(column);
    ISC_QUAD id = Load<ISC_QUAD>(at);
    FirebirdStatus status;
    FirebirdHandle<Firebird::IBlob> blob;
    try {
        blob = FirebirdHandle<Firebird::IBlob>(m_transaction.Owner().Handle()->openBlob(
            status.Get(), m_transaction.Handle(), &id, 0, nullptr));
        std::string content;
        char chunk[BlobChunk];
        for (;;) {
            unsigned length = 0;
            // Segments are read until the call returns neither a full nor a partial segment, which
            // ends the loop at the blob's end.
            const int result = blob->getSegment(status.Get(), sizeof chunk, chunk, &length);
            if (result != Firebird::IStatus::RESULT_OK &&
                result != Firebird::IStatus::RESULT_SEGMENT)
                break;
            // The check comes before appending: content exactly maxSize bytes long passes, and one
            // byte more throws.
            if (content.size() + length > maxSize)
                throw DbError("Blob in column " + field.name + " is larger than " +
                              std::to_string(maxSize) + " bytes");
            content.append(chunk, length);
        }
        blob.End([&](Firebird::IBlob* open) { open->close(status.Get()); });
        return content;
    } catch (const Firebird::FbException& error) {
        // After a library failure the blob handle gives back its reference when it goes, without
        // closing the blob.
        throw FirebirdStatus::Translate(error);
    } catch (...) {
        // Refused before its end: closed rather than dropped while open.
        EndOrRelease(blob, [](auto* open, auto* closeStatus) { open->close(closeStatus); });
        throw;
    }
}

Statement::Timestamp Statement::GetTimestamp(unsigned column) const {
    const unsigned char* at = CurrentRow(column);
    Timestamp result;
    // A NULL returns the Timestamp as default-constructed, without decoding.
    if (IsNull(column))
        return result;
    const Field& field = m_columns[column];
    Firebird::IUtil* util = FirebirdClient::Instance().Util();
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    switch (field.type) {
    case SQL_TIMESTAMP: {
        const ISC_TIMESTAMP value = Load<ISC_TIMESTAMP>(at);
        util->decodeDate(value.timestamp_date, &year, &month, &day);
        util->decodeTime(value.timestamp_time, &hour, &minute, &second, &fraction);
        break;
    }
    // A DATE fills only the date fields and a TIME only the time fields; the others stay 0.
    case SQL_TYPE_DATE:
        util->decodeDate(Load<ISC_DATE>(at), &year, &month, &day);
        break;
    case SQL_TYPE_TIME:
        util->decodeTime(Load<ISC_TIME>(at), &hour, &minute, &second, &fraction);
        break;
    default:
        throw DbError("Column " + field.name + " is not a date or time");
    }
    result = {int(year), int(month), int(day), int(hour), int(minute), int(second), int(fraction)};
    return result;
}

} // namespace horalis::db
