// Every text the setup and the uninstaller show, in one table: the code asks
// for a text by its id, and the completeness test walks the same table, so no
// text can escape the test.
#pragma once

#include "common/localized_text.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

enum class TextId {
  // Failures of the install.
  MissingFolder,
  RunningProduct,
  DamagedPackage,
  WriteFailurePrefix, // followed by the path of the file that could not be written
  AnotherRunActive,   // a setup or the uninstaller holds the install lock
  LockUnavailable,    // {1}: the Windows error; no profile folder to put the lock in
  LockInTheWay,       // {1}: the lock file's path, where a folder or a read-only file is
  LockNotMade,        // {1}: the lock file's path, {2}: the Windows error of its creation
  LockStillOpen,      // {1}: the lock file's path, waiting to be deleted
  NotEnoughSpace,     // {1}: the disk, {2}: MB needed, {3}: MB free
  NotEnoughMemory,    // {1}: MB needed
  InstallDirIsALink,  // followed by the install directory
  // The wizard.
  WindowTitle,
  InstallInstruction,
  UpdateInstruction,
  VersionLabel,         // followed by the version
  TargetFolderSentence, // followed by the install directory, alone on the second line
  InstallButton,
  ProgressInstruction,
  SuccessInstruction,
  SuccessContent,
  LaunchCheckbox,
  FailureInstruction,
  WorkerNotStarted,

  // The uninstaller.
  UninstallWindowTitle,
  UninstallConfirmInstruction,
  UninstallConfirmContent, // followed by the install directory
  UninstallButton,
  UninstallProgressInstruction,
  UninstallSuccessInstruction,
  UninstallFailureInstruction,
  UninstallNotInstalled,
  UninstallRunningProduct,
  UninstallUnexpectedFolder,      // followed by the folder it refused to remove
  UninstallInstalledElsewhere,    // followed by the folder the entry names
  UninstallLeftBehind,            // followed by what is left, one path per line
  UninstallLinksLeft,             // followed by the links that stay, one per line
  UninstallMoreLeft,              // the last line of a list cut short; {1}: the count
  UninstallNotStartedInstruction, // another run kept the lock: nothing was tried
  UninstallNotRemovedInstruction, // refused before anything went: nothing was removed
  UninstallWorkerNotStarted,
  Count
};

struct TextEntry {
  TextId id;
  LocalizedText text;
};

