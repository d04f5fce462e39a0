#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_peer.h"
#include "held_port.h"
#include "qv_core/steam/cef.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam::cef;
using nlohmann::json;
using qv_test::FakePeer;

namespace {

Endpoint at(const FakePeer& p) { return Endpoint{"127.0.0.1", p.port()}; }

FakePeer::Handler list_reply(std::string head_lines, std::string body) {
  return [=](int fd, const std::string&) { FakePeer::send_all(fd, FakePeer::http(head_lines, body)); };
}
std::string shared_list() {
  return R"([{"title":"Other","id":"x"},{"title":"SharedJSContext","id":"abc"},{"title":"SharedJSContext","id":"second"}])";
}
FakePeer::Handler shared_reply() {
  const std::string b = shared_list();
  return list_reply("Content-Length: " + std::to_string(b.size()) + "\r\n", b);
}
// Upgrades, reads the request frame, then sends the given frames.
FakePeer::Handler ws_reply(std::vector<std::string> frames, std::string* request = nullptr) {
  return [=](int fd, const std::string&) {
    FakePeer::send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    std::string req = FakePeer::read_client_frame(fd);
    if (request) *request = req;
    for (const auto& f : frames) FakePeer::send_all(fd, f);
  };
}
std::string answer(const json& result) { return FakePeer::frame(1, json{{"id", 1}, {"result", result}}.dump()); }

}  // namespace

TEST(CefEncoders, Base64AndLiterals) {
  EXPECT_EQ(to_base64(""), "");
  EXPECT_EQ(to_base64("abc"), "YWJj");
  EXPECT_EQ(to_base64("ab"), "YWI=");
  EXPECT_EQ(to_base64("a"), "YQ==");
  auto r = random16();
  auto key = to_base64(std::string_view(reinterpret_cast<const char*>(r.data()), 16));
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==");
  EXPECT_EQ(as_string("a\"b\\c\nд\x01\t"), "\"a\\\"b\\\\c\\nд\\u0001\\t\"");
}

TEST(CefEncoders, FrameLengthForms) {
  struct Case {
    size_t n;
    std::string prefix;
  };
  const Case cases[] = {{125, std::string("\x81\xFD", 2)},
                        {126, std::string("\x81\xFE\x00\x7E", 4)},
                        {65535, std::string("\x81\xFE\xFF\xFF", 4)},
                        {65536, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)}};
  const std::array<unsigned char, 4> mask{1, 2, 3, 4};
  for (const auto& c : cases) {
    const std::string payload(c.n, 'a');
    auto f = encode_text_frame(payload, mask);
    ASSERT_EQ(f.size(), c.prefix.size() + 4 + c.n);
    EXPECT_EQ(f.substr(0, c.prefix.size()), c.prefix) << c.n;
    EXPECT_EQ(static_cast<unsigned char>(f[c.prefix.size() + 4]), 'a' ^ 1);
    EXPECT_EQ(static_cast<unsigned char>(f[c.prefix.size() + 5]), 'a' ^ 2);
  }
}

TEST(CefMarker, CreatedOnceAndLeftAlone) {
  qv_test::TempDir root;
  EXPECT_FALSE(key_present(root.path()));
  auto p = enable_debugging(root.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root / ".cef-enable-remote-debugging");
  EXPECT_TRUE(key_present(root.path()));
  EXPECT_EQ(fs::file_size(*p), 0u);
  const auto t = fs::last_write_time(*p);
  EXPECT_EQ(*enable_debugging(root.path()), *p);
  EXPECT_EQ(fs::last_write_time(*p), t);
  EXPECT_FALSE(enable_debugging(root / "missing"));
}

TEST(CefTransport, NothingListeningAndTheCache) {
  forget_answer();
  const qv_test::HeldPort dead;
  const Endpoint ep{"127.0.0.1", dead.port()};
  auto r = run("1", ep);
  ASSERT_FALSE(r);
  ASSERT_TRUE(std::holds_alternative<NotResponding>(r.error().kind));
  EXPECT_EQ(r.error().display(), "отладчик Steam не отвечает на 127.0.0.1:" + std::to_string(ep.port));
  EXPECT_EQ(CefError{NotResponding{Endpoint{}.text()}}.display(), "отладчик Steam не отвечает на 127.0.0.1:8080");

  qv_test::FakeClock clock;
  EXPECT_FALSE(available(ep, clock));
  {
    // The peer now answers, but the stored "no" still serves for ten seconds.
    FakePeer peer({list_reply("content-length: 2\r\n", "[]")});
    const Endpoint live = at(peer);
    EXPECT_TRUE(available(live, clock));  // another endpoint: its own probe
    clock.advance(std::chrono::seconds(9));
    EXPECT_TRUE(available(live, clock));  // served from the cache, no second connection
  }
  clock.advance(std::chrono::seconds(1));
  const qv_test::HeldPort other;
  EXPECT_FALSE(available(Endpoint{"127.0.0.1", other.port()}, clock));
  forget_answer();
}

