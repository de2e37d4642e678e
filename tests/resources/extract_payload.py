#!/usr/bin/python3
"""Writes the package a setup carries (its RCDATA resource PAYLOAD) into a
file, read by pefile: a parser we did not write. Signed or not.
  extract_payload.py SETUP_EXE OUT"""
import sys

import pefile

pe = pefile.PE(sys.argv[1])
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
        continue
    for entry in kind.directory.entries:
        if str(entry.name) == "PAYLOAD":
            data = entry.directory.entries[0].data.struct
            with open(sys.argv[2], "wb") as out:
                out.write(pe.get_data(data.OffsetToData, data.Size))
            sys.exit(0)
sys.exit(f"{sys.argv[1]}: no PAYLOAD resource")
