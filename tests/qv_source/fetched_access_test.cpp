/*
 * Exercises how access to a file share is set up and used: choosing the server kind, building
 * addresses and headers, listing, logging in, renewing a token and keeping secrets out of error
 * text. The plain cases work on strings or an Access built directly. The others start a
 * ShareServer, fill its root folder or script its answers, then check both the returned result and
 * the requests the server recorded. Scripted answers are used up in the order given, and tokens
 * are numbered as they are issued, so the order of calls within a test matters. Failures are told
 * apart by their IoKind.
 */
#include <gtest/gtest.h>

#include "fetched_server.h"
#include "qv_source/fetched.h"
#include "support/fakes.h"

using namespace qv_source::fetched;
using qv_base::IoKind;

namespace {

// Each call makes a separate clock, so objects built from different calls do not share time.
std::shared_ptr<qv_test::FakeClock> fake_clock() { return std::make_shared<qv_test::FakeClock>(); }

}  // namespace

// Surrounding blanks and ASCII case are ignored, but the Cyrillic word matches only in lower case,
// so its capitals fall through to FileServer. Empty or unknown text is not an error but FileServer
// too, and the whole word has to match: "catalogue" is not Catalog.
TEST(FetchedAccess, SourceKindFromOptionText) {
  struct Case {
    const char* text;
    SourceKind::Value want;
  } cases[] = {
      {" Catalog\t", SourceKind::Catalog},   {"CATALOG", SourceKind::Catalog}, {"каталог", SourceKind::Catalog},
      {"КАТАЛОГ", SourceKind::FileServer},   {"", SourceKind::FileServer},     {"sftpgo", SourceKind::FileServer},
      {"catalogue", SourceKind::FileServer},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceKind::from_cli(c.text), c.want) << c.text;
}

TEST(FetchedAccess, ConnectionsAreClampedToOneToEight) {
  auto a = Access::fresh("https://h", "p", "t", SourceKind::FileServer);
  EXPECT_EQ(a.connections(), 1u);
  // A count out of range is moved to the nearest bound instead of being refused: 0 becomes 1 and
  // 20 becomes 8.
  EXPECT_EQ(a.with_streams(0).connections(), 1u);
  EXPECT_EQ(a.with_streams(5).connections(), 5u);
  EXPECT_EQ(a.with_streams(20).connections(), 8u);
}

TEST(FetchedAccess, UrlEncodingKeepsSlashesAndEscapesEveryOtherByte) {
  EXPECT_EQ(urlencode("a-b.c_d~e/F9"), "a-b.c_d~e/F9");
  // A plus sign has to be escaped as well, since many servers read a bare one in a query as a
  // space.
  EXPECT_EQ(urlencode("a b+c&d?e=%"), "a%20b%2Bc%26d%3Fe%3D%25");
  // Escaping works on UTF-8 bytes, not letters: this one letter is the two bytes D1 91, so it
  // gives two escapes.
  EXPECT_EQ(urlencode("ё"), "%D1%91");
}

TEST(FetchedAccess, AddressesAndHeadersOfBothKinds) {
  auto server = Access::fresh("https://share.example//", "/games/x/", "t k", SourceKind::FileServer);
  // The slashes ending the base and those around the folder are dropped before joining, so exactly
  // one stands between the pieces.
  EXPECT_EQ(server.link("a b.toml"), "https://share.example/api/v2/user/files?path=/games/x/a%20b.toml");
  auto headers = server.headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer t k"}));

  auto cat = Access::fresh("https://share.example//", "/games/x/", "t k", SourceKind::Catalog);
  // The catalogue gets its token twice: escaped in the address, where a raw space would break the
  // query, and unescaped in a header. Since the address itself holds a secret, error texts must
  // not quote it.
  EXPECT_EQ(cat.link("a b.toml"), "https://share.example/файл/games/x/a%20b.toml?key=t%20k");
  EXPECT_EQ(cat.headers()[0], (std::pair<std::string, std::string>{"X-QVI-Token", "t k"}));
  // The fixed piece stays as it is; Cyrillic in the folder is escaped byte by byte.
  auto ru = Access::fresh("https://s", "игры", "k", SourceKind::Catalog);
  EXPECT_EQ(ru.link("я"), "https://s/файл/%D0%B8%D0%B3%D1%80%D1%8B/%D1%8F?key=k");
}

