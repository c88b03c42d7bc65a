#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// A plain-text log kept below a size limit, shared by the server's and the
// client's debug logs. Every line opens the file for appending, writes and
// closes it, so a log can be read, moved or deleted at any time.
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

    enum class FolderResult { Existed, Created, Failed };

    // `header` is called under the log's lock, each time a header is due, so
    // it may stamp the time but must not write to this log.
    explicit CappedTextLog(HeaderLines header = {}, std::string lineBreak = "\r\n");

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
    bool Write(std::string_view line, bool sessionHeader = false);

    // Makes sure the folder of `fileName` exists, with its parents. The
    // owner switches the log off on Failed and opens the folder up on Created.
    static FolderResult EnsureFolder(const std::string& fileName);

private:
    const HeaderLines m_header;
    const std::string m_lineBreak;
    mutable std::mutex m_mutex; // guards everything below and the file's writes
    bool m_on = false;
    std::string m_fileName;
    std::int64_t m_maxSize = 0;
};

} // namespace horalis
