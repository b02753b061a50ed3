"""The Windows program's resources, read back from the built file: the version information
against the project's name, version and description and LICENSE's copyright line; the manifest,
element by element in the namespaces Windows reads them in (it ignores an element in any other,
without a word); and the icon. Prints the version strings it read.
Usage: resources_test.py PROGRAM VERSION NAME DESCRIPTION LICENSE
"""
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
VS_FF_NONE, VOS_NT_WINDOWS32, VFT_APP = 0, 0x40004, 1
US_ENGLISH, UTF_16 = 0x0409, 1200

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

# The supportedOS ids Microsoft gives each Windows version.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
COMMON_CONTROLS_6 = {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                     "version": "6.0.0.0", "processorArchitecture": "*",
                     "publicKeyToken": "6595b64144ccf1df", "language": "*"}
ICON_SIZES = [16, 32]
ICON_MAX_BITS = 8  # 4 or 8 bits a pixel: the small encodings every Windows version shows


def ns(namespace, *names):
    """An ElementTree path through elements that are all in one namespace."""
    return "/".join(f"{{{namespace}}}{name}" for name in names)


# Where each manifest setting must be, and what it must hold. Windows takes requestedPrivileges
# from asm.v3's trustInfo and windowsSettings from asm.v3's application: asm.v1 is the root's.
MANIFEST_SETTINGS = [
    ("run as the user who starts it",
     ns(ASM_V3, "trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"),
     lambda e: e.get("level") == "asInvoker" and e.get("uiAccess", "false") == "false"),
    ("DPI: system-aware where dpiAwareness is not read (before Windows 10 1607)",
     ns(ASM_V3, "application", "windowsSettings") + "/" + ns(SETTINGS_2005, "dpiAware"),
     lambda e: e.text.strip().lower() == "true"),
    ("DPI: per-monitor v2, else system-aware",
     ns(ASM_V3, "application", "windowsSettings") + "/" + ns(SETTINGS_2016, "dpiAwareness"),
     lambda e: [mode.strip().lower() for mode in e.text.split(",")] == ["permonitorv2", "system"]),
    ("Common Controls 6, for the themed button",
     ns(ASM_V1, "dependency", "dependentAssembly", "assemblyIdentity"),
     lambda e: dict(e.attrib) == COMMON_CONTROLS_6),
]


