#!/usr/bin/python3
"""Writes the check kit's plan (bin/groups.txt, read by kit_runner) from the
test groups the Windows build recorded (name TAB filter) and how the kit
takes each (native_groups.txt). Stops, naming the group, when a recorded
group is not in native_groups.txt or a group named there is not recorded.
  make_kit_plan.py RECORDED NATIVE OUT VERSION NEXT_VERSION"""
import sys

recorded_path, native_path, out_path, version, next_version = sys.argv[1:6]
recorded = {}
for line in open(recorded_path, encoding="utf-8"):
    if line.strip():
        name, filter_ = line.rstrip("\n").split("\t", 1)
        recorded[name] = filter_
native = {}
for line in open(native_path, encoding="utf-8"):
    if line.strip() and not line.startswith("#"):
        fields = line.rstrip("\n").split("\t")
        native[fields[0]] = fields[1:]
faults = [f"{name}: a test group the check kit does not know; say in {native_path} whether it runs "
          "on Windows (run) or needs the Linux host (host, and why)"
          for name in recorded if name not in native]
faults += [f"{name}: named in {native_path} but no longer a test group" for name in native
           if name not in recorded]
faults += [f"{name}: \"{how[0]}\" is neither run nor host" for name, how in native.items()
           if how[0] not in ("run", "host")]
if faults:
    print("\n".join(faults), file=sys.stderr)
    sys.exit(1)
kit = "%KIT%"
lines = [f"version\t{version}", f"next-version\t{next_version}",
         "env\t" + ";".join([
             f"KNOLVA_SETUP_EXE={kit}\\bin\\k-nolva-setup.exe",
             f"KNOLVA_EXPECT_VERSION={version}",
             f"KNOLVA_STANDIN_PACKAGE={kit}\\packages\\standin-package.lzms",
             f"KNOLVA_MINIMAL_PACKAGE={kit}\\packages\\minimal-package.lzms",
             f"KNOLVA_STANDIN_EXE={kit}\\standin\\KNolva.exe",
             f"KNOLVA_UNINSTALLER_EXE={kit}\\bin\\Uninstall.exe",
             f"KNOLVA_UNINSTALLER_STOPS_EXE={kit}\\bin\\uninstaller_stops.exe",
             f"KNOLVA_LOCK_HOLDER_EXE={kit}\\bin\\lock_holder.exe",
             f"KNOLVA_FIXTURES_DIR={kit}\\fixtures",
             f"KNOLVA_LZMS_FIXTURES={kit}\\lzms",
             f"KNOLVA_PACKER_BUFFERS={kit}\\packer-buffers"])]
for name, filter_ in recorded.items():
    how = native[name]
    if how[0] == "run":
        env = how[1].replace("@NEXT_VERSION@", next_version) if len(how) > 1 else ""
        lines.append(f"group\t{name}\tsetup_tests.exe\t{filter_}\t{env}")
with open(out_path, "w", encoding="utf-8", newline="\r\n") as out:
    out.write("\n".join(lines) + "\n")
