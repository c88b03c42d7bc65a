#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// A plain-text log kept below a size limit, shared by the server's and the
// client's debug logs. The file stays open for appending: a line costs one
// write. The size is counted from what was written; about once a second the
// file at the name is looked at again, so a log that was moved, deleted or
// cut back by someone else is followed within a second (lines written
// meanwhile go to the old file).
//
// When the file has reached the limit (size >= limit; 0 = no limit) the next
// write empties it first and writes "*** File Truncated ***" and
// "Filesize: <size found> > MaxFileSize <limit>". A header block, whose
// lines the owner supplies because the programs' headers differ, follows
// the truncation lines, starts a new file, and is written on request.
//
// The lock serialises the writers of one process. Two processes (the agent
// and the Protector) may append to the same file: each write is one append
// of whole lines, so lines never tear. They do not coordinate the
// cut-back: a line the other process appends just before it can be lost,
// and both may cut back at once and leave two truncation blocks; the file
// stays whole lines either way. The cut-back empties the file in place,
// keeping its owner and permissions, so a process that may write the file
// but not its folder can still cut it back.
class CappedTextLog {
public:
    using HeaderLines = std::function<std::vector<std::string>()>;
    using FileOpened = std::function<void(const std::string& fileName)>;
    // Opens the file for appending; null when it cannot. Where other
    // processes append too, the platform's opener keeps each write whole
    // (platform::FileSystem().OpenForAppending); unset, the C library's
    // append mode is used.
    using OpenFile = std::function<std::FILE*(const std::string& fileName)>;

    enum class FolderResult { Existed, Created, Failed };

    // `header` is called under the log's lock, each time a header is due, so
    // it may stamp the time but must not write to this log. `opened` is
    // called under the lock each time the file is opened (the first line, a
    // new name, a file that was moved away): the place to set its rights.
    explicit CappedTextLog(HeaderLines header = {}, std::string lineBreak = "\r\n",
                           FileOpened opened = {}, OpenFile open = {});
    ~CappedTextLog();
    CappedTextLog(const CappedTextLog&) = delete;
    CappedTextLog& operator=(const CappedTextLog&) = delete;

    // Switches the log; off drops every line. The file name and the limit
    // may change at run time.
    void Configure(bool on, std::string fileName, std::int64_t maxSize);
    bool IsOn() const;
    std::string FileName() const;
    std::int64_t MaxSize() const;

    // Writes `line` (an empty one for ""), after the header block when
    // `sessionHeader` is set, the file is new, or it has just been cut back.
    // Line breaks inside `line` become spaces so a message cannot forge log
    // lines. false when the log is off or the file could not be written;
    // the line is then lost, as a log line may be.
    bool Write(std::string_view line, bool sessionHeader = false) {
        return WriteLines(std::span<const std::string_view>(&line, 1), sessionHeader);
    }
    // Several lines in one append: another writer's lines land before or
    // after them, never between.
    bool WriteLines(std::span<const std::string_view> lines, bool sessionHeader = false);

    // Makes sure the folder of `fileName` exists, with its parents. The
    // owner switches the log off on Failed and opens the folder up on Created.
    static FolderResult EnsureFolder(const std::string& fileName);

private:
    // Opens the file when it is not open, or when the file at the name is no
    // longer the one written (looked at once a second). False when it cannot
    // be opened. `created`: the file did not exist.
    bool EnsureOpen(bool& created);
    void Close();

    const HeaderLines m_header;
    const std::string m_lineBreak;
    const FileOpened m_opened;
    const OpenFile m_open;
    // Read without the lock, so a log that is off costs a caller nothing.
    std::atomic<bool> m_on{false};
    mutable std::mutex m_mutex; // guards everything below and the file's writes
    std::string m_fileName;
    std::int64_t m_maxSize = 0;
    std::FILE* m_file = nullptr;
    std::int64_t m_size = 0; // of the open file, as far as we know
    std::chrono::steady_clock::time_point m_nextLook;
};

} // namespace horalis
