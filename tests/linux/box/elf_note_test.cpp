// Finding the build ID among a segment's notes, which come from a file nobody vouched for yet.
#include <gtest/gtest.h>

#include <elf.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/box/elf_note.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One note as a linker lays it out: header, name, description, each padded to ALIGNMENT.
Bytes Note(uint32_t type, const std::string& name, const Bytes& description, size_t alignment,
           uint32_t claimedDescriptionSize = UINT32_MAX) {
    // namesz counts the name's NUL. descsz is the real description size unless a case claims
    // another, and UINT32_MAX means that nothing is claimed.
    Elf64_Nhdr header = {static_cast<uint32_t>(name.size() + 1),
                         claimedDescriptionSize != UINT32_MAX
                             ? claimedDescriptionSize
                             : static_cast<uint32_t>(description.size()),
                         type};
    // Rounds up to a multiple of alignment: with 4, a 3-byte description takes 4 bytes, and "GNU"
    // with its NUL also takes 4.
    auto padded = [alignment](size_t size) {
        return (size + alignment - 1) / alignment * alignment;
    };
    size_t nameAt = sizeof header, descriptionAt = nameAt + padded(name.size() + 1);
    // The vector is zero-filled, so every padding byte is zero.
    Bytes note(descriptionAt + padded(description.size()));
    memcpy(note.data(), &header, sizeof header);
    memcpy(note.data() + nameAt, name.c_str(), name.size() + 1);
    // data() of an empty vector may be null, and memcpy from null is undefined even for zero
    // bytes.
    if (!description.empty())
        memcpy(note.data() + descriptionAt, description.data(), description.size());
    return note;
}

Bytes Joined(const std::vector<Bytes>& notes) {
    Bytes joined;
    for (const Bytes& note : notes)
        for (unsigned char byte : note) joined.push_back(byte);
    return joined;
}

// FindBuildId is expected to give these bytes as lowercase hex, two digits each and in order,
// which is ID_HEX; the odd-length case checks the same on three bytes.
const Bytes ID = {0x03, 0xdc, 0xeb, 0xd4, 0x73, 0x98, 0x30, 0x73, 0x41, 0x84,
                  0x4a, 0x92, 0xfb, 0xd8, 0x0d, 0xde, 0x9b, 0x5c, 0xb0, 0xf2};
const char ID_HEX[] = "03dcebd47398307341844a92fbd80dde9b5cb0f2";
constexpr uint32_t NT_GNU_PROPERTY = 5;  // NT_GNU_PROPERTY_TYPE_0, in 8-aligned segments

TEST(ElfNote, FindBuildId) {
    struct Case {
        const char* what;
        Bytes notes;
        size_t alignment;
        std::string id;
    };
    Bytes odd = {0xab, 0xcd, 0xef};
    Bytes truncated = Note(NT_GNU_BUILD_ID, "GNU", ID, 4);
    // Dropping the last byte leaves the header claiming one description byte more than is there.
    truncated.resize(truncated.size() - 1);
    // The last four cases give sizes the data cannot hold: a description one byte short, a claimed
    // description size far past the end, eleven bytes of a twelve-byte header, and no bytes at
    // all.
    const Case cases[] = {
        {"the build ID alone", Note(NT_GNU_BUILD_ID, "GNU", ID, 4), 4, ID_HEX},
        {"after the ABI tag", Joined({Note(NT_GNU_ABI_TAG, "GNU", Bytes(16), 4),
                                      Note(NT_GNU_BUILD_ID, "GNU", ID, 4)}), 4, ID_HEX},
        {"after a property note, 8-aligned",
         Joined({Note(NT_GNU_PROPERTY, "GNU", Bytes(12), 8), Note(NT_GNU_BUILD_ID, "GNU", ID, 8)}),
         8, ID_HEX},
        {"an odd length, padded", Note(NT_GNU_BUILD_ID, "GNU", odd, 4), 4, "abcdef"},
        {"another owner's note of the same type", Note(NT_GNU_BUILD_ID, "GNV", ID, 4), 4, ""},
        {"the ABI tag only", Note(NT_GNU_ABI_TAG, "GNU", Bytes(16), 4), 4, ""},
        {"the description cut short", truncated, 4, ""},
        {"a description size past the end", Note(NT_GNU_BUILD_ID, "GNU", ID, 4, 0xfffffff0u), 4,
         ""},
        {"a header cut short", Bytes(sizeof(Elf64_Nhdr) - 1), 4, ""},
        {"nothing", Bytes(), 4, ""},
    };
    for (const Case& c : cases) {
        // An empty string is the expected answer for every case without a usable build ID.
        EXPECT_EQ(FindBuildId(c.notes.data(), c.notes.size(), c.alignment), c.id) << c.what;
    }
}