TEST(FetchedAccess, RenewalDebugTextHidesThePassword) {
  Renewal r{"player", "hunter2"};
  // The login stays readable, so the text still tells which account is meant.
  std::string text = r.debug();
  EXPECT_NE(text.find("Продление"), std::string::npos);
  EXPECT_NE(text.find("логин"), std::string::npos);
  EXPECT_NE(text.find("player"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(FetchedAccess, PlainHttpIsRefusedUnlessLoopback) {
  auto remote = Access::fresh("http://share.example", "p", "tok", SourceKind::FileServer);
  auto listed = remote.list();
  ASSERT_FALSE(listed);
  // invalid_input sets an address refused by its form apart from a bad answer by the share, which
  // list reports as other.
  EXPECT_EQ(listed.error().kind, IoKind::invalid_input);
  auto token = take_token("http://share.example", "u", "pw");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind, IoKind::invalid_input);
  EXPECT_FALSE(fetch(remote, "a", qv_test::TempDir() / "a"));
  EXPECT_FALSE(check_share_address("ftp://share.example"));
  EXPECT_FALSE(check_share_address("share.example/x"));

  // The loopback exception has to hold for the IPv4, named and bracketed IPv6 forms, with or
  // without a port or path.
  for (const char* ok : {"https://share.example", "http://127.0.0.1:8080", "http://localhost/x", "http://[::1]:1"}) {
    EXPECT_TRUE(check_share_address(ok)) << ok;
  }
  // The host must be compared whole: a test of its beginning would take this name for loopback,
  // though it can resolve to any machine.
  EXPECT_FALSE(check_share_address("http://127.0.0.1.example.com"));

  // A real request over plain HTTP shows that the exception reaches list and not just the address
  // check. No trust file is needed, as there is no certificate to verify.
  qv_test::ShareServer plain(qv_test::ShareServer::Options{.tls = false});
  qv_test::write_file(plain.root() / "p" / "a.txt", "hello");
  auto local = Access::fresh(plain.base(), "p", "tok-0", SourceKind::FileServer);
  auto entries = local.list();
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(entries->size(), 1u);
}

TEST(FetchedAccess, ListsBothKindsOfServer) {
  qv_test::ShareServer server;
  qv_test::write_file(server.root() / "games" / "x" / "game.run", "12345");
  std::filesystem::create_directories(server.root() / "games" / "x" / "base.game");
  for (SourceKind kind : {SourceKind::FileServer, SourceKind::Catalog}) {
    auto access = server.access("/games/x/", kind, fake_clock());
    auto entries = access.list();
    ASSERT_TRUE(entries) << entries.error().message;
    // The comparison depends on order. A folder is listed with size 0, and the file with the 5
    // bytes of "12345".
    std::vector<Entry> want{{"base.game", 0, true}, {"game.run", 5, false}};
    // The file server shows when each entry changed; the catalogue shows nothing of it.
    for (auto& e : *entries) {
      EXPECT_EQ(e.modified.empty(), kind == SourceKind::Catalog) << e.name;
      // The time of change differs from run to run, so it is checked for presence only and blanked
      // before whole entries are compared.
      e.modified.clear();
    }
    EXPECT_EQ(*entries, want);
  }
  auto dirs = server.requests("dirs");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0]["path"], "/games/x");
  EXPECT_EQ(dirs[0]["auth"], "Bearer tok-0");
  auto cat = server.requests("catalog_dir");
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0]["key"], "tok-0");
  // The same token arrives both in the query and in the header.
  EXPECT_EQ(cat[0]["qvi"], "tok-0");
  EXPECT_EQ(cat[0]["path"], "/games/x");  // answered under "/папка/"
}

TEST(FetchedAccess, ListingEntriesAreReadByTheirKeys) {
  qv_test::ShareServer server;
  server.listing("/p/sub", nlohmann::json::parse(R"([
    {"name": 7, "size": 1},
    "not an object",
    {"name": "plain", "size": 10, "mode": 420},
    {"name": "by-flag", "папка": true, "mode": 420},
    {"name": "by-mode", "mode": 2147484141, "size": -5},
    {"name": "odd", "size": "12", "mode": -1}
  ])"));
  auto entries = server.access("p", SourceKind::FileServer, fake_clock()).list("/sub/");
  ASSERT_TRUE(entries) << entries.error().message;
  // The first two items are skipped, as one has a number for a name and the other is no object.
  // "by-flag" is a folder by its flag and "by-mode" by its mode alone. A negative size and a size
  // given as text both become 0, and a mode of -1 does not make a folder.
  std::vector<Entry> want{{"plain", 10, false}, {"by-flag", 0, true}, {"by-mode", 0, true}, {"odd", 0, false}};
  EXPECT_EQ(*entries, want);

  // An answer that is not an array fails the whole listing, unlike a single bad item, which is
  // passed over.
  server.listing("/p/obj", nlohmann::json{{"name", "x"}});
  auto not_array = server.access("p", SourceKind::FileServer, fake_clock()).list("obj");
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().kind, IoKind::other);
  auto missing = server.access("p", SourceKind::Catalog, fake_clock()).list("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::other);
  EXPECT_EQ(missing.error().message.find("tok-0"), std::string::npos);
}

