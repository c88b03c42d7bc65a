/*
 * Loads a template file for the commands. It reads the whole file under the template's size limit,
 * then parses the content as a template stream. A failed read gives "cannot load". An empty file,
 * a stream that LoadFromStream rejects, and a stream that runs short all give "not a template
 * file" with a detail.
 */
#include "tools/TemplateFile.h"

#include "core/ByteStream.h"
#include "core/FileUtils.h"
#include "tools/CommandLine.h"

namespace horalis::tools {

TTimeTemplate LoadTemplateFile(const std::string& fileName) {
    std::string content;
    std::string error;
    if (!ReadWholeFile(fileName, content, TTimeTemplate::MaxFileSize, &error))
        throw CommandFailure("cannot load " + fileName + ": " + error);
    TTimeTemplate loaded;
    std::string detail;
    if (content.empty()) {
        detail = "the file is empty";
    } else {
        try {
            // StreamReadError thrown by the reader, for example on truncated content, ends up in
            // the same detail as a LoadFromStream failure.
            ByteReader reader(content);
            if (!loaded.LoadFromStream(reader))
                detail = loaded.LastError();
        } catch (const StreamReadError& streamError) {
            detail = streamError.what();
        }
    }
    if (!detail.empty())
        throw CommandFailure(fileName + ": not a template file (" + detail + ")");
    return loaded;
}

} // namespace horalis::tools
