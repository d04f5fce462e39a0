// Importing a rewritten copy of a .reg file with the system's `reg`, or a Proton build's regedit.
#include <fcntl.h>
#include <stdlib.h>

#include <system_error>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/elevate.h"
#include "qv_core/regedit/regedit.h"

namespace fs = std::filesystem;

namespace qv_core::regedit {
namespace {

auto logger() { return qv_base::log::get("qv_core::regedit"); }

constexpr std::string_view kDeclined = "в правах администратора отказано";

std::string windows_form(const fs::path& p) {
  std::string s = qv_base::utf8_lossy(p.string());
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// The temporary copy; removed when the import ends, however it ends.
class TempCopy {
 public:
  ~TempCopy() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);  // own temp: the mkstemps copy made below
    }
  }
  qv_base::IoResult<void> create(std::string_view bytes) {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
    std::string tmpl = (tmp / "qv-reg-XXXXXX.reg").string();
    qv_base::UniqueFd fd(::mkstemps(tmpl.data(), 4));
    if (!fd) return std::unexpected(qv_base::IoError::from_errno(errno));
    path_ = tmpl;
    QV_TRY(qv_base::write_all(fd.get(), bytes));
    return fd.close();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Prepared {
  qv_core::text::Encoding encoding;
  std::size_t rewritten;
};

std::expected<Prepared, CoreError> prepare(TempCopy& copy, const fs::path& reg_file, std::string_view install_win,
                                           std::string_view exe_win, const fs::path& exe, std::string_view game_name) {
  auto text = qv_core::text::read(reg_file);
  if (!text) return std::unexpected(CoreError::io(text.error()));
  auto rewritten = rewrite_paths_in_text(text->text, install_win, exe_win, exe.string(), game_name);
  if (auto w = copy.create(text->bytes(rewritten.text)); !w) return std::unexpected(CoreError::io(w.error()));
  return Prepared{text->encoding, rewritten.count};
}

bool names_denial(const std::string& output) {
  const std::string lower = qv_base::to_lower(output);
  for (std::string_view w : {"denied", "отказано", "доступ"})
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::expected<RegImportReport, CoreError> import_reg_file_windows(const fs::path& reg_file, const fs::path& install_dir,
                                                                  const fs::path& exe, std::string_view game_name,
                                                                  qv_base::CommandRunner& runner) {
  TempCopy copy;
  const Prepared prepared =
      QV_TRY(prepare(copy, reg_file, windows_form(install_dir), windows_form(install_dir / exe), exe, game_name));

  qv_base::ProcessSpec spec;
  spec.argv = {"reg", "import", copy.path().string()};
  auto first = runner.run(spec);
  if (!first) return std::unexpected(CoreError::io(first.error()));

  RegImportReport report{"", prepared.rewritten, first->exit_code, prepared.encoding};
  if (first->exit_code != 0) {
    report.output = decode_output(first->stdout_text + first->stderr_text);
    if (names_denial(report.output)) {
      logger()->info("[reg] {}: needs rights, asking", qv_base::utf8_lossy(reg_file.string()));
      auto elevated = qv_core::elevate::launch(runner, "reg", {"import", copy.path().string()});
      if (!elevated) return std::unexpected(CoreError::io(elevated.error()));
      if (*elevated == 0) {
        report.output.clear();
        report.code = 0;
      } else if (*elevated == 1223) {
        report.output = std::string(kDeclined);
        report.code = 1223;
      } else {
        report.code = *elevated;
      }
    }
    if (report.code != 0) logger()->warn("[reg] reg import returned {}: {}", report.code, report.output);
  }
  return report;
}

std::expected<RegImportReport, CoreError> import_reg_file(const fs::path& runtime, const fs::path& compat_data,
                                                          const fs::path& steam_root, const fs::path& reg_file,
                                                          const fs::path& install_dir, const fs::path& exe,
                                                          std::string_view game_name, qv_base::CommandRunner& runner) {
  TempCopy copy;
  const Prepared prepared =
      QV_TRY(prepare(copy, reg_file, to_windows_path(install_dir), to_windows_path(install_dir / exe), exe, game_name));

  qv_base::ProcessSpec spec;
  spec.argv = {runtime.string(), "run", "regedit", "/S", copy.path().string()};
  spec.env = {{"STEAM_COMPAT_DATA_PATH", compat_data.string()},
              {"STEAM_COMPAT_CLIENT_INSTALL_PATH", steam_root.string()}};
  auto r = runner.run(spec);
  if (!r) return std::unexpected(CoreError::other("regedit failed to start: " + r.error().message));

  for (const char* rel : {"files/bin/wineserver", "dist/bin/wineserver"}) {
    const fs::path server = runtime.parent_path() / rel;
    std::error_code ec;
    if (!fs::is_regular_file(server, ec)) continue;
    qv_base::ProcessSpec wait;
    wait.argv = {server.string(), "-w"};
    wait.env = {{"WINEPREFIX", (compat_data / "pfx").string()}};
    (void)runner.run(wait);
    break;
  }
  if (r->exit_code != 0)
    return std::unexpected(CoreError::other("regedit exited with code " + std::to_string(r->exit_code) + " for " +
                                            qv_base::utf8_lossy(reg_file.string())));
  return RegImportReport{"", prepared.rewritten, 0, prepared.encoding};
}

}  // namespace qv_core::regedit
