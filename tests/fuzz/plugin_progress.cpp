// A plugin's output: every line that is not blank becomes one progress entry, a single trimmed
// line, and a "[level] message" entry written back the same way reads the same; output that is
// not UTF-8 is refused.
#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_core/plugin_runner/runner.h"

namespace {

class Answers final : public qv_base::CommandRunner {
 public:
  explicit Answers(std::string_view out) : out_(out) {}
  qv_base::IoResult<qv_base::ProcessResult> run(const qv_base::ProcessSpec&) override {
    qv_base::ProcessResult r;
    r.exit_code = 0;
    r.stdout_text = std::string(out_);
    return r;
  }
  qv_base::IoResult<int> spawn_detached(const qv_base::ProcessSpec&) override { return 0; }

 private:
  std::string_view out_;
};

}  // namespace

QV_FUZZ_TARGET(plugin_progress) {
  namespace pr = qv_core::plugin_runner::runner;
  Answers runner(data);
  pr::PluginRunner plugin(runner);
  const auto outcome = plugin.execute(qv_fuzz::scratch(), "run.sh", pr::Interpreter::Bash, {}, false, std::nullopt);
  if (!outcome) {
    QV_FUZZ_CHECK(!qv_base::is_valid_utf8(data));
    return;
  }
  size_t lines = 0;
  for (auto line : qv_base::split_lines(data)) lines += !qv_base::is_blank(line);
  QV_FUZZ_CHECK(outcome->progress.size() == lines);
  for (const auto& p : outcome->progress) {
    QV_FUZZ_CHECK(p.message.find('\n') == std::string::npos && qv_base::trim(p.message) == p.message);
    const std::string line = "[" + std::string(pr::level_word(p.level)) + "] " + p.message;
    const auto back = pr::parse_progress_line(line);
    QV_FUZZ_CHECK(back && *back == p);
  }
}