// Every literal ends with a null character, so each half can be handed to
// Windows as a C string.
inline constexpr TextEntry Texts[] = {
    {TextId::MissingFolder,
     {L"Could not find the programs folder.", L"Не удалось найти папку для программ."}},
    {TextId::RunningProduct,
     {L"Close k-nolva and run the installer again.",
      L"Закройте k-nolva и запустите установку снова."}},
    {TextId::DamagedPackage,
     {L"The installer is damaged \u2014 download it again.",
      L"Установщик повреждён \u2014 скачайте его заново."}},
    {TextId::WriteFailurePrefix, {L"Could not write ", L"Не удалось записать файл "}},
    {TextId::AnotherRunActive,
     {L"Another installation or removal of k-nolva is running. Wait for it to finish, then try "
      L"again.",
      L"Уже идёт другая установка или удаление k-nolva. Дождитесь её окончания и попробуйте "
      L"снова."}},
    {TextId::LockUnavailable,
     {L"Could not check whether another installation or removal of k-nolva is running (error "
      L"{1}). Restart the computer, then try again.",
      L"Не удалось проверить, не идёт ли другая установка или удаление k-nolva (ошибка {1}). "
      L"Перезагрузите компьютер и попробуйте снова."}},
    {TextId::LockInTheWay,
     {L"k-nolva keeps the file {1} while it is installed or removed, so that two never run at "
      L"once. A folder or a read-only file of that name is in the way: delete or rename it, then "
      L"try again.",
      L"Во время установки и удаления k-nolva держит файл {1}, чтобы они не шли одновременно. "
      L"Этому мешает папка или файл только для чтения с тем же именем: удалите или переименуйте "
      L"его и попробуйте снова."}},
    {TextId::LockNotMade,
     {L"k-nolva keeps the file {1} while it is installed or removed, so that two never run at "
      L"once, but it could not be created (error {2}). Make sure that your account may create "
      L"files in that folder, then try again.",
      L"Во время установки и удаления k-nolva держит файл {1}, чтобы они не шли одновременно, "
      L"но его не удалось создать (ошибка {2}). Убедитесь, что ваша учётная запись может "
      L"создавать файлы в этой папке, и попробуйте снова."}},
    // No run holds it: another program looks at it as it goes.
    {TextId::LockStillOpen,
     {L"k-nolva keeps the file {1} while it is installed or removed, so that two never run at "
      L"once. Another program, such as a backup or a search indexer, still has it open. Wait a "
      L"minute or restart the computer, then try again.",
      L"Во время установки и удаления k-nolva держит файл {1}, чтобы они не шли одновременно. "
      L"Другая программа, например резервного копирования или поиска, всё ещё держит его "
      L"открытым. Подождите минуту или перезагрузите компьютер и попробуйте снова."}},
    {TextId::NotEnoughSpace,
     {L"There is not enough free space on {1} to install k-nolva: {2} MB are needed, {3} MB are "
      L"free. Nothing was changed.",
      L"Недостаточно места на диске {1} для установки k-nolva: нужно {2} МБ, свободно {3} МБ. "
      L"Ничего не изменено."}},
    {TextId::NotEnoughMemory,
     {L"Not enough memory to unpack k-nolva ({1} MB needed). Close other programs and run the "
      L"installer again.",
      L"Недостаточно памяти для распаковки k-nolva (нужно {1} МБ). Закройте другие программы и "
      L"запустите установку снова."}},
    // The uninstaller would not follow it, so nothing is installed through it.
    {TextId::InstallDirIsALink,
     {L"Nothing was changed: the folder k-nolva goes into is a link to another place. Make it a "
      L"plain folder, then run the installer again:\n",
      L"Ничего не изменено: папка для k-nolva является ссылкой на другое место. Сделайте её "
      L"обычной папкой и запустите установку снова:\n"}},
    {TextId::WindowTitle, {L"k-nolva Setup", L"Установка k-nolva"}},
    {TextId::InstallInstruction, {L"Install k-nolva?", L"Установить k-nolva?"}},
    {TextId::UpdateInstruction, {L"Update k-nolva?", L"Обновить k-nolva?"}},
    {TextId::VersionLabel, {L"Version ", L"Версия "}},
    {TextId::TargetFolderSentence,
     {L". It will be installed for the current user in:\n",
      L". Программа будет установлена для текущего пользователя в папку:\n"}},
    {TextId::InstallButton, {L"Install", L"Установить"}},
    {TextId::ProgressInstruction, {L"Installing\u2026", L"Установка\u2026"}},
    {TextId::SuccessInstruction, {L"k-nolva is installed", L"k-nolva установлен"}},
    {TextId::SuccessContent,
     {L"You can find it in the Start menu.", L"Программа есть в меню \u00ABПуск\u00BB."}},
    {TextId::LaunchCheckbox, {L"Launch k-nolva", L"Запустить k-nolva"}},
    {TextId::FailureInstruction, {L"Could not install k-nolva", L"Не удалось установить k-nolva"}},
    // Shown when the system refuses the thread that would run the install.
    {TextId::WorkerNotStarted,
     {L"The installation could not be started. Close other programs and run the installer again.",
      L"Не удалось начать установку. Закройте другие программы и запустите установку снова."}},

    {TextId::UninstallWindowTitle, {L"k-nolva Uninstall", L"Удаление k-nolva"}},
    {TextId::UninstallConfirmInstruction, {L"Remove k-nolva?", L"Удалить k-nolva?"}},
    {TextId::UninstallConfirmContent,
     {L"k-nolva, its shortcuts and its entry in the list of programs will be removed for the "
      L"current user. Its folder:\n",
      L"k-nolva, его ярлыки и запись в списке программ будут удалены для текущего "
      L"пользователя. Папка программы:\n"}},
    {TextId::UninstallButton, {L"Remove", L"Удалить"}},
    {TextId::UninstallProgressInstruction, {L"Removing\u2026", L"Удаление\u2026"}},
    {TextId::UninstallSuccessInstruction, {L"k-nolva is removed", L"k-nolva удалён"}},
    {TextId::UninstallFailureInstruction,
     {L"Could not remove k-nolva completely", L"Не удалось полностью удалить k-nolva"}},
    {TextId::UninstallNotInstalled, {L"k-nolva is not installed", L"k-nolva не установлен"}},
    {TextId::UninstallRunningProduct,
     {L"Close k-nolva and run the uninstaller again. Nothing was removed.",
      L"Закройте k-nolva и запустите удаление снова. Ничего не удалено."}},
    {TextId::UninstallUnexpectedFolder,
     {L"Nothing was removed: the install folder leads somewhere else: ",
      L"Ничего не удалено: папка установки ведёт в другое место: "}},
    // The user's Local AppData moved after the install: which files are ours
    // can no longer be proved, and the entry's command is the Uninstall.exe
    // in that folder, so the way on is to move Local AppData back.
    {TextId::UninstallInstalledElsewhere,
     {L"k-nolva is installed in a folder that is no longer in this user's Local AppData folder, "
      L"so which files are its own cannot be checked. Move Local AppData back to where it was "
      L"when k-nolva was installed, then run the uninstaller again. k-nolva's folder:\n",
      L"k-nolva установлен в папке, которой больше нет в папке Local AppData этого "
      L"пользователя, поэтому нельзя проверить, какие файлы принадлежат ему. Верните Local "
      L"AppData туда, где она была при установке k-nolva, и запустите удаление снова. Папка "
      L"k-nolva:\n"}},
    {TextId::UninstallLeftBehind,
     {L"These could not be removed. Close the programs that use them and run the uninstaller "
      L"again:\n",
      L"Не удалось удалить следующее. Закройте программы, которые это используют, и запустите "
      L"удаление снова:\n"}},
    {TextId::UninstallLinksLeft,
     {L"These links lead out of the k-nolva folder, and removing them here would also delete "
      L"what they lead to. Delete the links yourself, then run the uninstaller again:\n",
      L"Эти ссылки ведут за пределы папки k-nolva, и их удаление здесь удалило бы и то, на что "
      L"они ссылаются. Удалите ссылки сами и запустите удаление снова:\n"}},
    {TextId::UninstallMoreLeft, {L"\u2026 and {1} more", L"\u2026 и ещё {1}"}},
    {TextId::UninstallNotStartedInstruction,
     {L"Could not start removing k-nolva", L"Не удалось начать удаление k-nolva"}},
    {TextId::UninstallNotRemovedInstruction, {L"k-nolva was not removed", L"k-nolva не удалён"}},
    // Shown when the system refuses the thread that would do the removal.
    {TextId::UninstallWorkerNotStarted,
     {L"The removal could not be started. Close other programs and run the uninstaller again.",
      L"Не удалось начать удаление. Закройте другие программы и запустите удаление снова."}},
};

consteval bool textsAreInIdOrder() {
  if (std::size(Texts) != static_cast<std::size_t>(TextId::Count))
    return false;
  for (std::size_t i = 0; i < std::size(Texts); ++i)
    if (Texts[i].id != static_cast<TextId>(i))
      return false;
  return true;
}
static_assert(textsAreInIdOrder(), "one entry per TextId, in the order of the ids");

// Out of line: a file that reads the table itself gets its own copy of every
// literal, and the setup would carry the texts once per such file.
[[nodiscard]] const LocalizedText& textOf(TextId id) noexcept;

// The half of the text in the user's language; null-terminated.
[[nodiscard]] std::wstring_view localized(TextId id) noexcept;

// The text in the user's language with "{1}", "{2}", ... replaced by
// `values` in order.
[[nodiscard]] std::wstring localizedWith(TextId id, std::initializer_list<std::wstring> values);

// A figure for those values, in decimal digits. Not std::to_wstring: that goes
// through the C runtime's formatted printing, which would be a tenth of the
// setup's own code.
[[nodiscard]] std::wstring decimalText(unsigned long long value);
