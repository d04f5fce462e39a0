/*
 * Makes, records and removes a Windows shadow copy of the drive holding a folder, and translates
 * live paths to their place in that copy. take_snapshot() first has allowed() check the rights and
 * the file system, then runs a PowerShell script and accepts its output only if it has the
 * expected shape. The resulting id, device and volume can go through a text file with record() and
 * read_back(), so that a later caller can still remove the copy by its id. file_path() works on
 * strings alone and starts no process.
 */
#include "qv_core/shadow.h"

#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_config/record.h"
#include "qv_core/tree_files.h"

namespace qv_core::shadow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDrive = "папка игры на сетевом диске — снимок не сделать";
constexpr std::string_view kNotMade = "Windows не сделала снимок: ";

// The carriage return is cut only when a line feed follows it: "Denied\r\nmore" gives "Denied".
// Text without a line feed comes back whole.
std::string first_line(std::string_view text) {
  const size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A path cut into its drive (upper case, when it has one), whether it starts at a root, and its
// names; drive paths take both separators, other paths the host's.
struct Parts {
  std::optional<char> drive;
  bool rooted = false;
  std::vector<std::string> names;
};

Parts parts_of(std::string_view p) {
  Parts out;
  std::string_view rest = p;
  if (auto d = drive_letter(p)) {
    out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(*d)));
    // Skips everything through the colon, so "\\?\C:\Games" and "C:\Games" give the same parts.
    rest = rest.substr(rest.find(':') + 1);
  }
  // Without a drive a backslash is an ordinary character of a name, so this depends on out.drive
  // being set above.
  auto sep = [&](char c) { return c == '/' || (out.drive && c == '\\'); };
  out.rooted = !rest.empty() && sep(rest.front());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !sep(rest[end])) ++end;
    std::string_view name = rest.substr(start, end - start);
    // Doubled separators and "." vanish, so "C:\a\\.\b" equals "C:\a\b". A ".." is kept as a name
    // and not resolved.
    if (!name.empty() && name != ".") out.names.emplace_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Returns the letter in the case it was written. Network paths such as "\\server\share" have none,
// while "C:" and "C:name" both do.
std::optional<char> drive_letter(std::string_view path) {
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return path[0];
  return std::nullopt;
}