// A made-up shared object: its header, one PT_NOTE program header with SEGMENT_ALIGNMENT, and
// NOTES after them; CHANGE may then spoil the header.
Bytes ElfFile(const Bytes& notes, uint64_t segmentAlignment,
              void (*change)(Elf64_Ehdr*, Elf64_Phdr*) = nullptr) {
    // A 64-bit, little-endian, x86-64 shared object; its one program header follows at offset 64,
    // and the notes follow at 64 + 56 = 120.
    Elf64_Ehdr elf = {};
    memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = ELFCLASS64;
    elf.e_ident[EI_DATA] = ELFDATA2LSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_type = ET_DYN;
    elf.e_machine = EM_X86_64;
    elf.e_phoff = sizeof elf;
    elf.e_phentsize = sizeof(Elf64_Phdr);
    elf.e_phnum = 1;
    Elf64_Phdr segment = {};
    size_t notesAt = sizeof elf + sizeof segment;
    segment.p_type = PT_NOTE;
    segment.p_offset = notesAt;
    segment.p_filesz = notes.size();
    segment.p_align = segmentAlignment;
    // change runs after every field is set and before the bytes are copied, so a case spoils one
    // field of an otherwise valid file.
    if (change != nullptr) change(&elf, &segment);
    Bytes file(notesAt + notes.size());
    memcpy(file.data(), &elf, sizeof elf);
    memcpy(file.data() + sizeof elf, &segment, sizeof segment);
    if (!notes.empty()) memcpy(file.data() + notesAt, notes.data(), notes.size());
    return file;
}

// ReadBuildId on FILE, written to a file in memory.
std::string BuildIdOf(const Bytes& file, std::string* why) {
    // memfd_create gives an anonymous file in memory, so nothing is left on disk, and MFD_CLOEXEC
    // keeps the descriptor out of any program that is executed.
    int descriptor = memfd_create("elf-note-test", MFD_CLOEXEC);
    // A short write would hand ReadBuildId a file other than the case's, so the test fails
    // instead.
    if (descriptor < 0 || write(descriptor, file.data(), file.size()) !=
                              static_cast<ssize_t>(file.size())) {
        ADD_FAILURE() << "cannot write a file in memory";
        return "";
    }
    std::string id = ReadBuildId(descriptor, why);
    close(descriptor);
    return id;
}

TEST(ElfNote, ReadBuildId) {
    struct Case {
        const char* what;
        Bytes file;
        std::string id;
    };
    // Both notes are 8-aligned to match the segment alignment of 8 that ElfFile is given.
    Bytes properties = Note(NT_GNU_PROPERTY, "GNU", Bytes(12), 8);
    Bytes withId = Joined({properties, Note(NT_GNU_BUILD_ID, "GNU", ID, 8)});
    const Case cases[] = {
        {"the build ID after a property note, 8-aligned", ElfFile(withId, 8), ID_HEX},
        {"no build ID", ElfFile(properties, 8), ""},
        {"not ELF", Bytes(64, 'x'), ""},
        {"32-bit", ElfFile(withId, 8, [](Elf64_Ehdr* e, Elf64_Phdr*) {
             e->e_ident[EI_CLASS] = ELFCLASS32;
         }), ""},
        {"too many program headers", ElfFile(withId, 8, [](Elf64_Ehdr* e, Elf64_Phdr*) {
             // The header declares 65 program headers while the file holds one; the case expects
             // no ID.
             e->e_phnum = 65;
         }), ""},
        {"notes past the end of the file", ElfFile(withId, 8, [](Elf64_Ehdr*, Elf64_Phdr* p) {
             // The properties note takes 36 bytes and the ID note 44, so the file ends at 120 + 80
             // = 200 bytes, far short of offset 1,048,576.
             p->p_offset = 1u << 20;
         }), ""},
        {"notes too large to read", ElfFile(withId, 8, [](Elf64_Ehdr*, Elf64_Phdr* p) {
             // A segment of 1 << 30 bytes is one that ReadBuildId is expected to refuse rather
             // than read.
             p->p_filesz = 1u << 30;
         }), ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(BuildIdOf(c.file, &why), c.id) << c.what;
        // why must be filled exactly when no ID comes back, and left empty when one does.
        EXPECT_EQ(why.empty(), !c.id.empty()) << c.what << ": " << why;
    }
}

}  // namespace
