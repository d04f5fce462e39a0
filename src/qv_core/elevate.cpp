#include "qv_core/elevate.h"

#include <system_error>

#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_core::elevate {

Rights has_rights(qv_base::CommandRunner& runner) {
  qv_base::ProcessSpec spec;
  spec.argv = {"reg", "query", "HKU\\S-1-5-19"};
  auto r = runner.run(spec);
  if (!r) return Rights::Unknown;
  return r->exit_code == 0 ? Rights::Yes : Rights::No;
}

Rights has_rights() { return has_rights(qv_base::system_runner()); }

std::string ps_quote(std::string_view text) {
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (auto q : kQuotes) {
      if (text.substr(i, q.size()) == q) {
        out.append(q);
        out.append(q);
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string launch_script(const fs::path& program, const std::vector<std::string>& args) {
  std::string script =
      "try { $p = Start-Process -FilePath '" + ps_quote(program.string()) + "' -Verb RunAs -Wait -PassThru";
  fs::path parent = program.parent_path();
  std::error_code ec;
  if (!parent.empty() && fs::is_directory(parent, ec))
    script += " -WorkingDirectory '" + ps_quote(parent.string()) + "'";
  if (!args.empty()) {
    script += " -ArgumentList ";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) script += ",";
      script += "'" + ps_quote(args[i]) + "'";
    }
  }
  script += "; exit $p.ExitCode } catch { exit 1223 }";
  return script;
}

qv_base::IoResult<int> launch(qv_base::CommandRunner& runner, const fs::path& program,
                              const std::vector<std::string>& args) {
  qv_base::ProcessSpec spec;
  spec.argv = {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", launch_script(program, args)};
  return QV_TRY(runner.run(spec)).exit_code;
}

qv_base::IoResult<int> launch(const fs::path& program, const std::vector<std::string>& args) {
  return launch(qv_base::system_runner(), program, args);
}

}  // namespace qv_core::elevate
