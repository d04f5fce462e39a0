// File-share listing: any answer body gives entries or an error.
#include <cstdlib>

#include "fuzz.h"
#include "qv_source/fetched.h"

QV_FUZZ_TARGET(listing) {
  using namespace qv_source::fetched;
  // The answer is on this machine; a proxy from the environment must not stand in between.
  static const bool direct = setenv("no_proxy", "127.0.0.1", 1) == 0 && setenv("NO_PROXY", "127.0.0.1", 1) == 0;
  (void)direct;
  qv_fuzz::OneShotServer server({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) +
                                 "\r\nConnection: close\r\n\r\n" + std::string(data)});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  for (SourceKind kind : {SourceKind::FileServer}) {
    auto access = Access::fresh(base, "pkg", "token", kind);
    (void)access.list();
  }
}
