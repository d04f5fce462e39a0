// Which machine code a failure gets, from I/O errors and engine errors alike.
#include "qv_installer/classify.h"

#include <gtest/gtest.h>

namespace {

using qv_base::IoError;
using qv_base::IoKind;
using qv_core::CoreError;
using qv_core::output::code_text;

// Builds an I/O error from a kind and a text alone, for cases that start from no errno.
IoError io(IoKind kind, std::string text = "x") { return IoError{kind, std::move(text), std::nullopt}; }

// I/O errors are classed by kind: a full disk or an exceeded quota gives DISK_SPACE_INSUFFICIENT,
// invalid data gives PACK_CORRUPT, and the rest here give IO_ERROR. The message has no say, so an
// error of kind other whose text speaks of disk space is still IO_ERROR.
TEST(Classify, IoKindsAndEngineErrorsGetTheirMachineCodes) {
  struct IoCase {
    IoError error;
    const char* code;
  } io_cases[] = {
      {IoError::from_errno(ENOSPC), "DISK_SPACE_INSUFFICIENT"},
      {IoError::from_errno(EDQUOT), "DISK_SPACE_INSUFFICIENT"},
      {io(IoKind::storage_full), "DISK_SPACE_INSUFFICIENT"},
      {IoError::invalid_data("chunk c is corrupt"), "PACK_CORRUPT"},
      {IoError::from_errno(ENOENT), "IO_ERROR"},
      {IoError::from_errno(EACCES), "IO_ERROR"},
      {io(IoKind::other, "disk space words in an I/O error"), "IO_ERROR"},
  };
  for (const auto& c : io_cases) {
    // The I/O cases have no name of their own, so the message tells them apart when one fails.
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(code_text(qv_installer::classify_io(c.error)), c.code);
  }

  // An engine error that wraps an I/O error gets that error's code, even when the path names a
  // runtime: ENOENT on /proton/x is IO_ERROR, not PROTON_UNAVAILABLE. An error made by other()
  // without a cause is judged by its text, so "not enough Disk Space on /games" gives
  // DISK_SPACE_INSUFFICIENT, and a text that fits no rule ends as INTERNAL_ERROR.
  struct CoreCase {
    const char* name;
    CoreError error;
    const char* code;
  } core_cases[] = {
      {"out of space", CoreError::io(IoError::from_errno(ENOSPC, "/games/x/data.pak")), "DISK_SPACE_INSUFFICIENT"},
      {"quota", CoreError::io(IoError::from_errno(EDQUOT)), "DISK_SPACE_INSUFFICIENT"},
      {"out of space in a runtime's folder",
       CoreError::io(IoError::from_errno(ENOSPC, "/steam/compatibilitytools.d/x")), "DISK_SPACE_INSUFFICIENT"},
      {"plain I/O", CoreError::io(IoError::from_errno(EACCES, "/games/x")), "IO_ERROR"},
      {"I/O naming a runtime", CoreError::io(IoError::from_errno(ENOENT, "/proton/x")), "IO_ERROR"},
      {"damaged stream", CoreError::io(IoError::invalid_data("zstd: Unknown frame descriptor")), "PACK_CORRUPT"},
      {"damaged with context", CoreError::other("unpack failed: bad tar", IoError::invalid_data("bad tar")),
       "PACK_CORRUPT"},
      {"digest mismatch", CoreError::pack_corrupt({"chunk c is corrupt", "c", "a", "b", std::nullopt}), "PACK_CORRUPT"},
      {"steam", CoreError::steam_running(), "STEAM_RUNNING"},
      {"runtime", CoreError::proton_unavailable("GE-Proton9"), "PROTON_UNAVAILABLE"},
      {"plugin", CoreError::plugin_failed("p", "exit 1"), "PLUGIN_FAILED"},
      {"plugin cycle", CoreError::plugin_cycle("a -> b -> a"), "PLUGIN_FAILED"},
      {"text of disk space", CoreError::other("not enough Disk Space on /games"), "DISK_SPACE_INSUFFICIENT"},
      {"text of i/o", CoreError::other("I/O error: gone"), "IO_ERROR"},
      {"anything else", CoreError::other("something odd"), "INTERNAL_ERROR"},
  };
  for (const auto& c : core_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_text(qv_installer::classify_core(c.error)), c.code);
  }
}

}  // namespace