TEST(CefTransport, TargetListHeads) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    std::optional<std::string> error;  // display text; nullopt: parses
    size_t count = 0;
  };
  const Case cases[] = {
      {"lower-case name, empty list", "content-length: 2\r\n", "[]", std::nullopt, 0},
      {"plus sign", "Content-Length: +2\r\n", "[]", std::nullopt, 0},
      {"bad values skipped", "Content-Length: -2\r\nContent-Length: 2x\r\nCONTENT-LENGTH:  12 \r\n",
       "\xEF\xBB\xBF[{\"a\":1}]", std::nullopt, 1},
      {"no length", "X-Length: 2\r\n", "[]", "отладчик Steam: ответ без Content-Length"},
      {"no bracket", "Content-Length: 2\r\n", "{}", "отладчик Steam: ответ без списка"},
      {"not one array", "Content-Length: 5\r\n", "[1]xx", ""},
      {"short body", "Content-Length: 10\r\n", "[]", "отладчик Steam: failed to fill whole buffer"},
      {"nested within the bound", "Content-Length: 512\r\n", std::string(256, '[') + std::string(256, ']'),
       std::nullopt, 1},
      {"nested past the bound", "Content-Length: 263186\r\n", std::string(131593, '[') + std::string(131593, ']'),
       "отладчик Steam: JSON nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    FakePeer peer({list_reply(c.head, c.body)});
    auto r = contexts(at(peer));
    if (!c.error) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(r->size(), c.count) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      ASSERT_TRUE(std::holds_alternative<Protocol>(r.error().kind)) << c.name;
      if (!c.error->empty()) {
        EXPECT_EQ(r.error().display(), *c.error) << c.name;
      }
    }
  }
  // Empty list: available, but no shared context.
  FakePeer peer({list_reply("content-length: 2\r\n", "[]")});
  auto p = context_path(at(peer));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "в отладчике Steam нет контекста SharedJSContext");
}

TEST(CefTransport, RequestsAndFirstSharedContext) {
  std::string list_head, ws_head, request;
  {
    FakePeer peer({[&](int fd, const std::string& h) {
                     list_head = h;
                     shared_reply()(fd, h);
                   },
                   [&](int fd, const std::string& h) {
                     ws_head = h;
                     ws_reply({answer({{"result", {{"type", "number"}, {"value", 7}}}})}, &request)(fd, h);
                   }});
    auto r = run("6 + 1", at(peer));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, json(7));
  }
  const std::string host =
      list_head.substr(list_head.find("Host: "), list_head.find("\r\nConnection") - list_head.find("Host: "));
  EXPECT_EQ(list_head, "GET /json HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(ws_head.starts_with("GET /devtools/page/abc HTTP/1.1\r\n" + host +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "));
  EXPECT_TRUE(ws_head.ends_with("\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  EXPECT_EQ(
      request,
      R"({"id":1,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":"6 + 1","returnByValue":true}})");
}

