// Debugger bridge: the target list answer, and (inputs starting with 'W') the WebSocket stream
// that follows a good target list.
#include "fuzz.h"
#include "qv_core/steam/cef.h"

QV_FUZZ_TARGET(debugger) {
  namespace cef = qv_core::steam::cef;
  if (!data.empty() && data[0] == 'W') {
    const std::string list = R"([{"id":"A1","title":"SharedJSContext"}])";
    qv_fuzz::OneShotServer server(
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list,
         "HTTP/1.1 101 Switching Protocols\r\n\r\n" + std::string(data.substr(1))});
    (void)cef::run("1", cef::Endpoint{"127.0.0.1", server.port()});
    return;
  }
  qv_fuzz::OneShotServer server({std::string(data)});
  (void)cef::contexts(cef::Endpoint{"127.0.0.1", server.port()});
}
