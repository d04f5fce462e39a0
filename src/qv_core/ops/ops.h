#pragma once
// Package operations of module.toml: copy, remove, replace, extract and rename, each confined
// to the install folder or to the compatibility prefix's drive_c.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv_config/module.h"
#include "qv_core/host.h"
#include "qv_core/ops/support.h"

namespace qv_core::ops {

using qv_config::module::Operation;
using qv_config::module::OperationKind;
using qv_config::module::OperationRoot;

struct Roots {
  std::filesystem::path install;
  std::filesystem::path module;                 // where copy and extract find their source
  std::optional<std::filesystem::path> prefix;  // drive_c, when known
};

struct Outcome {
  enum class Kind { Changed, Unchanged, Failed };
  Kind kind = Kind::Failed;
  std::string message;
  // A write the disk failed (full, I/O error): a file is left not whole, so even an optional
  // operation fails the install.
  std::optional<qv_base::IoError> disk;
  // The package asked for what no package may do (write the installer's records): it is damaged,
  // and even an optional operation fails the install.
  bool corrupt = false;
  // The install was stopped while the operation wrote: it ends there, as the install does.
  bool stopped = false;

  static Outcome changed(std::string m) { return {Kind::Changed, std::move(m), std::nullopt}; }
  static Outcome unchanged(std::string m) { return {Kind::Unchanged, std::move(m), std::nullopt}; }
  static Outcome failed(std::string m) { return {Kind::Failed, std::move(m), std::nullopt}; }
  static Outcome refused(std::string m) { return {Kind::Failed, std::move(m), std::nullopt, true}; }
  // A failure of the write that `e` reports.
  static Outcome failed(std::string m, const qv_base::IoError& e) {
    Outcome o{Kind::Failed, std::move(m), std::nullopt};
    if (e.os_error && qv_base::is_disk_failure(*e.os_error)) o.disk = e;
    return o;
  }
  // A stop looked at between two files.
  static Outcome stop(std::string m) { return {Kind::Failed, std::move(m), std::nullopt, false, true}; }
  bool operator==(const Outcome&) const = default;
};

struct Applied {
  Outcome outcome;
  std::string name;
};

struct OpsError {
  std::string op;
  std::string message;
  std::optional<qv_base::IoError> disk;  // the failed write, when the disk failed it
  bool corrupt = false;                  // the package is damaged
  bool stopped = false;                  // the install was stopped while it wrote
  // "operation {op} failed: {message}"
  std::string display() const;
};

// A path an operation may write: with `from`, what it holds there comes from what stands at
// `from` (what a rename moves, what a backup keeps), otherwise from the package.
struct Output {
  std::filesystem::path at;
  std::optional<std::filesystem::path> from;
};

// What an operation of the install folder may write there, as the folder holds it now: a copy's
// target and what it copies there, an extract's folder and every entry of its archive, a rename's
// target with what lies below it, a backup. It only reads; what cannot be read is left out. An
// operation of the prefix writes nothing in the install folder.
std::vector<Output> outputs(const Operation& op, const Roots& roots);

// Told, before an operation of the install folder writes, what it may write (as `outputs` says,
// an archive's entries once they are looked at); it may be told in parts.
using BeforeWrite = std::function<void(const std::vector<Output>&)>;

// Asked between two files an operation writes: true once the install is to stop.
using Stopped = std::function<bool()>;

// The host whose prefix rules apply on this machine.
host::Host native_host();

// The operations whose `where` is `root`, in order; a failed required one stops the run.
std::expected<std::vector<Applied>, OpsError> run(const std::vector<Operation>& operations, const Roots& roots,
                                                  OperationRoot root, host::Host host = native_host(),
                                                  const BeforeWrite& before_write = {}, const Stopped& stopped = {});

// One operation in `root_dir`; never fails, a failure is a Failed outcome.
Outcome apply(const Operation& op, const std::filesystem::path& root_dir, const std::filesystem::path& module_dir,
              const std::filesystem::path& install_dir, host::Host host = native_host(),
              const BeforeWrite& before_write = {}, const Stopped& stopped = {});

}  // namespace qv_core::ops
