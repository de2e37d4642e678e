// Where k-nolva may be installed and removed: one rule for the setup and the
// uninstaller, so that the setup never installs where its uninstaller would
// refuse to remove, and the uninstaller removes wherever the setup installed.
//
// The "Programs" folder may lead anywhere: a volume mounted there, or a
// junction or link the user made to keep programs on another drive. All
// either program does through it is make, empty and delete the k-nolva
// folder inside it, so whatever it leads to, nothing but that folder is
// reached. The k-nolva folder itself must be a plain folder (or not there
// yet): through a link, its removal would reach a folder neither program
// made. Nothing inside it is followed (folder_removal.h). "Programs" itself
// goes with the last uninstall only when it is a plain folder, as the setup
// makes it: a mount or a link the user made stays.
#pragma once

#include <cstdint>
#include <string>

// What a folder on the way to the install is.
enum class FolderKind : std::uint8_t {
  Missing,
  Plain, // a folder (or a file) that is not a link
  Link,  // a junction, mount point or symbolic link: what the system flags as a reparse point
};

enum class InstallPlace : std::uint8_t {
  Usable,
  InstallDirIsALink, // refused: the k-nolva folder leads somewhere else
};

struct InstallPlaceVerdict {
  InstallPlace place;
  bool programsMayGo; // the last uninstall removes "Programs" when it is empty
};

[[nodiscard]] InstallPlaceVerdict installPlaceVerdict(FolderKind programs,
                                                      FolderKind installDir) noexcept;

// The verdict on the folders as they are now for `installDir`: Local AppData
// followed by "\Programs\k-nolva", never empty.
[[nodiscard]] InstallPlaceVerdict installPlaceOf(const std::wstring& installDir);
