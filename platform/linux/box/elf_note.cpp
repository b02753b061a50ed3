/*
 * Reads a shared object's GNU build ID using only pread. ReadBuildId checks that the ELF header is
 * 64-bit little-endian x86-64, reads at most 64 program headers, then reads each PT_NOTE segment
 * of at most 4096 bytes and hands it to FindBuildId. FindBuildId walks the notes one header at a
 * time, checking every size against the bytes left before using it. It returns the first GNU
 * build-ID note as lowercase hex. Empty means none was found, and ReadBuildId then sets WHY.
 */
#include "platform/linux/box/elf_note.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// Bounds on what a module's headers may make the program read: a shared object has about ten
// program headers and a few hundred bytes of notes.
constexpr size_t MOST_PROGRAM_HEADERS = 64;
constexpr size_t MOST_NOTE_BYTES = 4096;
constexpr const char GNU_NOTE_NAME[] = "GNU";  // with its terminating zero, as the note has it

// Rounds up to a multiple of alignment: 5 with alignment 4 gives (5+3)/4*4 = 8.
size_t PaddedTo(size_t size, size_t alignment) {
    return (size + alignment - 1) / alignment * alignment;
}

std::string Hex(const unsigned char* bytes, size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        // High nibble first, so byte 0x3c gives "3c".
        hex += DIGITS[bytes[i] >> 4];
        hex += DIGITS[bytes[i] & 0xf];
    }
    return hex;
}

// Reads exactly SIZE bytes at OFFSET; false on an error or a file that ends sooner.
bool ReadAt(int descriptor, void* buffer, size_t size, off_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = pread(descriptor, bytes, size, offset);
        // An interrupted read is retried; 0 means the file ended before SIZE bytes, which fails.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

}  // namespace

std::string FindBuildId(const unsigned char* notes, size_t size, size_t alignment) {
    size_t offset = 0;
    // Offset is only ever set to a value no greater than size, so this subtraction cannot wrap.
    while (size - offset >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        memcpy(&header, notes + offset, sizeof header);
        offset += sizeof header;
        size_t name = offset;
        // Compared against the bytes left rather than adding to name, so a huge n_namesz cannot
        // overflow.
        if (header.n_namesz > size - name) break;
        size_t description = name + PaddedTo(header.n_namesz, alignment);
        if (description > size || header.n_descsz > size - description) break;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == sizeof GNU_NOTE_NAME &&
            memcmp(notes + name, GNU_NOTE_NAME, sizeof GNU_NOTE_NAME) == 0) {
            return header.n_descsz > 0 ? Hex(notes + description, header.n_descsz) : "";
        }
        size_t next = description + PaddedTo(header.n_descsz, alignment);
        if (next > size) break;
        offset = next;
    }
    return "";
}

std::string ReadBuildId(int descriptor, std::string* why) {
    Elf64_Ehdr elf;
    if (!ReadAt(descriptor, &elf, sizeof elf, 0) || memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0) {
        *why = "not an ELF object";
        return "";
    }
    if (elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_ident[EI_DATA] != ELFDATA2LSB ||
        elf.e_machine != EM_X86_64 || elf.e_phentsize != sizeof(Elf64_Phdr) ||
        elf.e_phnum > MOST_PROGRAM_HEADERS) {
        *why = "not an x86-64 ELF object of this kind";
        return "";
    }
    std::vector<Elf64_Phdr> segments(elf.e_phnum);
    if (!ReadAt(descriptor, segments.data(), segments.size() * sizeof(Elf64_Phdr),
                static_cast<off_t>(elf.e_phoff))) {
        *why = "its program headers cannot be read";
        return "";
    }
    std::vector<unsigned char> notes;
    for (const Elf64_Phdr& segment : segments) {
        // An oversized segment is skipped whole rather than read in part.
        if (segment.p_type != PT_NOTE || segment.p_filesz > MOST_NOTE_BYTES) continue;
        notes.resize(segment.p_filesz);
        if (!ReadAt(descriptor, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset)))
            continue;
        // Only a p_align of exactly 8 gives 8-byte padding; any other value is read as 4.
        std::string id = FindBuildId(notes.data(), notes.size(), segment.p_align == 8 ? 8 : 4);
        if (!id.empty()) return id;
    }
    *why = "it has no build ID";
    return "";
}
