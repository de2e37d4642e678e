// Every text the setup shows, as one table per language.
#pragma once

#include "common/localized_text.h"

#include <array>

inline constexpr LocalizedText MissingFolderText{L"Could not find the programs folder.",
                                                 L"Не удалось найти папку для программ."};
inline constexpr LocalizedText RunningProductText{L"Close k-nolva and run the installer again.",
                                                  L"Закройте k-nolva и запустите установку снова."};
inline constexpr LocalizedText DamagedPackageText{
    L"The installer is damaged \u2014 download it again.",
    L"Установщик повреждён \u2014 скачайте его заново."};
// Followed by the path of the file that could not be written.
inline constexpr LocalizedText WriteFailurePrefixText{L"Could not write ",
                                                      L"Не удалось записать файл "};

// For the check that every text has both halves.
inline constexpr std::array AllTexts{&MissingFolderText, &RunningProductText, &DamagedPackageText,
                                     &WriteFailurePrefixText};
