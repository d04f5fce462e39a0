#include "qv_installer/installer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "qv_base/io_error.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_installer/events.h"

namespace qv_installer {
namespace fs = std::filesystem;
using qv_core::output::ErrorCode;

fs::path lock_folder() { return qv_base::user_data_dir(); }

namespace {

std::pair<std::string, std::string> read_holder(const fs::path& who) {
  const std::string text = qv_base::read_file(who).value_or("");
  auto lines = qv_base::split_lines(text);
  std::optional<std::string> name, pid;
  if (lines.size() > 0) name = std::string(lines[0]);
  if (lines.size() > 1) pid = std::string(lines[1]);
  return {name.value_or("другая игра"), pid.value_or("?")};
}

// One line of install.who: a control character in a name would split it or garble the message.
std::string one_line(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

}  // namespace

std::expected<InstallerLock, AppError> InstallerLock::take(const fs::path& folder, const std::string& holder) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows when the file is opened
  fs::path lock_path = folder / "install.lock";
  // A FIFO or a link at its place is refused at once, never waited on or written through.
  auto opened = qv_base::open_regular_to_write(lock_path, O_WRONLY | O_CREAT, 0644);
  if (!opened) {
    return std::unexpected(
        AppError::of("замок установщика " + lock_path.string() + ": " + opened.error().display(), ErrorCode::IoError));
  }
  qv_base::UniqueFd fd = std::move(*opened);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    fd.reset();
    if (err == EWOULDBLOCK) {
      auto [name, pid] = read_holder(folder / "install.who");
      if (EVENTS.load()) print_progress_line("fail", "error", "INSTALLER_BUSY: " + name);
      return std::unexpected(AppError::of(
          "Установщик уже занят: ставится «" + name + "» (процесс " + pid + "). Повторите, когда закончит.",
          ErrorCode::InstallerBusy));
    }
    return std::unexpected(AppError::of("замок установщика " + lock_path.string() + ": " + qv_base::os_error_text(err),
                                        ErrorCode::IoError));
  }
  // Written beside and renamed, never through what stands at its place (a link is replaced, a
  // FIFO refused); a failure only weakens the busy message.
  (void)qv_base::owned::write_file(folder / "install.who", one_line(holder) + "\n" + std::to_string(getpid()) + "\n");
  return InstallerLock(std::move(fd));
}

}  // namespace qv_installer
