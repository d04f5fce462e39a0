// Host folders from HOME and USERPROFILE.
#include "qv_core/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using qv_core::host::Host;

// Sets HOME and USERPROFILE for one test and puts them back afterwards.
class Env {
 public:
  Env(std::optional<std::string> home, std::optional<std::string> profile) {
    // Old values are read before either variable changes; one that was unset stays nullopt, so the
    // destructor unsets it again instead of leaving it empty.
    save("HOME", home_);
    save("USERPROFILE", profile_);
    set("HOME", home);
    set("USERPROFILE", profile);
  }
  ~Env() {
    set("HOME", home_);
    set("USERPROFILE", profile_);
  }

 private:
  static void save(const char* k, std::optional<std::string>& out) {
    // Copied into a string at once, since a later setenv may invalidate the pointer getenv
    // returned.
    if (const char* v = std::getenv(k)) out = v;
  }
  static void set(const char* k, const std::optional<std::string>& v) {
    if (v)
      ::setenv(k, v->c_str(), 1);
    else
      ::unsetenv(k);
  }
  std::optional<std::string> home_, profile_;
};

TEST(Host, HomeWinsOverUserprofile) {
  Env env("/home/alice", "/Users/bob");
  EXPECT_EQ(qv_core::host::home_dir(), fs::path("/home/alice"));
  // The prefix root lies two levels above the home folder: /home/alice gives /, and
  // /drive/Users/bob in the next test gives /drive.
  EXPECT_EQ(Host().prefix_root(std::nullopt), fs::path("/"));
  EXPECT_EQ(Host::default_installdir(), fs::path("/home/alice/Games"));
  EXPECT_EQ(Host::desktop(), fs::path("/home/alice/Desktop"));
  // The user name is swapped for the last part of the home path and backslashes become slashes,
  // while `Users` keeps its spelling.
  EXPECT_EQ(Host().rewrite_prefix_path("Users\\steamuser\\AppData\\x.ini"), "Users/alice/AppData/x.ini");
}

TEST(Host, UserprofileAloneAndNeither) {
  {
    Env env(std::nullopt, "/drive/Users/bob");
    EXPECT_EQ(Host().prefix_root(std::nullopt), fs::path("/drive"));
  }
  Env env(std::nullopt, std::nullopt);
  EXPECT_FALSE(Host().prefix_root(std::nullopt));
  EXPECT_FALSE(Host::desktop());
  EXPECT_EQ(Host::default_installdir(), fs::path("Games"));
  EXPECT_EQ(Host().rewrite_prefix_path("users/x/y"), "users/x/y");
}

TEST(Host, PrefixPathRewriting) {
  Env env("/home/alice", std::nullopt);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"USERS/steamuser/Documents/save", "USERS/alice/Documents/save"},
      {"users\\someone", "users\\someone"},
      {"ProgramData/x/y", "ProgramData/x/y"},
      {"users/a/b/c/d", "users/alice/b/c/d"},
  };
  // `users\someone` has nothing after the user name, so it comes back untouched, backslash
  // included.
  for (const auto& c : cases) EXPECT_EQ(Host().rewrite_prefix_path(c.in), c.out) << c.in;
  // For a Linux host HOME plays no part: the path stays as it is, and a root exists only when a
  // prefix is given.
  EXPECT_EQ(Host(Host::Linux).rewrite_prefix_path("users/a/b"), "users/a/b");
  EXPECT_FALSE(Host(Host::Linux).prefix_root(std::nullopt));
  EXPECT_EQ(Host(Host::Linux).prefix_root(fs::path("/p")), fs::path("/p/pfx/drive_c"));
}

}  // namespace
