// Finding the build ID among a segment's notes, which come from a file nobody vouched for yet.
#include <gtest/gtest.h>

#include <elf.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/linux/elf_note.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One note as a linker lays it out: header, name, description, each padded to ALIGNMENT.
Bytes Note(uint32_t type, const std::string& name, const Bytes& description, size_t alignment,
           uint32_t claimedDescriptionSize = UINT32_MAX) {
    // namesz counts the name's terminating NUL; descsz is the description's real size unless a
    // claimed size is given, so a case can make the header promise more than follows. UINT32_MAX
    // stands for no claim, so that value itself cannot be claimed.
    Elf64_Nhdr header = {static_cast<uint32_t>(name.size() + 1),
                         claimedDescriptionSize != UINT32_MAX
                             ? claimedDescriptionSize
                             : static_cast<uint32_t>(description.size()),
                         type};
    // Rounds up to a multiple of the alignment: with 4, "GNU" and its NUL stay 4 bytes, so the
    // description starts at 12 + 4 = 16 and a 20-byte one ends the note at 36, while a 3-byte
    // description rounds to 4 and ends it at 20.
    auto padded = [alignment](size_t size) { return (size + alignment - 1) / alignment * alignment; };
    size_t nameAt = sizeof header, descriptionAt = nameAt + padded(name.size() + 1);
    // Zero-filled, so every padding byte is 0.
    Bytes note(descriptionAt + padded(description.size()));
    memcpy(note.data(), &header, sizeof header);
    memcpy(note.data() + nameAt, name.c_str(), name.size() + 1);
    // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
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
    // The expected "abcdef" shows that only descsz bytes are turned into hex, not the padding byte
    // after them.
    Bytes odd = {0xab, 0xcd, 0xef};
    Bytes truncated = Note(NT_GNU_BUILD_ID, "GNU", ID, 4);
    // One byte short: the header still claims 20 description bytes, but only 19 follow the name.
    truncated.resize(truncated.size() - 1);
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
    // `what` names the failing case, since all of them share one test.
    for (const Case& c : cases) {
        EXPECT_EQ(FindBuildId(c.notes.data(), c.notes.size(), c.alignment), c.id) << c.what;
    }
}

}  // namespace