TEST(CefTransport, Answers) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::optional<json> value;
    std::string error;
  };
  const json one = {{"result", {{"value", "ok"}}}};
  std::string big(70000, 'z');
  const Case cases[] = {
      {"events, pings and other ids skipped",
       {FakePeer::frame(1, R"({"method":"Runtime.consoleAPICalled","params":{}})"), FakePeer::frame(9, "hi"),
        FakePeer::frame(1, R"({"id":2,"result":{}})"), FakePeer::frame(2, "bin"), answer(one)},
       json("ok"),
       ""},
      {"nothing returned", {answer({{"result", {{"type", "undefined"}}}})}, json(nullptr), ""},
      {"long answer", {answer({{"result", {{"value", big}}}})}, json(big), ""},
      {"split message reassembled",
       {FakePeer::frame(1, R"({"id":1,"result":{"resu)", false), FakePeer::frame(0, R"(lt":{"value":5}}})")},
       json(5),
       ""},
      {"error member",
       {FakePeer::frame(1, R"({"id":1,"error":{"message":"bad","code":-32000}})")},
       std::nullopt,
       R"(отладчик Steam: {"code":-32000,"message":"bad"})"},
      {"exception",
       {answer({{"exceptionDetails", {{"text", "Uncaught boom"}}}, {"result", {{"type", "object"}}}})},
       std::nullopt,
       "Steam не принял ярлык: Uncaught boom"},
      {"exception without text",
       {answer({{"exceptionDetails", {{"line", 1}}}})},
       std::nullopt,
       "Steam не принял ярлык: исключение в SteamClient"},
      {"close frame", {FakePeer::frame(8, "")}, std::nullopt, "отладчик Steam: отладчик закрыл соединение"},
      {"not json", {FakePeer::frame(1, "{nope")}, std::nullopt, ""},
      {"error member nested past the bound",
       {FakePeer::frame(1, R"({"id":1,"error":)" + std::string(65518, '[') + std::string(65518, ']') + "}")},
       std::nullopt,
       "отладчик Steam: JSON nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    FakePeer peer({shared_reply(), ws_reply(c.frames)});
    auto r = run("x", at(peer));
    if (c.value) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(*r, *c.value) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(r.error().display(), c.error) << c.name;
      }
    }
  }
}

TEST(CefTransport, HandshakeRefusedAndHeadLimits) {
  {
    FakePeer peer({shared_reply(),
                   [](int fd, const std::string&) { FakePeer::send_all(fd, "HTTP/1.1 200 OK\r\nX: y\r\n\r\n"); }});
    auto r = run("x", at(peer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "отладчик Steam: рукопожатие не вышло: HTTP/1.1 200 OK");
  }
  {
    FakePeer peer(
        {[](int fd, const std::string&) { FakePeer::send_all(fd, "HTTP/1.1 200 OK\r\n" + std::string(9000, 'h')); }});
    auto r = contexts(at(peer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "отладчик Steam: шапка без конца");
  }
  {
    FakePeer peer({[](int fd, const std::string&) { FakePeer::send_all(fd, "HTTP/1.1 200"); }});
    auto r = contexts(at(peer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "отладчик Steam: соединение закрылось");
  }
  {
    const std::string b = R"([{"title":"SharedJSContext","id":5}])";
    FakePeer peer({list_reply("Content-Length: " + std::to_string(b.size()) + "\r\n", b)});
    auto r = context_path(at(peer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "отладчик Steam: у контекста нет id");
  }
}

// A peer that sends a byte now and then never lets a single read time out: each request to the
// debugger has a deadline in all (30 s on the endpoint's clock).
TEST(CefTransport, APeerThatDripsIsGivenUpOnAtTheDeadline) {
  // Sends `head`, then one byte of `fill` every 50 ms until the client hangs up; counts the bytes.
  auto dripped = std::make_shared<std::atomic<int>>(0);
  auto drip = [dripped](std::string head) {
    return [head, dripped](int fd, const std::string&) {
      FakePeer::send_all(fd, head);
      for (int i = 0; i < 100000; ++i) {
        if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
        ++*dripped;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    };
  };
  struct Case {
    const char* name;
    std::vector<FakePeer::Handler> handlers;
    bool evaluate;
  };
  std::vector<Case> cases;
  cases.push_back({"the target list", {drip("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")}, false});
  cases.push_back({"the head of the target list", {drip("HTTP/1.1 200 OK\r\n")}, false});
  cases.push_back({"the evaluation's answer",
                   {shared_reply(),
                    [drip](int fd, const std::string& head) {
                      FakePeer::send_all(fd, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
                      (void)FakePeer::read_client_frame(fd);
                      drip(std::string("\x81\x7E\xFF\xFF", 4))(fd, head);
                    }},
                   true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dripped->store(0);
    FakePeer peer(std::move(c.handlers));
    qv_test::FakeClock clock;
    Endpoint ep = at(peer);
    ep.clock = &clock;
    auto asking = std::async(std::launch::async, [&]() -> std::optional<CefError> {
      if (c.evaluate) {
        auto r = run("1", ep);
        return r ? std::nullopt : std::optional<CefError>(r.error());
      }
      auto r = contexts(ep);
      return r ? std::nullopt : std::optional<CefError>(r.error());
    });
    // The request is under way, its deadline taken, once the drip has gone on for a while.
    for (int i = 0; i < 3000 && dripped->load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(dripped->load(), 5);
    EXPECT_EQ(asking.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(31));
    ASSERT_EQ(asking.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto r = asking.get();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->display(), "отладчик Steam: нет ответа за 30 с");
  }
}
