#!/usr/bin/python3
"""Checks the resources and imports of a built k-nolva-setup.exe (or Uninstall.exe) with pefile.

pefile parses the PE independently of the toolchain that produced it, so a windres or linker
quirk cannot hide behind the same code that caused it. Needs Debian's python3-pefile, which
only /usr/bin/python3 sees.

Usage: check_resources.py EXE --version VERSION [--uninstaller] [--resources DIR]
                          [--allow-dll NAME ...]
VERSION is the build's setting KNOLVA_VERSION (e.g. 1.4.2), which the version block must carry
as given in its strings and as four numbers in its fixed part, and the manifest as four numbers.
--uninstaller checks Uninstall.exe: no PAYLOAD, its own manifest and file description.
DIR defaults to the repository's resources/ folder; the embedded icon images are compared byte
for byte with the files committed there, and the embedded manifest with the committed template
filled in here with VERSION. Exits 1 listing every fault found.
"""

import argparse
import hashlib
import os
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

LANG_EN_US = 1033
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
ICON_SIZES = (16, 32, 64, 128, 256)

# The only resources the executable may carry: type -> names (ints are ids).
EXPECTED = {
    RT_ICON: {1, 2, 3, 4, 5},
    RT_RCDATA: {"PAYLOAD", "PAYLOAD_SHA256"},
    RT_GROUP_ICON: {1},
    RT_VERSION: {1},
    RT_MANIFEST: {1},
}
TYPE_NAMES = {
    1: "RT_CURSOR",
    2: "RT_BITMAP",
    3: "RT_ICON",
    4: "RT_MENU",
    5: "RT_DIALOG",
    6: "RT_STRING",
    9: "RT_ACCELERATOR",
    10: "RT_RCDATA",
    11: "RT_MESSAGETABLE",
    12: "RT_GROUP_CURSOR",
    14: "RT_GROUP_ICON",
    16: "RT_VERSION",
    24: "RT_MANIFEST",
}

# DLLs the loader always takes from the system, never from the folder the setup
# was downloaded to: known DLLs, and comctl32 through the manifest's side-by-side
# dependency (compared case-insensitively). Anything else could be planted.
ALLOWED_DLLS = {
    "kernel32.dll",
    "user32.dll",
    "gdi32.dll",
    "advapi32.dll",
    "shell32.dll",
    "ole32.dll",
    "oleaut32.dll",
    "comctl32.dll",
    "shlwapi.dll",
    "msvcrt.dll",
}

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT_V1 = "urn:schemas-microsoft-com:compatibility.v1"
WS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WIN10_OS_ID = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Checker:
    def __init__(self):
        self.faults = []

    def fail(self, message):
        self.faults.append(message)

    def expect(self, condition, message):
        if not condition:
            self.fail(message)
        return condition


def type_label(t):
    return TYPE_NAMES.get(t, str(t))


def entry_key(entry):
    """A resource directory entry's name as an int id or a str name."""
    return str(entry.name) if entry.name is not None else entry.id


def collect_resources(pe, chk):
    """Returns {(type, name): bytes} for every resource, checking languages on the way."""
    found = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if not chk.expect(root is not None, "no resource directory"):
        return found
    for t in root.entries:
        rtype = entry_key(t)
        for n in t.directory.entries:
            name = entry_key(n)
            label = "%s %r" % (type_label(rtype), name)
            langs = n.directory.entries
            chk.expect(
                [l.id for l in langs] == [LANG_EN_US],
                "%s: languages %s, want exactly [%d]" % (label, [l.id for l in langs], LANG_EN_US),
            )
            if langs:
                d = langs[0].data.struct
                found[(rtype, name)] = pe.get_data(d.OffsetToData, d.Size)
    return found