def resources(pe, type_id):
    """{(id, language): bytes} of one resource type."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != type_id:
            continue
        for name in type_entry.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(name.id, language.id)] = pe.get_data(entry.OffsetToData, entry.Size)
    return found


def check_version(pe, version, name, description, copyright_line, file_name):
    failures = []
    parts = [int(part) for part in version.split(".")] + [0] * (4 - len(version.split(".")))
    fixed = pe.VS_FIXEDFILEINFO[0]
    number = ((parts[0] << 16 | parts[1]), (parts[2] << 16 | parts[3]))
    for what, actual, expected in [
            ("FileVersion number", (fixed.FileVersionMS, fixed.FileVersionLS), number),
            ("ProductVersion number", (fixed.ProductVersionMS, fixed.ProductVersionLS), number),
            ("file flags (no debug, pre-release, patched or private build)", fixed.FileFlags,
             VS_FF_NONE),
            ("made for Windows NT, 32-bit", fixed.FileOS, VOS_NT_WINDOWS32),
            ("an application", fixed.FileType, VFT_APP)]:
        if actual != expected:
            failures.append(f"{what}: {actual}, expected {expected}")

    tables = {table.LangID.decode(): {key.decode(): value.decode()
                                      for key, value in table.entries.items()}
              for info in pe.FileInfo[0] if hasattr(info, "StringTable")
              for table in info.StringTable}
    translations = [var.entry.get(b"Translation") for info in pe.FileInfo[0]
                    if hasattr(info, "Var") for var in info.Var]
    block = f"{US_ENGLISH:04X}{UTF_16:04X}"
    if translations != [f"0x{US_ENGLISH:04x} 0x{UTF_16:04x}"]:
        failures.append(f"Translation {translations}, expected U.S. English in UTF-16")
    if list(tables) != [block]:
        return failures + [f"string tables {list(tables)}, expected one, {block}"]
    strings = tables[block]
    for key, value in strings.items():
        print(f"{key}: {value}")
    expected = {"FileDescription": description, "FileVersion": version,
                "LegalCopyright": copyright_line, "OriginalFilename": file_name,
                "ProductName": name, "ProductVersion": version}
    if strings != expected:
        failures.append(f"version strings {strings}, expected {expected}")
    return failures


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    if [resource_id for resource_id, _ in manifests] != [1]:
        return [f"manifests {list(manifests)}: expected one, id 1, the one Windows reads"]
    text = next(iter(manifests.values())).decode("utf-8")
    print(f"manifest: {len(text)} bytes")
    failures = []
    if re.search(r">\s+<|<!--|^\s|\s$", text):
        failures.append("manifest not minified: whitespace between elements, or a comment")
    root = ElementTree.fromstring(text)
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        return failures + [f"root element {root.tag} {root.attrib}, expected asm.v1 assembly 1.0"]

    for what, path, holds in MANIFEST_SETTINGS:
        elements = root.findall(path)
        if len(elements) != 1 or not holds(elements[0]):
            found = [(e.attrib, e.text) for e in elements]
            failures.append(f"manifest, {what}: at {path} found {found or 'nothing'}")

    listed = [e.get("Id") for e in root.findall(ns(COMPATIBILITY, "compatibility", "application",
                                                     "supportedOS"))]
    if sorted(listed) != sorted(SUPPORTED_OS):
        names = [SUPPORTED_OS.get(os_id, f"unknown {os_id}") for os_id in listed]
        failures.append(f"manifest names Windows {names}, expected {list(SUPPORTED_OS.values())}")
    return failures


def check_icon(pe):
    groups = resources(pe, RT_GROUP_ICON)
    images = {image_id: data for (image_id, _), data in resources(pe, RT_ICON).items()}
    if len(groups) != 1:
        return [f"{len(groups)} icon groups, expected one"]
    group = next(iter(groups.values()))
    reserved, kind, count = struct.unpack_from("<HHH", group)
    failures = [] if (reserved, kind) == (0, 1) else [f"icon group header {reserved}, {kind}"]
    sizes = []
    for index in range(count):
        width, height, _, _, _, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group,
                                                                    6 + 14 * index)
        image = images.get(image_id, b"")
        # Each image is a DIB: its header, then the colours, pixels and 1-bit mask.
        header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", image)
        if (dib_width, dib_height, dib_bits, len(image)) != (width, 2 * height, bits, size):
            failures.append(f"icon {image_id}: entry {width}x{height}x{bits} {size} bytes, image "
                            f"{dib_width}x{dib_height}x{dib_bits} {len(image)} bytes")
        if width != height or bits > ICON_MAX_BITS:
            failures.append(f"icon {image_id}: {width}x{height}, {bits} bits a pixel")
        sizes.append(width)
        print(f"icon {image_id}: {width}x{height}, {bits} bits, {len(image)} bytes")
    if sorted(sizes) != ICON_SIZES:
        failures.append(f"icon sizes {sorted(sizes)}, expected {ICON_SIZES}")
    return failures


def main(program, version, name, description, license_path):
    with open(license_path, encoding="utf-8") as license_file:
        copyright_line = next(line.strip() for line in license_file
                              if line.startswith("Copyright "))
    pe = pefile.PE(program)
    failures = check_version(pe, version, name, description, copyright_line,
                             os.path.basename(program))
    failures += check_manifest(pe)
    failures += check_icon(pe)
    if not pe.verify_checksum():
        failures.append("the header's checksum does not match the file")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