TEST(FetchedAccess, ListingRenewsARefusedTokenOnce) {
  qv_test::ShareServer server;
  std::filesystem::create_directories(server.root() / "p");
  // From here the server refuses tok-0, the token each new access starts with.
  server.expire_tokens();
  for (SourceKind kind : {SourceKind::FileServer, SourceKind::Catalog}) {
    auto plain = server.access("p", kind, fake_clock());
    auto refused = plain.list();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoKind::other);

    auto access = plain.with_renewal({"player", "secret"});
    auto entries = access.list();
    ASSERT_TRUE(entries) << entries.error().message;
    // The copy made before shares the renewed token.
    EXPECT_EQ(plain.token(), access.token());
    EXPECT_NE(access.token(), "tok-0");
    server.expire_tokens();
  }
  // One login for each kind: the listings without renewal data have nothing to log in with and end
  // at the refusal.
  EXPECT_EQ(server.requests("token").size(), 2u);
}

TEST(FetchedAccess, LoginOutcomes) {
  qv_test::ShareServer server;
  qv_source::fetched::Transport t;
  t.ca_file = qv_test::ShareServer::ca_file();
  t.clock = fake_clock();

  // The base may end in a slash here too. This is the server's first login, hence tok-1 below.
  auto ok = take_token(server.base() + "/", "player", "secret", t);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "tok-1");

  auto refused = take_token(server.base(), "player", "wrong", t);
  ASSERT_FALSE(refused);
  // Only refused credentials give permission_denied; the broken answers below give other, so a
  // caller can tell a withdrawn login from a faulty share.
  EXPECT_EQ(refused.error().kind, IoKind::permission_denied);
  EXPECT_EQ(refused.error().message, "доступ к раздаче отозван — проверьте подписку в мини-аппе");

  // The next three logins take these in turn: valid JSON without access_token, a body that is not
  // JSON, and a server error.
  server.script("token", {{{"body", R"({"token": "x"})"}}, {{"body", "<html>"}}, {{"status", 500}}});
  auto no_token = take_token(server.base(), "player", "secret", t);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().kind, IoKind::other);
  EXPECT_EQ(no_token.error().message, "раздача не выдала токен");
  auto not_json = take_token(server.base(), "player", "secret", t);
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind, IoKind::other);
  auto failing = take_token(server.base(), "player", "secret", t);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().kind, IoKind::other);
  for (const auto* e : {&refused, &no_token, &not_json, &failing}) {
    EXPECT_EQ(e->error().message.find("secret"), std::string::npos);
  }
}

TEST(FetchedAccess, ATokenWithControlCharactersIsAFailedLogin) {
  // The token goes into a request header: a line break would add headers of the share's choosing.
  qv_test::ShareServer server;
  qv_source::fetched::Transport t;
  t.ca_file = qv_test::ShareServer::ca_file();
  t.clock = fake_clock();
  HttpClient client(std::chrono::seconds(5), std::chrono::seconds(5), qv_test::ShareServer::ca_file());
  auto access = server.access("p", SourceKind::FileServer, fake_clock()).with_renewal({"player", "secret"});
  // These raw strings hold JSON escapes, not the control characters themselves. A raw control byte
  // would make the JSON invalid and fail the login for another reason; escaped, it appears only
  // after parsing, so the token itself has to be checked. DEL (7f) lies outside the range below 20
  // hex and needs its own case.
  for (const char* token : {R"(tok\r\nX-Evil: injected)", R"(tok\nx)", R"(tok\u0000x)", R"(tok\tx)", R"(tok\u007fx)"}) {
    SCOPED_TRACE(token);
    const std::string body = std::string(R"({"access_token": ")") + token + "\"}";
    // Scripted twice, once for take_token and once for renew; with a single copy the renewal would
    // get an ordinary answer and succeed.
    server.script("token", {{{"body", body}}, {{"body", body}}});
    auto login = take_token(server.base(), "player", "secret", t);
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().kind, IoKind::other);
    EXPECT_EQ(login.error().message, "раздача не выдала токен");
    EXPECT_FALSE(access.renew(client));
    // A failed renewal leaves the old token in place.
    EXPECT_EQ(access.token(), "tok-0");
  }
}

