/*
 * Isolates a test from the process-wide state that content lookup depends on: the working folder,
 * four environment variables and the published package. SetUp saves and clears that state and
 * TearDown restores it, while carry may be called in between to write a small package and publish
 * it.
 */
#pragma once
// A test inside a fresh working folder, with the wizard's folder variables unset and nothing
// published on this thread; everything is put back afterwards. `carry` publishes a package head
// that carries the given files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "qv_installer/summary.h"
#include "qv_selfextract/modular.h"
#include "support/temp_dir.h"

class CarriedFixture : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"QV_I18N_DIR", "QV_LINKS_DIR", "QV_NOTES_DIR", "QV_TIPS_DIR"};

  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "work");
    std::filesystem::current_path(dir_ / "work");
    for (const char* v : kVars) {
      // Only variables that were set are remembered, so TearDown can tell one to restore from one
      // to unset, even if its old value was empty.
      if (const char* old = std::getenv(v)) old_env_[v] = old;
      unsetenv(v);
    }
    qv_installer::content::publish(std::nullopt);
  }
  void TearDown() override {
    // Leaves the temporary folder before dir_ is destroyed, which happens after TearDown.
    std::filesystem::current_path(old_cwd_);
    for (const char* v : kVars) {
      if (auto it = old_env_.find(v); it != old_env_.end())
        setenv(v, it->second.c_str(), 1);
      else
        unsetenv(v);
    }
    qv_installer::content::publish(std::nullopt);
  }
  // tips_toml goes in ahead of [content], so it has to be whole TOML lines ending in a newline.
  void carry(const std::map<std::string, std::string>& files, const std::string& tips_toml = "") {
    std::string meta =
        "schema_version = 1\n[run]\ngame_id = \"g\"\n[modules]\nexpected = []\n" + tips_toml + "[content]\n";
    // TOML drops the newline right after the opening quotes, so the value starts with text itself.
    // Backslashes in text act as escapes, and three quotes in a row would end the value early.
    for (const auto& [name, text] : files) meta += "\"" + name + "\" = \"\"\"\n" + text + "\"\"\"\n";
    const std::string head = "#!/bin/sh\nexit 0\n";
    qv_test::write_file(dir_ / "g.run", head + qv_selfextract::modular::head_trailer(head.size(), meta));
    qv_installer::content::publish(dir_ / "g.run");
  }

  qv_test::TempDir dir_;
  std::filesystem::path old_cwd_;
  std::map<std::string, std::string> old_env_;
};
