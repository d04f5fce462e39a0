// Steam's own text files, laid out in a Steam folder: the library list (libraryfolders.vdf), an
// app manifest, the accounts (loginusers.vdf) and a profile's collections JSON. The input holds
// the four files split at "\n#--\n"; "%LIB%" in them stands for a second library folder.
// The library list starts at the root and names each existing library once; an installed app's
// folder exists; the active profile is a profile folder; putting an app into a collection leaves
// it there in a file that reads back, and doing it again changes nothing.
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_core/steam/app.h"
#include "qv_core/steam/collections.h"
#include "qv_core/steam/steam.h"

namespace {
namespace fs = std::filesystem;

class FixedClock final : public qv_base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  }
  std::chrono::steady_clock::time_point monotonic() const override { return {}; }
  void sleep(std::chrono::milliseconds) override {}
};

std::vector<std::string> sections(std::string_view data, const std::string& lib) {
  std::vector<std::string> out;
  for (;;) {
    const size_t cut = data.find("\n#--\n");
    out.push_back(qv_base::replace_all(data.substr(0, cut), "%LIB%", lib));
    if (cut == std::string_view::npos) break;
    data.remove_prefix(cut + 5);
  }
  return out;
}

std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c.string());
  return out;
}

void library(const fs::path& root) {
  namespace app = qv_core::steam::app;
  const auto libs = app::libraries(root);
  QV_FUZZ_CHECK(!libs.empty() && libs.front() == root);
  for (size_t i = 1; i < libs.size(); ++i) {
    std::error_code ec;
    QV_FUZZ_CHECK(fs::is_directory(libs[i] / "steamapps", ec));
    for (size_t j = 0; j < i; ++j) QV_FUZZ_CHECK(parts(libs[i]) != parts(libs[j]));
  }
  for (std::uint32_t id : {70u, 71u}) {
    const auto state = app::state(root, id);
    if (const auto* installed = std::get_if<app::Installed>(&state)) {
      std::error_code ec;
      QV_FUZZ_CHECK(fs::is_directory(installed->folder, ec));
    }
  }
}

void accounts(const fs::path& root) {
  auto active = qv_core::steam::resolve_active_profile(root);
  if (!active || !*active) return;
  QV_FUZZ_CHECK((*active)->parent_path() == root / "userdata");
  QV_FUZZ_CHECK(qv_core::steam::parse_u64((*active)->filename().string()).has_value());
  std::error_code ec;
  QV_FUZZ_CHECK(fs::is_directory(**active, ec));
}

void collection(const fs::path& profile, const std::string& json_text, bool present) {
  namespace col = qv_core::steam::collections;
  using nlohmann::json;
  const fs::path file = profile / "config" / "cloudstorage" / "cloud-storage-namespace-1.json";
  if (present) qv_fuzz::write(file, json_text);
  FixedClock clock;
  const std::string name = "Игры";
  if (!col::add_to_collection(profile, name, 70, clock)) {
    if (present) QV_FUZZ_CHECK(qv_fuzz::read(file) == json_text);
    return;
  }
  const std::string once = qv_fuzz::read(file);
  const json doc = json::parse(once, nullptr, false);
  QV_FUZZ_CHECK(doc.is_array());
  bool found = false;
  for (const auto& el : doc) {
    if (!el.is_array() || el.size() != 2 || !el[1].is_object()) continue;
    const auto key = el[1].find("key");
    const auto value = el[1].find("value");
    if (key == el[1].end() || !key->is_string() || !key->get<std::string>().starts_with("user-collections.")) continue;
    if (value == el[1].end() || !value->is_string()) continue;
    const json c = json::parse(value->get<std::string>(), nullptr, false);
    if (!c.is_object() || !c.contains("name") || c["name"] != name) continue;
    const auto added = c.find("added");
    // An "added" that is no list is the client's own business; the app is put into a list only.
    found = added == c.end() || !added->is_array() || std::find(added->begin(), added->end(), json(70)) != added->end();
    break;
  }
  QV_FUZZ_CHECK(found);
  QV_FUZZ_CHECK(col::add_to_collection(profile, name, 70, clock).has_value());
  QV_FUZZ_CHECK(qv_fuzz::read(file) == once);
}

}  // namespace

QV_FUZZ_TARGET(steam_files) {
  qv_fuzz::clear_scratch();
  const fs::path root = qv_fuzz::scratch() / "steam", lib = qv_fuzz::scratch() / "lib2";
  auto s = sections(data, lib.string());
  const bool collections_file = s.size() >= 4;
  s.resize(std::max<size_t>(s.size(), 4));
  std::error_code ec;
  for (const fs::path& d : {root / "steamapps" / "common" / "Game", lib / "steamapps" / "common" / "Other",
                            root / "config", root / "userdata" / "12345" / "config"})
    fs::create_directories(d, ec);
  qv_fuzz::write(root / "steamapps" / "libraryfolders.vdf", s[0]);
  qv_fuzz::write(root / "steamapps" / "appmanifest_70.acf", s[1]);
  qv_fuzz::write(lib / "steamapps" / "appmanifest_71.acf", s[1]);
  qv_fuzz::write(root / "config" / "loginusers.vdf", s[2]);
  library(root);
  accounts(root);
  collection(root / "userdata" / "12345", s[3], collections_file);
}