TEST(FetchedAccess, RenewalOutcomes) {
  qv_test::ShareServer server;
  HttpClient client(std::chrono::seconds(5), std::chrono::seconds(5), qv_test::ShareServer::ca_file());
  qv_test::LogCapture logs;

  auto bare = server.access("p", SourceKind::FileServer, fake_clock());
  // Without renewal data renew gives up before asking the server, so the first login below still
  // yields tok-1.
  EXPECT_FALSE(bare.renew(client));
  EXPECT_TRUE(server.requests("token").empty());

  auto access = bare.with_renewal({"player", "secret"});
  EXPECT_TRUE(access.renew(client));
  EXPECT_EQ(access.token(), "tok-1");
  EXPECT_TRUE(logs.contains("share access renewed"));

  server.script("token", {{{"same", true}}, {{"body", "{}"}}, {{"status", 500}}});
  EXPECT_FALSE(access.renew(client));  // the same token again
  EXPECT_FALSE(access.renew(client));  // no token in the answer
  // The capture keeps every line, so this must be checked before the third renewal, the only one
  // of the three that logs the failure.
  EXPECT_FALSE(logs.contains("getting a new one failed"));
  EXPECT_FALSE(access.renew(client));
  EXPECT_TRUE(logs.contains("access expired, and getting a new one failed"));
  EXPECT_EQ(access.token(), "tok-1");

  auto wrong = bare.with_renewal({"player", "nope"});
  EXPECT_FALSE(wrong.renew(client));
  EXPECT_EQ(logs.text().find("nope"), std::string::npos);
}

TEST(FetchedAccess, TlsIsVerifiedAndSecretsStayOutOfErrors) {
  qv_test::ShareServer server;
  std::filesystem::create_directories(server.root() / "p");
  // Without the test trust file the throw-away certificate is not trusted.
  auto untrusted = Access::fresh(server.base(), "p", "tok-0", SourceKind::Catalog);
  auto refused = untrusted.list();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.find("tok-0"), std::string::npos);
  // The certificate names 127.0.0.1 only; another name for the same host is refused.
  Transport t;
  t.ca_file = qv_test::ShareServer::ca_file();
  auto wrong_name =
      Access::fresh("https://localhost:" + std::to_string(server.port()), "p", "tok-0", SourceKind::Catalog)
          .with_transport(t);
  auto mismatch = wrong_name.list();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message.find("tok-0"), std::string::npos);
  // Both connections ended at the certificate check, before a request was sent, so the key never
  // reached the server.
  EXPECT_TRUE(server.requests("catalog_dir").empty());

  // A closed port: curl's text is passed on without the address and its key.
  auto closed = Access::fresh("https://127.0.0.1:1", "p", "sekrit-key", SourceKind::Catalog).with_transport(t);
  auto err = closed.list();
  ASSERT_FALSE(err);
  // Hiding the address must not empty the message: the cause still has to be readable.
  EXPECT_FALSE(err.error().message.empty());
  EXPECT_EQ(err.error().message.find("sekrit-key"), std::string::npos);
  // Finding "key=" would show that part of the address got through even if the token in it had
  // been masked.
  EXPECT_EQ(err.error().message.find("key="), std::string::npos);
}

TEST(FetchedRedaction, SecretsAndTheirEscapedFormsAreReplaced) {
  EXPECT_EQ(redact("bad key a b in https://h/x?key=a%20b now", {"https://h/x?key=a%20b", "a b"}),
            "bad key *** in *** now");
  // An empty secret has to be ignored, since it would match at every position.
  EXPECT_EQ(redact("tok tok", {"tok", ""}), "*** ***");
  // The secret given alone still takes its escaped form along, wherever that form shows.
  EXPECT_EQ(redact("refused a%20b, retrying with a b", {"a b"}), "refused ***, retrying with ***");
  EXPECT_EQ(redact("nothing here", {}), "nothing here");
}

// A token answer is a few values: one that carries a great many beside its token is no login
// answer, and is refused while it is parsed rather than built whole.
TEST(FetchedAccess, ATokenAnswerOfAGreatManyValuesIsAFailedLogin) {
  qv_test::ShareServer server;
  qv_source::fetched::Transport t;
  t.ca_file = qv_test::ShareServer::ca_file();
  t.clock = fake_clock();
  auto answer = [](std::size_t pad) {
    std::string body = R"({"access_token": "tok-9", "pad": [)";
    for (std::size_t i = 0; i < pad; ++i) body += i ? ",0" : "0";
    return body + "]}";
  };
  struct Case {
    std::size_t pad;
    // The two answers differ by one zero and lie on either side of the limit. Even in the refused
    // one the zeros alone number one less than the limit, so the answer's other values count as
    // well.
    bool taken;
  } cases[] = {{kTokenAnswerMostValues - 2, true}, {kTokenAnswerMostValues - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pad);
    server.script("token", {{{"body", answer(c.pad)}}});
    auto login = take_token(server.base(), "player", "secret", t);
    if (c.taken) {
      ASSERT_TRUE(login) << login.error().message;
      EXPECT_EQ(*login, "tok-9");
    } else {
      ASSERT_FALSE(login);
      // The token stands before the padding in the body, yet the login fails: nothing read before
      // the limit is reached may be used.
      EXPECT_EQ(login.error().kind, IoKind::other);
    }
  }
}
