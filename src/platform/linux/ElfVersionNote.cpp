#include "platform/linux/ElfVersionNote.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace horalis::platform {
namespace {

constexpr char NoteOwner[] = "Horalis";
constexpr std::uint32_t NoteType = 1;
// A note section larger than this is not ours; skip it rather than read it.
constexpr std::uint64_t MaxNoteSection = 1 << 20;

bool ReadAt(std::ifstream& file, std::uint64_t offset, void* buffer, std::size_t size) {
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(file.gcount()) == size;
}

std::uint32_t Word(const std::vector<char>& data, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}

// Walks the notes of one section; "" when ours is not among them.
std::string FindVersionNote(const std::vector<char>& notes) {
    std::size_t at = 0;
    auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
    while (at + 12 <= notes.size()) {
        const std::uint32_t nameSize = Word(notes, at);
        const std::uint32_t descSize = Word(notes, at + 4);
        const std::uint32_t type = Word(notes, at + 8);
        const std::size_t nameAt = at + 12;
        if (nameSize > notes.size() || descSize > notes.size())
            return "";
        const std::size_t descAt = nameAt + align4(nameSize);
        const std::size_t next = descAt + align4(descSize);
        if (next > notes.size())
            return "";
        if (type == NoteType && nameSize == sizeof NoteOwner && descSize == 16 &&
            std::memcmp(notes.data() + nameAt, NoteOwner, sizeof NoteOwner) == 0) {
            return std::to_string(Word(notes, descAt)) + '.' +
                   std::to_string(Word(notes, descAt + 4)) + '.' +
                   std::to_string(Word(notes, descAt + 8)) + '.' +
                   std::to_string(Word(notes, descAt + 12));
        }
        at = next;
    }
    return "";
}

} // namespace

std::string ReadElfVersionNote(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return "";
    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return "";
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!ReadAt(file, header.e_shoff + std::uint64_t(i) * sizeof section, &section,
                    sizeof section))
            return "";
        if (section.sh_type != SHT_NOTE || section.sh_size > MaxNoteSection)
            continue;
        std::vector<char> notes(section.sh_size);
        if (!ReadAt(file, section.sh_offset, notes.data(), notes.size()))
            continue;
        if (auto version = FindVersionNote(notes); !version.empty())
            return version;
    }
    return "";
}

} // namespace horalis::platform
