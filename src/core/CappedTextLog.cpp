/*
 * Implements the size-capped text log. Every public write takes the mutex, while EnsureOpen keeps
 * one unbuffered FILE open and re-checks the file at the name at most once a second. WriteLines
 * assembles the whole block (truncation notice, header, lines) in one string and writes it with a
 * single fwrite. m_size starts from the file's size at opening and grows by each block written.
 * When it stops matching the size found on disk, the file is reopened and recounted.
 */
#include "core/CappedTextLog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// CR and LF each become one space, so the length is unchanged.
std::string OneLine(std::string_view text) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

} // namespace

CappedTextLog::CappedTextLog(HeaderLines header, std::string lineBreak, FileOpened opened,
                             OpenFile open)
    : m_header(std::move(header)), m_lineBreak(std::move(lineBreak)), m_opened(std::move(opened)),
      m_open(std::move(open)) {}

CappedTextLog::~CappedTextLog() {
    Close();
}

// A new name, or switching off, closes the file so the next write opens the right one. A changed
// limit alone keeps the file open and applies from the next write.
void CappedTextLog::Configure(bool on, std::string fileName, std::int64_t maxSize) {
    std::lock_guard lock(m_mutex);
    if (fileName != m_fileName || !on)
        Close();
    m_on = on;
    m_fileName = std::move(fileName);
    m_maxSize = maxSize;
}

// Reads the atomic without the lock.
bool CappedTextLog::IsOn() const {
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

// Called with the lock held, except from the destructor.
void CappedTextLog::Close() {
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

bool CappedTextLog::EnsureOpen(bool& created) {
    created = false;
    const auto now = std::chrono::steady_clock::now();
    // Within a second of the last look, an open file is trusted without touching the disk.
    if (m_file != nullptr && now < m_nextLook)
        return true;
    m_nextLook = now + std::chrono::seconds(1);
    std::error_code ec;
    const auto found = fs::file_size(m_fileName, ec);
    // Still the file we write, as far as a look at its name can tell.
    if (m_file != nullptr && !ec && static_cast<std::int64_t>(found) == m_size)
        return true;
    Close();
    // Created only when the size lookup failed and nothing, not even a dangling link, exists at
    // the name.
    created = ec && !fs::exists(fs::symlink_status(m_fileName, ec));
    m_file = m_open ? m_open(m_fileName) : std::fopen(m_fileName.c_str(), "ab");
    if (m_file == nullptr)
        return false;
    // Unbuffered: each block of lines goes out in one write, whole.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    // Counting starts from what the file already holds, or 0 when its size cannot be read.
    m_size = static_cast<std::int64_t>(fs::file_size(m_fileName, ec));
    if (ec)
        m_size = 0;
    if (m_opened)
        m_opened(m_fileName);
    return true;
}

bool CappedTextLog::WriteLines(std::span<const std::string_view> lines, bool sessionHeader) {
    std::lock_guard lock(m_mutex);
    if (!m_on || m_fileName.empty())
        return false;
    try {
        bool created = false;
        if (!EnsureOpen(created))
            return false;
        // For example, a limit of 1000 with 1000 bytes counted cuts back; a limit of 0 never does.
        const bool cutBack = m_maxSize > 0 && m_size >= m_maxSize;

        // One append of the whole block: lines of another process land
        // before or after it, never inside a line.
        std::string text;
        if (cutBack) {
            text += "*** File Truncated ***" + m_lineBreak;
            text += "Filesize: " + std::to_string(m_size) + " > MaxFileSize " +
                    std::to_string(m_maxSize) + m_lineBreak;
        }
        // The header is written only when an owner supplied one.
        if ((cutBack || created || m_size == 0 || sessionHeader) && m_header) {
            for (const auto& headerLine : m_header())
                text += OneLine(headerLine) + m_lineBreak;
        }
        for (const std::string_view line : lines)
            text += OneLine(line) + m_lineBreak;

        if (cutBack) {
            // In place: the file keeps its owner and rights.
            std::error_code ec;
            // The text is built before emptying, so a header callback that throws leaves the file
            // as it was.
            fs::resize_file(m_fileName, 0, ec);
            if (ec)
                return false;
            m_size = 0;
        }
        // After a short write the counted size is unknown; closing makes the next write reopen and
        // recount.
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) {
            Close();
            return false;
        }
        m_size += static_cast<std::int64_t>(text.size());
        return true;
    } catch (...) {
        // A log line is never worth a failure of its caller.
        return false;
    }
}

// A bare file name has no folder and counts as Existed. Created is returned only after the folder
// is made and checked to be a directory.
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
