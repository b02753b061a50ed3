"""Makes a linked PE file's .rsrc section read-only and brings the file's checksum up to date.

GNU ld (binutils 2.40, Debian 12's) marks any section named .rsrc writable, whatever its input
says, and Windows finds the resources only through that section's directory entry, which ld
fills in for a section of that name alone. Windows and the program only ever read them.
Usage: make_resources_read_only.py PROGRAM
"""
import struct
import sys

IMAGE_SCN_MEM_WRITE = 0x80000000
PE_OFFSET_AT = 0x3C                 # in the DOS header: where the "PE\0\0" signature is
SECTION_HEADER_SIZE = 40
SECTION_FLAGS_AT = 36               # in a section header
CHECKSUM_AT = 4 + 20 + 64           # in the optional header: past the signature and file header


def pe_checksum(image):
    """The optional header's CheckSum: 16-bit words summed with end-around carry, plus the length.
    The CheckSum field itself must be zero in `image`."""
    total = 0
    for (word,) in struct.iter_unpack("<H", image + b"\0" * (len(image) % 2)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main(path):
    with open(path, "rb") as file:
        image = bytearray(file.read())
    pe = struct.unpack_from("<I", image, PE_OFFSET_AT)[0]
    section_count, = struct.unpack_from("<H", image, pe + 6)
    optional_header_size, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional_header_size

    found = False
    for index in range(section_count):
        header = table + index * SECTION_HEADER_SIZE
        if image[header:header + 8].rstrip(b"\0") == b".rsrc":
            flags, = struct.unpack_from("<I", image, header + SECTION_FLAGS_AT)
            struct.pack_into("<I", image, header + SECTION_FLAGS_AT, flags & ~IMAGE_SCN_MEM_WRITE)
            found = True
    if not found:
        sys.exit(f"{path}: no .rsrc section")

    struct.pack_into("<I", image, pe + CHECKSUM_AT, 0)
    struct.pack_into("<I", image, pe + CHECKSUM_AT, pe_checksum(image))
    with open(path, "wb") as file:
        file.write(image)


if __name__ == "__main__":
    main(sys.argv[1])
