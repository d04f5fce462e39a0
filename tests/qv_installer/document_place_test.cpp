#include "qv_installer/document_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "../qv_core/no_source.h"
#include "qv_core/output/documents.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace dp = qv_installer::document_place;

// Where a link leads is known only once the install placed it: a document below a link (or a
// file) of the package is refused before anything is installed, also through a link of the
// user's that leads there, as is the folder a module is unpacked into first.
TEST(DocumentPlace, BelowALinkOfThePackageOrInItsStagingIsRefused) {
  qv_test::TempDir d;
  qv_selfextract::header::ArchiveMap map;
  map.chunks["t1"].files = {"game.base/data/levels/level1.txt", "game.base/docs"};  // docs -> data, a link
  const qv_core_test::NoSource package(map);
  qv_core::install::InstallTarget target;
  target.install_dir = d / "Game";
  target.modules = {"game.base"};
  fs::create_directory_symlink(d / "Game/docs/levels", d / "to-levels");
  struct Case {
    fs::path doc;
    std::string says;  // empty: not refused
  } cases[] = {
      {d / "Game/docs/levels/level1.txt", "lies below " + (d / "Game/docs").string()},
      {d / "to-levels/level1.txt", "lies below " + (d / "Game/docs").string()},
      {d / "Game/docs", "is a file this install puts in"},
      {d / "Game/data/levels/level1.txt", "is a file this install puts in"},
      {d / "Game/data", "is a folder this install makes"},
      {d / "Game/game.base", "where this install unpacks module game.base"},
      {d / "Game/game.base/result.toml", "where this install unpacks module game.base"},
      {d / "Game/result.toml", ""},
      {d / "Game/data/result.toml", ""},
      {d / "elsewhere/result.toml", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.string());
    const auto refused = dp::refused_by_install(c.doc, package, target);
    if (c.says.empty()) {
      EXPECT_FALSE(refused) << *refused;
    } else {
      ASSERT_TRUE(refused);
      EXPECT_NE(refused->find(c.says), std::string::npos) << *refused;
      EXPECT_TRUE(refused->starts_with("--output-toml " + c.doc.string())) << *refused;
    }
  }
}

// The place a path names is where the system would put a file of that name: links on the way and
// at the end followed, a link to nothing too, ".." taken from where a link led.
TEST(DocumentPlace, ThePlaceIsWhereEveryLinkLeads) {
  qv_test::TempDir d;
  fs::create_directories(d / "a/b");
  qv_test::write_file(d / "file", "x");
  fs::create_directory_symlink("a/b", d / "to-b");
  fs::create_symlink("to-b/doc.toml", d / "doc-link");
  fs::create_symlink(d / "made/later/doc.toml", d / "dangling");
  fs::create_symlink("chain2", d / "chain1");
  fs::create_symlink("dangling", d / "chain2");
  fs::create_symlink("loop2", d / "loop1");
  fs::create_symlink("loop1", d / "loop2");
  struct Case {
    fs::path path;
    fs::path real;  // empty: an error
  } cases[] = {
      {d / "a/b/doc.toml", d / "a/b/doc.toml"},
      {d / "to-b/doc.toml", d / "a/b/doc.toml"},
      {d / "doc-link", d / "a/b/doc.toml"},
      {d / "to-b/../doc.toml", d / "a/doc.toml"},
      {d / "dangling", d / "made/later/doc.toml"},
      {d / "chain1", d / "made/later/doc.toml"},
      {d / "missing/../x/./doc.toml", d / "x/doc.toml"},
      {d / "loop1", {}},
      {d / "file/doc.toml", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto real = dp::real_place(c.path);
    if (c.real.empty()) {
      EXPECT_FALSE(real) << *real;
    } else {
      ASSERT_TRUE(real) << real.error();
      // The temporary folder itself may be reached through a link.
      EXPECT_EQ(*real, *dp::real_place(c.real.parent_path()) / c.real.filename());
    }
  }
}

// A document of ours is told by its envelope as our readers read it: the first key and one of
// the three bodies. Other TOML, text or nothing is not one.
TEST(DocumentPlace, ADocumentIsToldByItsEnvelope) {
  namespace out = qv_core::output;
  out::PlanOutput plan;
  plan.plan.installdir = "/g";
  out::InstallOutput install;
  install.install.modules.push_back({"a.base", "installed", 7, std::nullopt});
  out::ErrorOutput error;
  error.error = {out::ErrorCode::Stopped, "stopped", {}};
  for (const auto& text : {*plan.to_toml(), *install.to_toml(), *error.to_toml()}) EXPECT_TRUE(dp::is_document(text));
  EXPECT_TRUE(dp::is_document("# a comment\n\nschema_version = 2\n[install]\nstatus = \"ok\"\nduration_seconds = 1\n"));
  for (const char* text : {"", "schema_version = 1\n", "schema_version = 1\n[game]\nid = \"x\"\n",
                           "[error]\ncode = \"STOPPED\"\nmessage = \"m\"\nschema_version = 1\n",
                           "schema_version = 1\n[error]\ncode = \"stopped\"\nmessage = \"m\"\n", "my notes\n",
                           "schema_version = 1\n[install]\nstatus = \"success\"\n"})
    EXPECT_FALSE(dp::is_document(text)) << text;
}

// What stands at the place, judged: only nothing, an empty file or an earlier document may be
// replaced, a pipe is written into; anything else is refused naming why, and a name that can
// name no file is the command line's fault.
TEST(DocumentPlace, WhatStandsThereIsJudged) {
  qv_test::TempDir d;
  using K = dp::Standing::Kind;
  using R = dp::Refusal::Kind;
  qv_test::write_file(d / "empty", "");
  qv_test::write_file(d / "notes", "mine\n");
  qv_test::write_file(d / "old.toml", "schema_version = 1\n\n[error]\ncode = \"IO_ERROR\"\nmessage = \"m\"\n");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  fs::create_directories(d / "folder");
  fs::create_directories(d / "game/.quorvex");
  struct Case {
    fs::path doc;
    std::optional<K> kind;
    R refused = R::refused;
    std::string says = "";
  } cases[] = {
      {d / "new/doc.toml", K::nothing},
      {d / "empty", K::empty_file},
      {d / "old.toml", K::document},
      {d / "pipe", K::stream},
      {"/dev/null", K::stream},
      {d / "notes", std::nullopt, R::refused, "bytes that are not a document"},
      {d / "folder", std::nullopt, R::folder, "is a folder"},
      {fs::path((d / "folder").string() + "/"), std::nullopt, R::bad_name, "names a folder"},
      {d / "new/..", std::nullopt, R::bad_name, "names a folder"},
      {"", std::nullopt, R::bad_name, "an empty path"},
      {d / "notes/doc.toml", std::nullopt, R::refused, "not a folder"},
      {d / "game/.quorvex/doc.toml", std::nullopt, R::refused, ".quorvex/"},
      {d / "cache/.qv-cache.lock", std::nullopt, R::refused, "lock of a download cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.string());
    const auto judged = dp::judge(c.doc);
    if (c.kind) {
      ASSERT_TRUE(judged) << judged.error().text;
      EXPECT_EQ(judged->kind, *c.kind);
    } else {
      ASSERT_FALSE(judged);
      EXPECT_EQ(judged.error().kind, c.refused);
      EXPECT_NE(judged.error().text.find(c.says), std::string::npos) << judged.error().text;
    }
  }
}
