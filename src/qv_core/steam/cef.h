#pragma once
// The running Steam client's browser debugger: one Runtime.evaluate exchange per call over a
// WebSocket on the loopback interface, the operations that register and dress shortcuts through
// it, and the move of a prepared prefix and artwork to the id the client chose.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/io_error.h"
#include "qv_core/steam/grid.h"

namespace qv_core::steam::cef {

inline constexpr std::string_view kMarkerName = ".cef-enable-remote-debugging";
inline constexpr std::string_view kSharedContextTitle = "SharedJSContext";

// The client's debugger listens on 127.0.0.1:8080; tests point the transport at their own peer.
struct Endpoint {
  std::string host = "127.0.0.1";  // an IPv4 address
  std::uint16_t port = 8080;
  // The time each request's deadline is kept on; the system clock when none.
  const qv_base::Clock* clock = nullptr;
  std::string text() const { return host + ":" + std::to_string(port); }
};

struct NotResponding {
  std::string endpoint;
};
struct NoSharedContext {};
struct Protocol {
  std::string text;
};
struct Rejected {
  std::string text;
};
struct CefError {
  std::variant<NotResponding, NoSharedContext, Protocol, Rejected> kind;
  std::string display() const;
};

template <class T>
using CefResult = std::expected<T, CefError>;

// Marker file: its presence makes the client open its debugger when it starts.
bool key_present(const std::filesystem::path& steam_root);
qv_base::IoResult<std::filesystem::path> enable_debugging(const std::filesystem::path& steam_root);

// Whether the debugger answers its target list; the answer is kept for 10 seconds process-wide.
bool available(const Endpoint& ep = {}, const qv_base::Clock& clock = qv_base::system_clock());
void forget_answer();

// Evaluates a script in the shared context, its promise awaited; the value it produced, or null.
CefResult<nlohmann::json> run(std::string_view script, const Endpoint& ep = {});
CefResult<std::vector<nlohmann::json>> contexts(const Endpoint& ep = {});
CefResult<std::string> context_path(const Endpoint& ep = {});
CefResult<std::vector<std::string>> list_targets(const Endpoint& ep = {});
std::optional<std::string> why_unavailable(const Endpoint& ep = {});

// Encoders for script text and the handshake.
std::string as_string(std::string_view text);  // a JSON string literal
std::string to_base64(std::string_view bytes);
std::array<unsigned char, 16> random16();
// The client text frame carrying `payload`, masked with `mask`.
std::string encode_text_frame(std::string_view payload, const std::array<unsigned char, 4>& mask);

struct SteamShortcut {
  std::string name;
  std::string exe;  // full path, unquoted
  std::string start_dir;
  std::string launch_options;
  std::optional<std::string> compat_tool;
  bool steam_input_off = false;
};

// The scripts, exposed so their text can be checked; every package value is a JSON literal in them.
std::string register_script(const SteamShortcut& s);
std::string collection_script(std::uint32_t appid, std::string_view collection);
std::string install_app_script(std::uint32_t appid);

// Adds the shortcut, or updates the one of the same executable, and returns the client's id.
CefResult<std::uint32_t> register_shortcut(const SteamShortcut& s, const Endpoint& ep = {});
CefResult<void> set_launch_options(std::uint32_t appid, std::string_view options, const Endpoint& ep = {});
// Artwork, icon and collection of a shortcut the client holds; problems come back as texts.
std::vector<std::string> format_entry(std::uint32_t appid, const grid::Artwork& art, std::string_view collection,
                                      const Endpoint& ep = {});
CefResult<void> install_app(std::uint32_t appid, const Endpoint& ep = {});
CefResult<void> remove(std::uint32_t appid, const Endpoint& ep = {});
// The executable the client holds for a shortcut, as it stores it (quoted); empty when it knows none.
CefResult<std::string> shortcut_exe(std::uint32_t appid, const Endpoint& ep = {});

// Reading the scripts' answers (split out so each reading can be checked on its own).
CefResult<std::uint32_t> read_register_answer(const nlohmann::json& answer);

// Moves the compatibility-data folder and the profiles' artwork from the computed id to the
// assigned one; returns what it did as report lines.
std::vector<std::string> relocate(const std::filesystem::path& steam_root, std::uint32_t computed,
                                  std::uint32_t assigned);
// Copies a folder tree over another; links are never copied. Returns the files copied.
qv_base::IoResult<std::uint64_t> overlay(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qv_core::steam::cef
