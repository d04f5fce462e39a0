/*
 * Keeps the engine's texts in one constant table and answers lookups in it. The numeric value of a
 * key is the index of its row, so a lookup is a single array access without a search, and a
 * compile-time check on the row order is what makes that indexing valid. The two `word` overloads
 * are layered: the plain one picks the language column, and the other passes that text on to have
 * its placeholders filled. Nothing here changes at run time, so the calls need no setup and no
 * particular order.
 */
#include "qv_core/install/words.h"

#include <array>

namespace qv_core::install {
namespace {

using enum Word;

// Rows follow the enumerators of `Word`, so a key put in the middle of the enum needs its row at
// the same place here. The array takes its length from the rows, which lets the check below notice
// a missing or extra one. Both texts of a row carry the same placeholder names, because one set of
// values serves either language; renaming a placeholder means changing both texts and the callers
// that fill it. In the verify_chunk row the space after the hex escape also ends it: a hex digit
// there would be read as part of the escape.
constexpr std::array kWords = std::to_array<WordRow>({
    {writing_to_disk, "Записываю данные на диск", "Writing the data to disk"},
    {unpack_skipped_installed, "уже установлено, распаковка пропущена: {modules}",
     "already installed, unpack skipped: {modules}"},
    {unpack_nothing_to_do, "распаковывать нечего — всё выбранное уже установлено",
     "nothing to unpack — everything chosen is already installed"},
    {unpack_resumed, "продолжаем: уже распаковано {size}", "carrying on: {size} already unpacked"},
    {verify_start, "Проверка архивов: {n} кусков, {size} сжатых данных",
     "Checking the archives: {n} chunk(s), {size} of compressed data"},
    {verify_chunk, "сверен кусок {chunk} \xC2\xB7 {pos}", "chunk {chunk} checked \xC2\xB7 {pos}"},
    {verify_done, "Все {n} кусков совпали с записанными цифрами", "All {n} chunk(s) matched their recorded digests"},
    {unpack_chunk, "кусок", "chunk"},
    {unpack_block, "блок", "block"},
    {unpack_bundle, "пачка файлов", "a bundle of files"},
    {unpack_ledger_tar, "уже распакован", "already unpacked"},
    {unpack_ledger_stream, "уже на месте", "already there"},
    {unpack_ledger_batch, "уже собран", "already assembled"},
    {unpack_skip, "уже стоит", "already installed"},
    {runtime_unpacking_carried, "Распаковываю Proton из пакета: {folder}", "Unpacking the packaged Proton: {folder}"},
    {runtime_carried_installed, "рантайм из сборки установлен: {runtime}",
     "runtime installed from the package: {runtime}"},
    {runtime_left_out, "из рантайма сборки не скопировано: {what}", "not copied from the package's runtime: {what}"},
    {runtime_steam_installing, "{runtime} нет на диске — Steam ставит его, жду",
     "{runtime} is not on disk — Steam is installing it, waiting"},
    {runtime_steam_installed, "{runtime} установлен через Steam", "{runtime} installed through Steam"},
    {runtime_steam_downloading, "Steam качает {runtime}: {percent}%", "Steam is downloading {runtime}: {percent}%"},
    {runtime_steam_did_not_install,
     "Нужен {runtime}, а Steam его не поставил. Установи его в Steam (Библиотека → Инструменты) и запусти установку "
     "снова.",
     "{runtime} is needed and Steam did not install it. Install it in Steam (Library → Tools) and start the install "
     "again."},
    {runtime_nowhere, "Нужен {runtime}, но его нет ни на этой машине, ни в сборке.",
     "{runtime} is needed, and it is neither on this machine nor in the package."},
    {delete_left, "Не удалось удалить записанное этой установкой: {what}",
     "What this install wrote could not be deleted: {what}"},
    {staging_left, "Не удалось удалить то, что прежний запуск распаковал для модуля, который не выбран: {what}",
     "What an earlier run unpacked for a module not chosen now could not be deleted: {what}"},
    {operation_required_failed, "Обязательная операция {op} не выполнена: {why}",
     "Required operation {op} failed: {why}"},
    {operation_failed, "Операция {op} не выполнена: {why}", "Operation {op} failed: {why}"},
    {steam_profiles_unreadable, "профили Steam в {folder} не прочитались ({why}): ярлык не добавлен",
     "Steam profiles in {folder} could not be read ({why}): no shortcut added"},
    {steam_artwork_not_written, "обложки «{name}» не записались в профиль Steam {profile}: {why}",
     "artwork for \"{name}\" was not written to Steam profile {profile}: {why}"},
    {steam_shortcut_not_written, "ярлык «{name}» не записался в shortcuts.vdf профиля Steam {profile}: {why}",
     "shortcut \"{name}\" was not written to shortcuts.vdf of Steam profile {profile}: {why}"},
    {steam_tool_not_mapped, "{tool} для «{name}» не записался в {file} ({why}): выберите его в свойствах игры в Steam",
     "{tool} for \"{name}\" was not written to {file} ({why}): pick it in the game's properties in Steam"},
    {steam_starting, "Запускаю Steam", "Starting Steam"},
    {steam_not_started, "Steam не удалось запустить: {why}", "Steam could not be started: {why}"},
    {steam_client_stale,
     "Steam открыт, а его отладчик не отвечает: ярлык в библиотеку сейчас не записать — клиент затрёт запись своей "
     "копией на выходе. Закройте Steam и поставьте заново либо просто перезапустите его: отладчик мы уже включили, и "
     "дальше закрывать не понадобится.",
     "Steam is open and its debugger does not answer: the shortcut cannot be put into the library now, as the client "
     "writes its own copy over it when it exits. Close Steam and install again, or simply restart it: the debugger is "
     "switched on now, so it will not need closing again."},
    {steam_earlier_not_removed, "прежний ярлык «{name}» не убран из {where}: {why}",
     "the earlier shortcut \"{name}\" was not removed from {where}: {why}"},
    {steam_folder_not_text,
     "имя папки игры {folder} — не текст UTF-8: Steam не запустит игру по такому пути, ярлык в Steam не добавлен",
     "the name of the game folder {folder} is not UTF-8 text: Steam cannot start the game from such a path, so no "
     "Steam shortcut was added"},
    {library_not_recorded, "Не удалось записать игру в библиотеку: {why}",
     "The game could not be recorded in the library: {why}"},
    {library_remade,
     "Библиотека {path} была повреждена ({why}): она сохранена как {kept} и собрана заново по записям в папках игр "
     "(игр: {n})",
     "The library {path} was damaged ({why}): it was kept as {kept} and made anew from the records in the game "
     "folders ({n} game(s))"},
    {library_remade_lost,
     "Библиотека {path} была повреждена ({why}): она сохранена как {kept} и собрана заново по записям в папках игр "
     "(игр: {n}); в этих папках записей не нашлось: {lost}",
     "The library {path} was damaged ({why}): it was kept as {kept} and made anew from the records in the game "
     "folders ({n} game(s)); no records were found in these folders: {lost}"},
    {library_copies_left_out,
     "Эти папки хранят запись игры, которая записана в библиотеку по другой папке (копии?), и не записаны: {copies}",
     "These folders hold the record of a game recorded in the library at another folder (copies?) and were left "
     "out: {copies}"},
    {library_copy, "{folder} ({game}, записана по {recorded})", "{folder} ({game}, recorded at {recorded})"},
    {library_more, "и ещё {n}", "and {n} more"},
});

// Two conditions together prove that indexing by key is right: row i holds key i, and the table
// reaches the last key. The loop alone would accept a table whose final rows are missing, since
// the rows that are there would still match.
constexpr bool in_key_order() {
  // For example, verify_start is 4 and verify_chunk is 5; with their rows swapped, row 4 would
  // hold key 5 and the result is false at i = 4.
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (static_cast<std::size_t>(kWords[i].key) != i) return false;
  // library_more has the value 40, so the table must have 41 rows. The line counts on library_more
  // being the last enumerator: a key added after it has to take its place here, or the comparison
  // still measures against the old end.
  return static_cast<std::size_t>(library_more) + 1 == kWords.size();
}
// A row out of place stops the build here; otherwise the program would run and show the text of
// another key.
static_assert(in_key_order(), "one row a key, in the order of the keys");

}  // namespace

// The span looks into static storage, so a caller may keep it for the life of the program.
// Position i in it is the row of the key with value i.
std::span<const WordRow> word_table() { return kWords; }

// The text comes back with its placeholders still in it, as a view of a string literal that stays
// valid for the whole run. The key must be a real enumerator, because the array access does not
// check its range. For example, unpack_block in English reads row 8 and gives "block".
std::string_view word(Word key, bool russian) {
  const WordRow& row = kWords[static_cast<std::size_t>(key)];
  return russian ? row.ru : row.en;
}

// The language is chosen first and the values are filled in afterwards, so the same `values` work
// for both texts. The result is a string of its own, unlike the view from the other overload. With
// runtime "Proton" and percent "40", runtime_steam_downloading in English becomes "Steam is
// downloading Proton: 40%".
std::string word(Word key, bool russian, qv_base::Fills values) { return qv_base::fill(word(key, russian), values); }

}  // namespace qv_core::install
