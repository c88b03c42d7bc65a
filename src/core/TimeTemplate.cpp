/*
 * Holds a time template: its name, description, revision, type, a list of site URLs and one time
 * window per day. It saves and loads these in a binary format. The stream starts with five 32-bit
 * words: two signatures, the version, then both signatures again. Tagged sections follow. Saving
 * always writes the info, site-list and grid sections in that order, while loading accepts the
 * sections in any order until the stream ends. The file methods wrap the stream methods, and they
 * record the file name and any failure text in m_lastError.
 */
#include "core/TimeTemplate.h"

#include "core/FileUtils.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace horalis {
namespace {

// Only A-Z are folded, so URL lookup ignores case for ASCII letters only.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

} // namespace

int TTimeTemplate::IndexOfURL(std::string_view url) const {
    for (std::size_t i = 0; i < m_urls.size(); ++i)
        if (EqualIgnoringCase(m_urls[i], url))
            return static_cast<int>(i);
    return -1;
}

TTimeWindow* TTimeTemplate::Days(int index) {
    // Out-of-range indices give null rather than failing, and callers treat null as "no window".
    return index >= 0 && index < DayCount ? &m_days[static_cast<std::size_t>(index)] : nullptr;
}

const TTimeWindow* TTimeTemplate::Days(int index) const {
    return index >= 0 && index < DayCount ? &m_days[static_cast<std::size_t>(index)] : nullptr;
}

void TTimeTemplate::SetSegmentMinutes(int minutes) {
    // A size that is unchanged or not a multiple of 5 is ignored: 15 is applied, 7 is not.
    if (minutes == SegmentMinutes() || minutes % 5 != 0)
        return;
    for (auto& day : m_days)
        day.SetSegmentMinutes(minutes);
}

void TTimeTemplate::Assign(const TTimeTemplate& source) {
    if (&source == this)
        return;
    // The file name, last error and stream version are not copied, so each object keeps its own.
    m_templateID = source.m_templateID;
    m_revision = source.m_revision;
    m_templateName = source.m_templateName;
    m_templateDesc = source.m_templateDesc;
    m_templateType = source.m_templateType;
    m_modified = source.m_modified;
    SetSegmentMinutes(source.SegmentMinutes());
    m_urls = source.m_urls;
    for (int i = 0; i < DayCount; ++i)
        m_days[static_cast<std::size_t>(i)].Assign(source.Days(i));
}

bool TTimeTemplate::SaveToStream(ByteWriter& stream) const {
    try {
        stream.WriteInt32(Signature1);
        stream.WriteInt32(Signature2);
        stream.WriteInt32(WrittenVersion);
        stream.WriteInt32(Signature1);
        stream.WriteInt32(Signature2);

        stream.WriteByte(InfoTag);
        stream.WriteInt32(m_revision);
        stream.WriteString(m_templateName);
        stream.WriteString(m_templateDesc);

        stream.WriteByte(SiteListTag);
        // Any type other than restrictive is written as liberal.
        stream.WriteByte(IsRestrictive() ? RestrictiveTemplate : LiberalTemplate);
        stream.WriteInt32(static_cast<std::int32_t>(m_urls.size()));
        for (const auto& url : m_urls)
            stream.WriteString(url);

        stream.WriteByte(GridTag);
        stream.WriteInt32(SegmentMinutes());
        for (const auto& day : m_days)
            if (!day.SaveToStream(stream))
                return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TTimeTemplate::LoadFromStream(ByteReader& stream) {
    // Only the URLs and the days are reset here. Read failures propagate as exceptions, and
    // LoadFromFile turns StreamReadError into m_lastError.
    m_urls.clear();
    for (auto& day : m_days)
        day.ClearAll();

    std::int32_t header[5];
    for (auto& word : header)
        word = stream.ReadInt32();
    if (header[0] != Signature1 || header[1] != Signature2 || header[3] != Signature1 ||
        header[4] != Signature2) {
        m_lastError = "bad signature";
        return false;
    }
    m_streamVersion = header[2];
    // Older versions are accepted. Version 1 has no type byte, so its templates load as liberal.
    if (m_streamVersion > WrittenVersion) {
        m_lastError = "unsupported template stream version " + std::to_string(m_streamVersion);
        return false;
    }

    while (!stream.AtEnd()) {
        const auto tagOffset = stream.Position();
        const std::uint8_t tag = stream.ReadByte();
        switch (tag) {
        case SiteListTag: {
            m_templateType = m_streamVersion > 1 ? stream.ReadByte() : LiberalTemplate;
            // Each entry needs at least its 4-byte length.
            const std::int32_t count = stream.ReadCount(4);
            for (std::int32_t i = 0; i < count; ++i)
                m_urls.push_back(stream.ReadString());
            break;
        }
        case GridTag:
            SetSegmentMinutes(stream.ReadInt32());
            // A day whose block is bad stays blocked; the next block follows
            // its 20 header bytes.
            for (auto& day : m_days)
                day.LoadFromStream(stream);
            break;
        case InfoTag:
            m_revision = stream.ReadInt32();
            m_templateName = stream.ReadString();
            m_templateDesc = stream.ReadString();
            break;
        default:
            // The first section starts after the 20 header bytes, so a bad first tag 9 reports
            // "unknown section tag 9 at offset 20".
            m_lastError = "unknown section tag " + std::to_string(tag) + " at offset " +
                          std::to_string(tagOffset);
            return false;
        }
    }
    return true;
}

bool TTimeTemplate::LoadFromFile(const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
        m_lastError = name + " does not exist";
        return false;
    }
    // The name is recorded once the path exists, even when loading then fails.
    m_fileName = name;
    if (std::filesystem::is_directory(name, ec)) {
        m_lastError = name + " is a folder";
        return false;
    }
    std::string content;
    // ReadWholeFile is limited to MaxFileSize and fills m_lastError itself when it fails.
    if (!ReadWholeFile(name, content, MaxFileSize, &m_lastError))
        return false;
    try {
        ByteReader reader(content);
        return LoadFromStream(reader);
    } catch (const StreamReadError& error) {
        m_lastError = error.what();
        return false;
    }
}

bool TTimeTemplate::SaveToFile(const std::string& name) {
    const std::filesystem::path path(name);
    if (path.has_parent_path()) {
        std::error_code ec;
        // Missing parent folders are created before the template is encoded.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            m_lastError =
                "cannot create folder " + path.parent_path().string() + ": " + ec.message();
            return false;
        }
    }
    m_fileName = name;
    std::string content;
    ByteWriter writer(content);
    // The whole template is encoded in memory first, so an encoding failure never touches the
    // file.
    if (!SaveToStream(writer)) {
        m_lastError = "cannot encode the template";
        return false;
    }
    return WriteFileAtomically(name, content, &m_lastError);
}

} // namespace horalis
