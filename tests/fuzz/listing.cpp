// File-share listing: any answer body gives entries or an error.
#include "fuzz.h"
#include "qv_source/fetched.h"

QV_FUZZ_TARGET(listing) {
  using namespace qv_source::fetched;
  qv_fuzz::OneShotServer server({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) +
                                 "\r\nConnection: close\r\n\r\n" + std::string(data)});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  for (SourceKind kind : {SourceKind::FileServer}) {
    auto access = Access::fresh(base, "pkg", "token", kind);
    (void)access.list();
  }
}
