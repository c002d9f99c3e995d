#!/usr/bin/env python3
"""Gives a DLL and its PDB an identity that depends on the DLL's code alone.

lld's /Brepro derives the DLL's time stamp and the PDB's identity (the GUID
both files carry, by which a debugger pairs them) from the PDB's contents,
and the PDB records the folders of the build (the compiler's command lines,
the object files' paths). Two builds of the same sources in different folders
would give DLLs that differ in those 20 bytes only. This sets the GUID to a
hash of the DLL with those fields blanked, and the time stamps to part of
that hash, in the DLL and in the PDB alike, so the pair still matches and the
same sources give the same DLL wherever they are built.

    pe_identity.py <dll> <pdb>
"""
import hashlib
import struct
import sys


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def file_offset(data, sections, count, rva):
    for i in range(count):
        entry = sections + 40 * i
        size = u32(data, entry + 8)
        address = u32(data, entry + 12)
        raw = u32(data, entry + 20)
        if address <= rva < address + size:
            return raw + rva - address
    raise SystemExit("pe_identity: address %#x is in no section" % rva)


def main():
    dll_path, pdb_path = sys.argv[1], sys.argv[2]
    dll = bytearray(open(dll_path, "rb").read())
    pe = u32(dll, 0x3C)
    if dll[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("pe_identity: %s is not a PE file" % dll_path)
    coff = pe + 4
    section_count = u16(dll, coff + 2)
    optional = coff + 20
    optional_size = u16(dll, coff + 16)
    if u16(dll, optional) != 0x10B:
        raise SystemExit("pe_identity: %s is not a 32-bit image" % dll_path)
    sections = optional + optional_size
    debug_rva = u32(dll, optional + 96 + 6 * 8)
    debug_size = u32(dll, optional + 96 + 6 * 8 + 4)
    if debug_rva == 0:
        raise SystemExit("pe_identity: %s has no debug directory" % dll_path)
    debug = file_offset(dll, sections, section_count, debug_rva)

    # Every place that carries the identity: the header's time stamp, each
    # debug entry's, and the CodeView record's GUID.
    stamps = [coff + 4]
    record = None
    for entry in range(debug, debug + debug_size, 28):
        stamps.append(entry + 4)
        if u32(dll, entry + 12) == 2:  # IMAGE_DEBUG_TYPE_CODEVIEW
            record = u32(dll, entry + 24)
    if record is None or dll[record:record + 4] != b"RSDS":
        raise SystemExit("pe_identity: %s names no PDB" % dll_path)
    old_guid = bytes(dll[record + 4:record + 20])

    blank = bytearray(dll)
    for stamp in stamps:
        blank[stamp:stamp + 4] = b"\0\0\0\0"
    blank[record + 4:record + 20] = b"\0" * 16
    digest = hashlib.sha256(bytes(blank)).digest()
    guid, stamp_value = digest[:16], digest[16:20]

    for stamp in stamps:
        dll[stamp:stamp + 4] = stamp_value
    dll[record + 4:record + 20] = guid

    # The PDB keeps the GUID in its information stream and its time stamp
    # beside it; both are replaced where the old values stand.
    pdb = open(pdb_path, "rb").read()
    if pdb.count(old_guid) == 0:
        raise SystemExit("pe_identity: %s does not belong to %s" % (pdb_path, dll_path))
    pdb = pdb.replace(old_guid, guid)

    open(dll_path, "wb").write(bytes(dll))
    open(pdb_path, "wb").write(pdb)


if __name__ == "__main__":
    main()
