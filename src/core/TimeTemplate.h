#pragma once

#include "core/ByteStream.h"
#include "core/TimeWindow.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// The weekly rule set distributed to every PC: seven day windows, the site
// patterns and how they are read, and the template's identity. Its binary
// form (the template stream) is the same in the database, on the wire and in
// the client's file:
//
//   header   55, 73, 2, 55, 73                      (five int32)
//   info     tag 3, Revision, TemplateName, TemplateDesc
//   sites    tag 0, TemplateType (byte, from version 2 on), count, strings
//   grid     tag 1, SegmentMinutes, seven window blocks Sunday..Saturday
//
// Integers are 32-bit little-endian; a string is an int32 byte count and the
// bytes. Strings are kept as bytes (UTF-8 on Linux).
class TTimeTemplate {
public:
    static constexpr std::uint8_t LiberalTemplate = 0;
    static constexpr std::uint8_t RestrictiveTemplate = 1;
    static constexpr std::int32_t Signature1 = 55;
    static constexpr std::int32_t Signature2 = 73;
    static constexpr std::int32_t WrittenVersion = 2;
    static constexpr std::uint8_t SiteListTag = 0;
    static constexpr std::uint8_t GridTag = 1;
    static constexpr std::uint8_t InfoTag = 3;
    static constexpr int DayCount = 7;
    // Largest template file LoadFromFile accepts; real ones are a few KiB.
    static constexpr std::uint64_t MaxFileSize = 16u * 1024u * 1024u;

    TTimeTemplate() = default;

    std::int32_t StreamVersion() const { return m_streamVersion; }
    const std::string& TemplateDesc() const { return m_templateDesc; }
    void SetTemplateDesc(std::string value) { m_templateDesc = std::move(value); }
    const std::string& TemplateName() const { return m_templateName; }
    void SetTemplateName(std::string value) { m_templateName = std::move(value); }
    std::int64_t TemplateID() const { return m_templateID; }
    void SetTemplateID(std::int64_t value) { m_templateID = value; }
    std::int32_t Revision() const { return m_revision; }
    void SetRevision(std::int32_t value) { m_revision = value; }
    bool Modified() const { return m_modified; }
    void SetModified(bool value) { m_modified = value; }
    const std::string& FileName() const { return m_fileName; }
    // 0 liberal, 1 restrictive. A stream may carry any byte; everything but
    // 1 is read as liberal, and only 0 or 1 is ever written.
    std::uint8_t TemplateType() const { return m_templateType; }
    void SetTemplateType(std::uint8_t value) { m_templateType = value; }
    bool IsRestrictive() const { return m_templateType == RestrictiveTemplate; }

    // Site patterns in the order entered, duplicates kept.
    std::vector<std::string>& URLs() { return m_urls; }
    const std::vector<std::string>& URLs() const { return m_urls; }
    // Case-insensitive look-up (ASCII letters); -1 when absent.
    int IndexOfURL(std::string_view url) const;

    // The window of a day, 0 = Sunday ... 6 = Saturday; null outside that.
    TTimeWindow* Days(int index);
    const TTimeWindow* Days(int index) const;

    // The length of Sunday's window, which all windows share.
    int SegmentMinutes() const { return m_days[0].SegmentMinutes(); }
    // Ignored when equal to the current length or not a multiple of 5;
    // otherwise applied to each window (which ignores lengths below 5).
    void SetSegmentMinutes(int minutes);

    // Copies identity, type and Modified, then the length, the sites and the
    // seven windows. StreamVersion and FileName stay.
    void Assign(const TTimeTemplate& source);

    // Appends the stream, always in version 2. False only when writing failed.
    bool SaveToStream(ByteWriter& stream) const;

    // Reads a stream from the reader's position to its end. First the sites
    // are cleared and every segment blocked (lengths, name, description,
    // revision and type stay until a section replaces them). False on a bad
    // signature, a version above 2 or an unknown section tag, keeping what
    // was read before. A stream that ends inside a section throws
    // StreamReadError, as do negative or impossible counts.
    bool LoadFromStream(ByteReader& stream);

    // False when the file is missing, unreadable, larger than MaxFileSize or
    // not a valid stream (read errors included); FileName is set once the file
    // exists.
    bool LoadFromFile(const std::string& name);
    // Writes the stream atomically (temporary file and rename), creating
    // missing folders.
    bool SaveToFile(const std::string& name);

    // Why the last LoadFromStream, LoadFromFile or SaveToFile returned false.
    const std::string& LastError() const { return m_lastError; }

private:
    std::int32_t m_streamVersion = -1;
    std::string m_templateDesc;
    std::string m_templateName;
    std::int64_t m_templateID = -1;
    std::int32_t m_revision = 0;
    bool m_modified = false;
    std::string m_fileName;
    std::vector<std::string> m_urls;
    std::array<TTimeWindow, DayCount> m_days;
    std::uint8_t m_templateType = LiberalTemplate;
    std::string m_lastError;
};

} // namespace horalis
