#pragma once

#include <filesystem>
#include <string>

namespace horalis::test {

// A new, empty folder under the system's temporary folder, unique to the
// test that made it; removed with all its content at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "horalis-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The whole content of a file; "" when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);
// Replaces the file's content with `text` (bytes as they are).
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

} // namespace horalis::test