// Gives a single-quoted PowerShell literal in which each quote is doubled: it's becomes 'it''s'.
std::string ps_quoted(std::string_view text) {
  // ' and the four typographic single quotes PowerShell also ends a literal on.
  static const std::string_view quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (auto q : quotes) {
      // Compared as a byte sequence, because a typographic quote takes several bytes and has to be
      // doubled as a whole.
      if (text.substr(i).starts_with(q)) {
        out += q;
        out += q;
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out + "'";
}

Text powershell(std::string_view script, qv_base::CommandRunner& runner) {
  qv_base::ProcessSpec spec;
  // Callers parse what the script prints, and -NoProfile keeps a user's profile script from adding
  // output of its own.
  spec.argv = {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
  auto r = runner.run(spec);
  if (!r) return std::unexpected("PowerShell не запустился: " + r.error().display());
  if (r->exit_code != 0) return std::unexpected(first_line(qv_base::utf8_lossy(r->stderr_text)));
  return std::string(qv_base::trim(qv_base::utf8_lossy(r->stdout_text)));
}

// Returns the drive as "C:" when a snapshot is possible, else the reason as text. The script
// answers with one line, such as "True|NTFS", split at the bar below.
Text allowed(const fs::path& folder, qv_base::CommandRunner& runner) {
  auto letter = drive_letter(folder.native());
  if (!letter) return std::unexpected(std::string(kNoDrive));
  // drive_letter() lets through only an ASCII letter, so it goes into the script without quoting.
  const std::string drive(1, *letter);
  const std::string out =
      QV_TRY(powershell("$a=([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
                        ".IsInRole(544); \"$a|$((Get-Volume -DriveLetter " +
                            drive + ").FileSystem)\"",
                        runner));
  const size_t bar = out.find('|');
  const std::string admin = out.substr(0, bar);
  // Output without a bar leaves the name empty, and the NTFS test below then refuses it.
  const std::string fs_name = bar == std::string::npos ? "" : out.substr(bar + 1);
  if (admin != "True") return std::unexpected("сборщик запущен без прав администратора");
  if (qv_base::ascii_lower(fs_name) != "ntfs") return std::unexpected("диск " + drive + ": не NTFS (" + fs_name + ")");
  return drive + ":";
}

std::expected<Shadow, std::string> take_snapshot(const fs::path& folder, qv_base::CommandRunner& runner) {
  // allowed() gives "C:", and the backslash makes it the root "C:\". That form is also stored in
  // the Shadow, where file_path() needs it to match rooted paths.
  const std::string volume = QV_TRY(allowed(folder, runner)) + "\\";
  auto out =
      powershell("$r=Invoke-CimMethod -ClassName Win32_ShadowCopy -MethodName Create -Arguments @{Volume='" + volume +
                     "';Context='ClientAccessible'}; if($r.ReturnValue -ne 0){\"rc $($r.ReturnValue)\"; exit "
                     "1}; $s=Get-CimInstance Win32_ShadowCopy | ? ID -eq $r.ShadowID; "
                     "\"$($r.ShadowID)|$($s.DeviceObject)\"",
                 runner);
  if (!out) return std::unexpected(std::string(kNotMade) + out.error());
  const size_t bar = out->find('|');
  if (bar == std::string::npos || bar == 0 || !out->starts_with("{")) {
    return std::unexpected(std::string(kNotMade) + *out);
  }
  const std::string device = out->substr(bar + 1);
  // If the script's second query finds no copy, the text after the bar is empty and is refused
  // here. The prefix is exactly 14 characters long.
  if (device.size() < 14 || !device.starts_with("\\\\?\\GLOBALROOT"))
    return std::unexpected(std::string(kNotMade) + *out);
  return Shadow{out->substr(0, bar), device, volume};
}

qv_base::IoResult<void> record(const fs::path& file, const Shadow& shadow) {
  auto w = QV_TRY(tree_files::LineWriter::create(file));
  // The order id, device, volume is the file's format; read_back() tells them apart by line
  // position only.
  QV_TRY(w.write(shadow.id + "\n" + shadow.device + "\n" + shadow.volume + "\n"));
  return w.finish();
}

std::optional<Shadow> read_back(const fs::path& file) {
  auto text = qv_config::record::read_utf8_file(file);
  if (!text) return std::nullopt;
  const auto lines = qv_base::split_lines(*text);
  // Further lines are ignored, and the three values are taken without checking their form.
  if (lines.size() < 3) return std::nullopt;
  return Shadow{std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
}

// Removes by id, not by device. The outcome is dropped, so callers cannot tell a removed copy from
// one that was not found or could not be removed.
void remove(const Shadow& shadow, qv_base::CommandRunner& runner) {
  (void)powershell(
      "Get-CimInstance Win32_ShadowCopy | Where-Object { $_.ID -eq " + ps_quoted(shadow.id) + " } | Remove-CimInstance",
      runner);
}

// Swaps the volume's part of the path for the device: with volume "C:\", "c:\Games\a.txt" becomes
// the device followed by "\Games\a.txt". The volume root itself gives the bare device, with no
// separator at the end.
std::optional<fs::path> file_path(const Shadow& shadow, const fs::path& path) {
  const Parts volume = parts_of(shadow.volume);
  const Parts file = parts_of(path.native());
  // The length test also protects std::equal below, which would read past the end of a shorter
  // file.names. A path like "C:Games" is not rooted and so does not match "C:\".
  if (volume.drive != file.drive || volume.rooted != file.rooted || file.names.size() < volume.names.size()) {
    return std::nullopt;
  }
  // Names are compared exactly, including case; only the drive letter was brought to one case.
  if (!std::equal(volume.names.begin(), volume.names.end(), file.names.begin())) return std::nullopt;
  const char sep = file.drive ? '\\' : '/';
  std::string out = shadow.device;
  for (size_t i = volume.names.size(); i < file.names.size(); ++i) out += sep + file.names[i];
  return fs::path(out);
}

}  // namespace qv_core::shadow
