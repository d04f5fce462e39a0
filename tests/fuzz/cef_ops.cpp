// The debugger bridge's operations read the value the client's script answered: an id comes back
// only from {ok: true, appid: <unsigned 32-bit>}, an install counts only after {ok: true}, a
// collection is quiet only after {ok: true}. The input is that value as JSON (any other bytes
// stand as a string); a value nested past what the bridge accepts is left out here.
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_core/steam/cef.h"

namespace {
using nlohmann::json;

constexpr int kDepth = 64;

std::string exchange(const json& value) {
  const std::string answer = json{{"id", 1}, {"result", {{"result", {{"type", "object"}, {"value", value}}}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  std::string frame = "\x81";
  frame += static_cast<char>(127);
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((answer.size() >> shift) & 0xFF);
  return "HTTP/1.1 101 Switching Protocols\r\n\r\n" + frame + answer;
}

std::string target_list() {
  const std::string list = R"([{"id":"A1","title":"SharedJSContext"}])";
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list;
}

bool ok_true(const json& v) { return v.is_object() && v.contains("ok") && v["ok"].is_boolean() && v["ok"].get<bool>(); }

}  // namespace

QV_FUZZ_TARGET(cef_ops) {
  namespace cef = qv_core::steam::cef;
  bool deep = false;
  json value = json::parse(
      data,
      [&](int depth, json::parse_event_t, json&) {
        deep = deep || depth > kDepth;
        return !deep;
      },
      false);
  if (deep) return;
  if (value.is_discarded()) value = qv_base::utf8_lossy(data);

  const std::string ws = exchange(value);
  qv_fuzz::OneShotServer server({target_list(), ws, target_list(), ws, target_list(), ws});
  const cef::Endpoint ep{"127.0.0.1", server.port()};

  const auto id = cef::register_shortcut(cef::SteamShortcut{"Игра", "/g/run.sh", "/g", "", std::nullopt, false}, ep);
  const bool has_id = ok_true(value) && value.contains("appid") && value["appid"].is_number_integer() &&
                      value["appid"].get<std::int64_t>() >= 0 && value["appid"].get<std::uint64_t>() <= 0xFFFFFFFFu;
  QV_FUZZ_CHECK(id.has_value() == has_id);
  if (id) QV_FUZZ_CHECK(*id == value["appid"].get<std::uint64_t>());

  QV_FUZZ_CHECK(cef::install_app(70, ep).has_value() == ok_true(value));
  QV_FUZZ_CHECK(cef::format_entry(70, {}, "Игры", ep).empty() == ok_true(value));
}
