// What the user reads, in English and in Russian, written out here as the
// user reads it: the one place the tests take words from. Never taken from
// the product's own texts table, so that a text changed there by mistake
// fails a test instead of changing with it. A test writes a word as
// say(said::X), and words with figures between them as sayAround(said::X,
// {...}). The common buttons (Cancel, Close) are the system's, not ours.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

struct Said {
  const wchar_t* english;
  const wchar_t* russian;
};

// Whether this run expects Russian (the Russian groups set
// KNOLVA_EXPECT_RUSSIAN=1).
inline bool expectsRussian() {
  const char* russian = std::getenv("KNOLVA_EXPECT_RUSSIAN");
  return russian != nullptr && std::strcmp(russian, "1") == 0;
}

// The words in the language this run expects.
inline const wchar_t* say(const Said& words) {
  return expectsRussian() ? words.russian : words.english;
}

// The words in the language this run expects with figures between them:
// parts[0], figures[0], parts[1], ... A part past the figures given is left out.
template <std::size_t N>
std::wstring sayAround(const Said (&parts)[N], std::initializer_list<std::wstring> figures) {
  std::wstring text = say(parts[0]);
  std::size_t next = 1;
  for (const std::wstring& figure : figures)
    text += figure + (next < N ? std::wstring(say(parts[next++])) : std::wstring());
  return text;
}

