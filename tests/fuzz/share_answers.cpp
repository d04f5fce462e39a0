// The file share's answers: the token answer, then a download whose status line, headers (such as
// "Content-Range" and "Content-Length") and body come from the input, split at "\n#--\n". The
// token is taken exactly when the answer is a JSON object with a string "access_token"; a
// download either leaves the finished file, as long as it says, and no temporary file beside it,
// or leaves nothing; a resumed one never takes bytes that say they start elsewhere.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_source/fetched.h"

namespace {
namespace fs = std::filesystem;

class NoWait final : public qv_base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds) override {}
};

// The head's lines end in CRLF (a CR inside one is left out, so that the head ends where the
// input says); an empty line among them ends the head early and begins the body.
std::string answer(std::string_view head, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  for (auto line : qv_base::split_lines(head)) {
    std::string l(line);
    std::erase(l, '\r');
    out += l + "\r\n";
  }
  return out + "Connection: close\r\n\r\n" + std::string(body);
}

void token(std::string_view body, const std::string& base, const qv_source::fetched::Transport& transport) {
  using nlohmann::json;
  qv_fuzz::OneShotServer server({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + std::string(body)});
  const std::string here = base + std::to_string(server.port());
  const auto got = qv_source::fetched::take_token(here, "user", "secret", transport);
  const json doc = json::parse(body, nullptr, false);
  const bool has = doc.is_object() && doc.contains("access_token") && doc["access_token"].is_string();
  QV_FUZZ_CHECK(got.has_value() == has);
  if (got) QV_FUZZ_CHECK(*got == doc["access_token"].get<std::string>());
}

}  // namespace

QV_FUZZ_TARGET(share_answers) {
  using namespace qv_source::fetched;
  // The answers are on this machine; a proxy from the environment must not stand in between.
  static const bool direct = setenv("no_proxy", "127.0.0.1", 1) == 0 && setenv("NO_PROXY", "127.0.0.1", 1) == 0;
  (void)direct;
  Transport transport;
  transport.clock = std::make_shared<NoWait>();
  const std::string base = "http://127.0.0.1:";

  const size_t cut = data.find("\n#--\n");
  token(data.substr(0, cut), base, transport);
  if (cut == std::string_view::npos) return;
  std::string_view rest = data.substr(cut + 5);
  const size_t cut2 = rest.find("\n#--\n");
  const std::string_view head = rest.substr(0, cut2);
  const std::string_view body = cut2 == std::string_view::npos ? std::string_view() : rest.substr(cut2 + 5);

  qv_fuzz::clear_scratch();
  const fs::path dest = qv_fuzz::scratch() / "dl" / "g.run";
  // A body of odd length: a download cut off earlier left three bytes to resume from.
  const bool resumed = body.size() % 2 == 1;
  if (resumed) qv_fuzz::write(part_path(dest), "abc");
  // Every attempt, probe and part of the download gets the same answer.
  const std::string served = answer(head, body);
  const std::string_view sent = std::string_view(served).substr(served.find("\r\n\r\n") + 4);
  qv_fuzz::OneShotServer server(std::vector<std::string>(24, served));
  auto access = Access::fresh(base + std::to_string(server.port()), "pkg", "token", SourceKind::FileServer)
                    .with_transport(transport)
                    .with_streams(head.size() % 3 == 0 ? 2 : 1);
  const auto got = fetch(access, "g.run", dest);
  std::error_code ec;
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dest.parent_path(), ec)) left.push_back(e.path());
  if (!got) {
    QV_FUZZ_CHECK(!fs::exists(dest, ec));
    return;
  }
  QV_FUZZ_CHECK(left == std::vector<fs::path>{dest});
  QV_FUZZ_CHECK(fs::file_size(dest, ec) == *got);
  const std::string file = qv_fuzz::read(dest);
  // Every byte is the answer's, in its place, after the kept ones when the answer started there.
  // A chunked answer's body is not its bytes on the wire.
  if (qv_base::ascii_lower(head).find("transfer-encoding") != std::string::npos) return;
  const bool from_start = sent.starts_with(file);
  const bool after_kept = resumed && file.starts_with("abc") && sent.starts_with(std::string_view(file).substr(3));
  QV_FUZZ_CHECK(from_start || after_kept);
}
