; The peer installer of the benchmark: the same folder as our setup carries,
; packed the way a per-user NSIS installer would be, installed silently into
; Local AppData with the same kind of registration and shortcut.
;   makensis -DSOURCE_DIR=/path/to/folder -DOUT_FILE=/path/to/peer-setup.exe peer.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent
Name "k-nolva peer"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\k-nolva-peer"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\k-nolva-peer"

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}/*"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "k-nolva peer"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\k-nolva peer.lnk" "$INSTDIR\KNolva.exe"
SectionEnd