namespace said {

// Reasons an install fails, as the wizard's failure page and the routine's
// error text give them.
inline constexpr Said MissingFolder{L"Could not find the programs folder.",
                                    L"Не удалось найти папку для программ."};
inline constexpr Said RunningProduct{L"Close k-nolva and run the installer again.",
                                     L"Закройте k-nolva и запустите установку снова."};
inline constexpr Said DamagedPackage{L"The installer is damaged — download it again.",
                                     L"Установщик повреждён — скачайте его заново."};
inline constexpr Said CouldNotWrite{L"Could not write ", L"Не удалось записать файл "};
inline constexpr Said AnotherRun{
    L"Another installation or removal of k-nolva is running. Wait for it to finish, then try "
    L"again.",
    L"Уже идёт другая установка или удаление k-nolva. Дождитесь её окончания и попробуйте снова."};
// Around the disk, the figure needed and the figure free, in MB.
inline constexpr Said NoSpace[] = {
    {L"There is not enough free space on ", L"Недостаточно места на диске "},
    {L" to install k-nolva: ", L" для установки k-nolva: нужно "},
    {L" MB are needed, ", L" МБ, свободно "},
    {L" MB are free. Nothing was changed.", L" МБ. Ничего не изменено."}};
// Around the figure needed, in MB.
inline constexpr Said NoMemory[] = {
    {L"Not enough memory to unpack k-nolva (",
     L"Недостаточно памяти для распаковки k-nolva (нужно "},
    {L" MB needed). Close other programs and run the installer again.",
     L" МБ). Закройте другие программы и запустите установку снова."}};
// Then the install folder.
inline constexpr Said InstallFolderIsALink{
    L"Nothing was changed: the folder k-nolva goes into is a link to another place. Make it a "
    L"plain folder, then run the installer again:\n",
    L"Ничего не изменено: папка для k-nolva является ссылкой на другое место. Сделайте её обычной "
    L"папкой и запустите установку снова:\n"};
// Around the install lock's path.
inline constexpr Said LockInTheWay[] = {
    {L"k-nolva keeps the file ", L"Во время установки и удаления k-nolva держит файл "},
    {L" while it is installed or removed, so that two never run at once. A folder or a read-only "
     L"file of that name is in the way: delete or rename it, then try again.",
     L", чтобы они не шли одновременно. Этому мешает папка или файл только для чтения с тем же "
     L"именем: удалите или переименуйте его и попробуйте снова."}};

// The setup's wizard.
inline constexpr Said SetupTitle{L"k-nolva Setup", L"Установка k-nolva"};
inline constexpr Said InstallQuestion{L"Install k-nolva?", L"Установить k-nolva?"};
inline constexpr Said UpdateQuestion{L"Update k-nolva?", L"Обновить k-nolva?"};
inline constexpr Said VersionLabel{L"Version ", L"Версия "}; // then the version
inline constexpr Said BeforeInstallFolder{
    L". It will be installed for the current user in:\n",
    L". Программа будет установлена для текущего пользователя в папку:\n"};
inline constexpr Said InstallButton{L"Install", L"Установить"};
inline constexpr Said Installing{L"Installing\u2026", L"Установка\u2026"};
inline constexpr Said Installed{L"k-nolva is installed", L"k-nolva установлен"};
inline constexpr Said FindItInStartMenu{L"You can find it in the Start menu.",
                                        L"Программа есть в меню «Пуск»."};
inline constexpr Said LaunchBox{L"Launch k-nolva", L"Запустить k-nolva"};
inline constexpr Said InstallFailed{L"Could not install k-nolva", L"Не удалось установить k-nolva"};

// The uninstaller's dialog.
inline constexpr Said UninstallTitle{L"k-nolva Uninstall", L"Удаление k-nolva"};
inline constexpr Said RemoveQuestion{L"Remove k-nolva?", L"Удалить k-nolva?"};
inline constexpr Said BeforeRemovedFolder{
    L"k-nolva, its shortcuts and its entry in the list of programs will be removed for the "
    L"current user. Its folder:\n",
    L"k-nolva, его ярлыки и запись в списке программ будут удалены для текущего пользователя. "
    L"Папка программы:\n"};
inline constexpr Said RemoveButton{L"Remove", L"Удалить"};
inline constexpr Said Removing{L"Removing\u2026", L"Удаление\u2026"};
// The headline when another run kept the lock: nothing was tried.
inline constexpr Said NotStartedRemoving{L"Could not start removing k-nolva",
                                         L"Не удалось начать удаление k-nolva"};
inline constexpr Said Removed{L"k-nolva is removed", L"k-nolva удалён"};
inline constexpr Said NotRemovedCompletely{L"Could not remove k-nolva completely",
                                           L"Не удалось полностью удалить k-nolva"};
inline constexpr Said LeftBehind{
    L"These could not be removed. Close the programs that use them and run the uninstaller "
    L"again:\n",
    L"Не удалось удалить следующее. Закройте программы, которые это используют, и запустите "
    L"удаление снова:\n"};
inline constexpr Said LinksLeft{
    L"These links lead out of the k-nolva folder, and removing them here would also delete what "
    L"they lead to. Delete the links yourself, then run the uninstaller again:\n",
    L"Эти ссылки ведут за пределы папки k-nolva, и их удаление здесь удалило бы и то, на что они "
    L"ссылаются. Удалите ссылки сами и запустите удаление снова:\n"};
// The last line of a list cut short, around the count: "… and 110 more".
inline constexpr Said MoreBefore{L"\u2026 and ", L"\u2026 и ещё "};
inline constexpr Said MoreAfter{L" more", L""};
// Then the folder the install is in.
inline constexpr Said InstalledElsewhere{
    L"k-nolva is installed in a folder that is no longer in this user's Local AppData folder, so "
    L"which files are its own cannot be checked. Move Local AppData back to where it was when "
    L"k-nolva was installed, then run the uninstaller again. k-nolva's folder:\n",
    L"k-nolva установлен в папке, которой больше нет в папке Local AppData этого пользователя, "
    L"поэтому нельзя проверить, какие файлы принадлежат ему. Верните Local AppData туда, где она "
    L"была при установке k-nolva, и запустите удаление снова. Папка k-nolva:\n"};
// The headline when the uninstaller refused before removing anything.
inline constexpr Said NotRemoved{L"k-nolva was not removed", L"k-nolva не удалён"};
inline constexpr Said NotInstalled{L"k-nolva is not installed", L"k-nolva не установлен"};

} // namespace said
