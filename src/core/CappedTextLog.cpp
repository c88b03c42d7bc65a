#include "core/CappedTextLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace horalis {
namespace fs = std::filesystem;
namespace {

std::string OneLine(std::string_view text) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

} // namespace

CappedTextLog::CappedTextLog(HeaderLines header, std::string lineBreak)
    : m_header(std::move(header)), m_lineBreak(std::move(lineBreak)) {}

void CappedTextLog::Configure(bool on, std::string fileName, std::int64_t maxSize) {
    std::lock_guard lock(m_mutex);
    m_on = on;
    m_fileName = std::move(fileName);
    m_maxSize = maxSize;
}

bool CappedTextLog::IsOn() const {
    std::lock_guard lock(m_mutex);
    return m_on;
}

std::string CappedTextLog::FileName() const {
    std::lock_guard lock(m_mutex);
    return m_fileName;
}

std::int64_t CappedTextLog::MaxSize() const {
    std::lock_guard lock(m_mutex);
    return m_maxSize;
}

bool CappedTextLog::Write(std::string_view line, bool sessionHeader) {
    std::lock_guard lock(m_mutex);
    if (!m_on || m_fileName.empty())
        return false;
    try {
        std::error_code ec;
        const bool exists = fs::exists(fs::status(m_fileName, ec));
        std::int64_t size = 0;
        if (exists) {
            const auto found = fs::file_size(m_fileName, ec);
            if (!ec)
                size = static_cast<std::int64_t>(found);
        }
        const bool cutBack = m_maxSize > 0 && size >= m_maxSize;

        // One append of the whole block: lines of another process land
        // before or after it, never inside a line.
        std::string text;
        if (cutBack) {
            text += "*** File Truncated ***" + m_lineBreak;
            text += "Filesize: " + std::to_string(size) + " > MaxFileSize " +
                    std::to_string(m_maxSize) + m_lineBreak;
        }
        if ((cutBack || !exists || sessionHeader) && m_header) {
            for (const auto& headerLine : m_header())
                text += OneLine(headerLine) + m_lineBreak;
        }
        text += OneLine(line) + m_lineBreak;

        if (cutBack) {
            fs::resize_file(m_fileName, 0, ec);
            if (ec)
                return false;
        }
        std::ofstream out(m_fileName, std::ios::binary | std::ios::app);
        if (!out)
            return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        return !out.fail();
    } catch (...) {
        // A log line is never worth a failure of its caller.
        return false;
    }
}

CappedTextLog::FolderResult CappedTextLog::EnsureFolder(const std::string& fileName) {
    const fs::path folder = fs::path(fileName).parent_path();
    if (folder.empty())
        return FolderResult::Existed;
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return FolderResult::Existed;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        return FolderResult::Failed;
    return FolderResult::Created;
}

} // namespace horalis