def check_inventory(found, expected, chk):
    have = {}
    for rtype, name in found:
        have.setdefault(rtype, set()).add(name)
    for rtype in sorted(set(have) | set(expected), key=str):
        want = expected.get(rtype, set())
        got = have.get(rtype, set())
        for name in sorted(want - got, key=str):
            chk.fail("missing resource %s %r" % (type_label(rtype), name))
        for name in sorted(got - want, key=str):
            chk.fail("unexpected resource %s %r" % (type_label(rtype), name))
    payload = found.get((RT_RCDATA, "PAYLOAD"))
    if payload is not None:
        chk.expect(len(payload) > 0, "RT_RCDATA PAYLOAD is empty")
        digest = found.get((RT_RCDATA, "PAYLOAD_SHA256"))
        if digest is not None:
            chk.expect(
                digest == hashlib.sha256(payload).digest(),
                "RT_RCDATA PAYLOAD_SHA256 is not the SHA-256 of PAYLOAD",
            )


def version_fields(version):
    """The four numbers of a version such as 1.4.2 (padded with a 0)."""
    fields = [int(n) for n in version.split(".")]
    return fields + [0] * (4 - len(fields))


def check_manifest(data, template_path, assembly_name, version, chk):
    if data is None:
        return
    chk.expect(
        data.startswith(b"\xef\xbb\xbf"), "manifest does not start with a UTF-8 byte-order mark"
    )
    quad = ".".join(str(n) for n in version_fields(version))
    try:
        with open(template_path, "rb") as f:
            committed = f.read().replace(b"@KNOLVA_VERSION_QUAD@", quad.encode())
        chk.expect(data == committed, "manifest differs from %s for %s" % (template_path, quad))
    except OSError as e:
        chk.fail("cannot read %s: %s" % (template_path, e))
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        chk.fail("manifest is not well-formed XML: %s" % e)
        return

    def attrs_equal(elem, label, want):
        if not chk.expect(elem is not None, "manifest: no %s" % label):
            return
        chk.expect(
            dict(elem.attrib) == want,
            "manifest: %s attributes %s, want %s" % (label, dict(elem.attrib), want),
        )

    def one(parent, path, label):
        if parent is None:
            return None
        hits = parent.findall(path)
        if not chk.expect(len(hits) == 1, "manifest: %d %s elements, want 1" % (len(hits), label)):
            return None
        return hits[0]

    v1 = "{%s}" % ASM_V1
    v3 = "{%s}" % ASM_V3
    chk.expect(root.tag == v1 + "assembly", "manifest: root element is %s" % root.tag)
    chk.expect(root.get("manifestVersion") == "1.0", "manifest: manifestVersion is not 1.0")
    attrs_equal(
        one(root, v1 + "assemblyIdentity", "assemblyIdentity"),
        "assemblyIdentity",
        {"type": "win32", "name": assembly_name, "version": quad},
    )
    dep = one(root, v1 + "dependency", "dependency")
    attrs_equal(
        one(dep, v1 + "dependentAssembly/" + v1 + "assemblyIdentity", "dependentAssembly"),
        "dependency assemblyIdentity",
        {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        },
    )
    level = one(
        root,
        "/".join(
            v3 + e
            for e in ("trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel")
        ),
        "trustInfo requestedExecutionLevel",
    )
    attrs_equal(level, "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"})
    settings = one(root, v3 + "application/" + v3 + "windowsSettings", "windowsSettings")
    if settings is not None:
        kids = [(c.tag, (c.text or "").strip()) for c in settings]
        chk.expect(
            kids == [("{%s}dpiAwareness" % WS_2016, "PerMonitorV2")],
            "manifest: windowsSettings holds %s, want only dpiAwareness PerMonitorV2" % kids,
        )
    chk.expect(
        not [e for e in root.iter() if e.tag.endswith("}dpiAware") or e.tag == "dpiAware"],
        "manifest: has a dpiAware element",
    )
    compat = one(
        root, "{%s}compatibility/{%s}application" % (COMPAT_V1, COMPAT_V1), "compatibility"
    )
    if compat is not None:
        ids = [(c.tag, c.get("Id")) for c in compat]
        chk.expect(
            ids == [("{%s}supportedOS" % COMPAT_V1, WIN10_OS_ID)],
            "manifest: compatibility lists %s, want only supportedOS %s" % (ids, WIN10_OS_ID),
        )


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR, or None if not a PNG."""
    if len(data) < 33 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def check_icons(found, icon_dir, chk):
    group = found.get((RT_GROUP_ICON, 1))
    if group is None:
        return
    if not chk.expect(len(group) >= 6, "RT_GROUP_ICON 1 is truncated"):
        return
    reserved, kind, count = struct.unpack_from("<HHH", group)
    chk.expect(
        (reserved, kind) == (0, 1), "RT_GROUP_ICON 1: header %d,%d, want 0,1" % (reserved, kind)
    )
    if not chk.expect(
        len(group) == 6 + 14 * count,
        "RT_GROUP_ICON 1: %d bytes for %d entries" % (len(group), count),
    ):
        return
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    chk.expect(
        sorted(e[7] for e in entries) == [1, 2, 3, 4, 5],
        "RT_GROUP_ICON 1 refers to RT_ICON ids %s, want 1..5" % sorted(e[7] for e in entries),
    )
    sizes = []
    for width, height, colours, res, planes, bits, nbytes, icon_id in entries:
        label = "RT_GROUP_ICON 1 entry for RT_ICON %d" % icon_id
        size = width or 256
        sizes.append(size)
        chk.expect(width == height, "%s: %dx%d is not square" % (label, width, height))
        chk.expect(
            (colours, res) == (0, 0),
            "%s: colour count/reserved %d/%d, want 0/0" % (label, colours, res),
        )
        chk.expect(planes == 1, "%s: planes %d, want 1" % (label, planes))
        chk.expect(bits == 32, "%s: bit count %d, want 32" % (label, bits))
        image = found.get((RT_ICON, icon_id))
        if image is None:
            continue
        chk.expect(
            nbytes == len(image), "%s: %d bytes, RT_ICON has %d" % (label, nbytes, len(image))
        )
        hdr = png_header(image)
        if not chk.expect(hdr is not None, "RT_ICON %d is not a PNG" % icon_id):
            continue
        chk.expect(
            hdr == (size, size, 8, 6),
            "RT_ICON %d: PNG %dx%d depth %d colour type %d, want %dx%d depth 8 colour type 6"
            % ((icon_id,) + hdr + (size, size)),
        )
        committed = os.path.join(icon_dir, "knolva-%d.png" % size)
        try:
            with open(committed, "rb") as f:
                chk.expect(f.read() == image, "RT_ICON %d differs from %s" % (icon_id, committed))
        except OSError as e:
            chk.fail("cannot read %s: %s" % (committed, e))
    chk.expect(
        sorted(sizes) == list(ICON_SIZES),
        "icon sizes %s, want %s" % (sorted(sizes), list(ICON_SIZES)),
    )


def check_version(pe, found, description, version, chk):
    if (RT_VERSION, 1) not in found:
        return
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not chk.expect(fixed and len(fixed) == 1, "version block: no fixed file info"):
        return
    f = fixed[0]
    a, b, c, d = version_fields(version)
    want = {
        "Signature": 0xFEEF04BD,
        "FileVersionMS": a << 16 | b,
        "FileVersionLS": c << 16 | d,
        "ProductVersionMS": a << 16 | b,
        "ProductVersionLS": c << 16 | d,
        "FileFlagsMask": 0,
        "FileFlags": 0,
        "FileOS": 0x40004,
        "FileType": 1,
        "FileSubtype": 0,
        "FileDateMS": 0,
        "FileDateLS": 0,
    }
    for field, value in want.items():
        got = getattr(f, field)
        chk.expect(got == value, "version block: %s is 0x%X, want 0x%X" % (field, got, value))

    string_tables = []
    translations = []
    other = []
    for info_list in getattr(pe, "FileInfo", []):
        for info in info_list:
            key = info.Key
            if key == b"StringFileInfo":
                string_tables.extend(info.StringTable)
            elif key == b"VarFileInfo":
                for var in info.Var:
                    translations.append(var.entry)
            else:
                other.append(key)
    chk.expect(not other, "version block: unexpected children %s" % other)
    if chk.expect(
        len(string_tables) == 1, "version block: %d string tables, want 1" % len(string_tables)
    ):
        table = string_tables[0]
        chk.expect(
            table.LangID == b"041904b0",
            "version block: string table %r, want 041904b0" % table.LangID,
        )
        strings = {k.decode(): v.decode() for k, v in table.entries.items()}
        want_strings = {
            "CompanyName": "k-nolva",
            "FileDescription": description,
            "FileVersion": version,
            "ProductName": "k-nolva",
            "ProductVersion": version,
        }
        chk.expect(
            strings == want_strings,
            "version block: strings %s, want %s" % (strings, want_strings),
        )
    want_translation = [{b"Translation": "0x0419 0x04b0"}]
    chk.expect(
        translations == want_translation,
        "version block: VarFileInfo %s, want Translation 0x0419/1200" % translations,
    )


def check_imports(pe, allowed, chk):
    names = []
    for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        names += [e.dll.decode() for e in getattr(pe, attr, [])]
    chk.expect(names, "no imports at all")
    for name in names:
        chk.expect(name.lower() in allowed, "imports %s, not an allowed system DLL" % name)
    return names


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("exe")
    ap.add_argument("--version", required=True, help="the build's KNOLVA_VERSION")
    ap.add_argument("--resources", default=os.path.join(here, "..", "..", "resources"))
    ap.add_argument("--uninstaller", action="store_true", help="the exe is Uninstall.exe")
    ap.add_argument(
        "--allow-dll", action="append", default=[], help="also allow importing this DLL"
    )
    args = ap.parse_args()

    chk = Checker()
    try:
        pe = pefile.PE(args.exe)
    except (OSError, pefile.PEFormatError) as e:
        print("FAIL: cannot read %s: %s" % (args.exe, e))
        return 1
    machine = pe.FILE_HEADER.Machine
    magic = pe.OPTIONAL_HEADER.Magic
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    chk.expect(machine == 0x8664, "machine 0x%X, want AMD64 (0x8664)" % machine)
    chk.expect(magic == 0x20B, "not PE32+ (optional header magic 0x%X)" % magic)
    chk.expect(subsystem == 2, "subsystem %d, want 2 (GUI)" % subsystem)

    found = collect_resources(pe, chk)
    if args.uninstaller:
        expected = {t: names for t, names in EXPECTED.items() if t != RT_RCDATA}
        manifest, assembly, description = "uninstall.manifest", "KNolva.Uninstall", "k-nolva uninstaller"
    else:
        expected = EXPECTED
        manifest, assembly, description = "setup.manifest", "KNolva.Setup", "k-nolva setup"
    check_inventory(found, expected, chk)
    check_manifest(
        found.get((RT_MANIFEST, 1)),
        os.path.join(args.resources, manifest + ".in"),
        assembly,
        args.version,
        chk,
    )
    check_icons(found, os.path.join(args.resources, "icon"), chk)
    check_version(pe, found, description, args.version, chk)
    allowed = ALLOWED_DLLS | {d.lower() for d in args.allow_dll}
    imports = check_imports(pe, allowed, chk)

    for fault in chk.faults:
        print("FAIL: " + fault)
    if chk.faults:
        print("%s: %d fault(s)" % (args.exe, len(chk.faults)))
        return 1
    print("%s: resources OK; imports %s" % (args.exe, ", ".join(imports)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
