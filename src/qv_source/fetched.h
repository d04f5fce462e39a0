#pragma once
// The file share: login, listings and downloads of a package that lies on a server.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/fd.h"
#include "qv_base/io_error.h"
#include "qv_base/owned_fs.h"
#include "qv_selfextract/modular.h"
#include "qv_source/fetched_http.h"
#include "qv_source/module_discovery.h"

namespace qv_source::fetched {

inline constexpr std::string_view kLogTarget = "qv_source::fetched";

// The kind of server; `SourceKind::Catalog` and `SourceKind::FileServer` name the two values.
class SourceKind {
 public:
  enum Value {
    FileServer,  // "sftpgo": token endpoint, listings and files under /api/v2/user/
    Catalog,     // "catalog": addresses carry the key
  };
  constexpr SourceKind(Value v = FileServer) : value_(v) {}
  constexpr operator Value() const { return value_; }
  static SourceKind from_cli(std::string_view text);

 private:
  Value value_;
};

// The login kept for renewing the token. Its debug form never shows the password.
struct Renewal {
  std::string login;
  std::string password;
  std::string debug() const;
};

struct Entry {
  std::string name;
  std::uint64_t size = 0;
  bool folder = false;
  // The listing's modification time as the share wrote it ("last_modified"); empty when none.
  std::string modified = {};
  bool operator==(const Entry&) const = default;
};

// How requests travel: the clock that retry waits sleep on, and an extra trust file for tests.
struct Transport {
  // Off unless set. It takes the place of curl's bundle file; the system's hashed certificate
  // folder still applies, and peers and host names are always verified.
  std::optional<std::filesystem::path> ca_file;
  std::shared_ptr<qv_base::Clock> clock;  // never null
  // No stop flag unless set; a share that sends under 1 KB/s for 30 s fails the attempt.
  TransferGuard guard{nullptr, std::chrono::seconds(30), 1024, nullptr};
  // The system clock; the trust file from QV_FETCH_CA_FILE when that is set and not empty.
  static Transport from_env();
  // The guard, its stall window measured on `clock`.
  TransferGuard timed_guard() const {
    TransferGuard g = guard;
    if (!g.clock) g.clock = clock;
    return g;
  }
};

class Access {
 public:
  static Access fresh(std::string base, std::string folder, std::string token, SourceKind kind);

  Access with_streams(unsigned n) const;
  Access with_renewal(Renewal renewal) const;
  Access with_transport(Transport transport) const;
  // Every transfer of this access ends once `stop` is set.
  Access with_stop(std::shared_ptr<const std::atomic<bool>> stop) const;

  std::string token() const;
  std::vector<std::pair<std::string, std::string>> headers() const;
  // Download address of a file below the package folder. A catalogue address holds the key:
  // it is for requests only, never for a message.
  std::string link(std::string_view rel) const;
  qv_base::IoResult<std::vector<Entry>> list(std::optional<std::string_view> sub = std::nullopt) const;
  bool renew(const HttpClient& client) const;

  const std::string& base() const { return base_; }
  const std::string& folder() const { return folder_; }
  const std::optional<Renewal>& renewal() const { return renewal_; }
  unsigned connections() const { return connections_; }
  SourceKind kind() const { return kind_; }
  const Transport& transport() const { return transport_; }
  qv_base::Clock& clock() const { return *transport_.clock; }
  // The secrets an error text or log line must not show.
  std::vector<std::string> secrets() const;

 private:
  Access() = default;
  struct TokenCell {
    mutable std::shared_mutex mu;
    std::string value;
  };
  std::string base_;
  std::string folder_;
  std::optional<Renewal> renewal_;
  std::shared_ptr<TokenCell> token_;
  unsigned connections_ = 1;
  SourceKind kind_ = SourceKind::FileServer;
  Transport transport_;
};

qv_base::IoResult<std::string> take_token(std::string_view base, std::string_view user, std::string_view password);
qv_base::IoResult<std::string> take_token(std::string_view base, std::string_view user, std::string_view password,
                                          const Transport& transport);

std::string urlencode(std::string_view bytes);

// Why one download attempt failed.
enum class FetchError { NoAnswer, Refused, Gone, ServerError, DiskWrite, Stopped };
std::string_view fetch_error_text(FetchError e);
FetchError fetch_error_for_status(long status);

inline constexpr std::uint64_t kSplitThreshold = 33554432;  // 32 MiB
inline constexpr std::uint64_t kSplitPartMin = 8388608;     // 8 MiB
inline constexpr int kMaxAttempts = 5;

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using HeadProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& name)>;
using DownloadListener = std::function<void(const std::string& name, std::uint64_t done, std::uint64_t total)>;

// Downloads `rel` (below the package folder) to `dest` through a temporary file beside it;
// returns the finished file's size. Failures are kind other: "{reason}: {rel}" (interrupted
// after a stop). With a `size` (0: unknown), an answer of another size is never kept and no
// answer is read past it; without one, `most` (0: none) does the same for longer answers. An
// attempt that moved the file on by less than a MiB (or the rest of it) counts against the
// attempts, and a file has kMaxAttempts and one more for each MiB of its size in all.
qv_base::IoResult<std::uint64_t> fetch_watching(const Access& access, std::string_view rel,
                                                const std::filesystem::path& dest, const Progress& progress,
                                                std::uint64_t size = 0, std::uint64_t most = 0);
// The same into the file `name` of a folder opened and checked before: the temporary files are
// made, renamed and removed relative to it, so a folder swapped for a link meanwhile is never
// written through. A folder standing where a file goes is named in the error.
qv_base::IoResult<std::uint64_t> fetch_watching(const Access& access, std::string_view rel,
                                                const qv_base::owned::Folder& folder, std::string_view name,
                                                const Progress& progress, std::uint64_t size = 0,
                                                std::uint64_t most = 0);
qv_base::IoResult<std::uint64_t> fetch(const Access& access, std::string_view rel, const std::filesystem::path& dest);

// What the head bootstrap takes of a file whose listed size is missing or past these: a head is
// its head bytes (which may be a whole program), at most 256 MiB of metadata and its footer; a
// module description is read no larger than a record file.
inline constexpr std::uint64_t kHeadFetchLimit = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kDescriptionFetchLimit = std::uint64_t{64} << 20;

// What the head bootstrap takes of a share's listings, far past any real package (a head and a few
// dozen module folders of two descriptions each): entries of one listing, module folders listed
// and descriptions fetched. Past them the package folder is refused.
inline constexpr std::size_t kListingMostEntries = 10000;
// A listing's entry is a few values (name, size, mode, time); a parsed value costs tens of bytes.
inline constexpr std::size_t kListingMostValues = 16 * kListingMostEntries;
// A login answer is a token and a few values about it.
inline constexpr std::size_t kTokenAnswerMostValues = 1000;
inline constexpr std::size_t kMostModuleFolders = qv_selfextract::modular::kMostModules;
inline constexpr std::size_t kMostDescriptions = 2 * kMostModuleFolders;

// Fetches the head and every module description of the package folder into `cache`: those of
// the module folders beside the head and of those in the folder named after it (`N/` for
// `N.run`), where the packing tool puts them.
qv_base::IoResult<std::filesystem::path> download_head(const Access& access, std::string_view head_name,
                                                       const std::filesystem::path& cache, const HeadProgress& progress,
                                                       std::vector<DiscoveryWarning>* left = nullptr);

// The one process-wide download hook; none removes it.
void listen(std::optional<DownloadListener> listener);

// Temporary files of a download of `dest`.
std::filesystem::path part_path(const std::filesystem::path& dest);   // "<stem>.часть"
std::filesystem::path parts_path(const std::filesystem::path& dest);  // "<stem>.части"

// A file that is removed when the value goes away.
class TempFile {
 public:
  static qv_base::IoResult<TempFile> open(std::filesystem::path path);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  // Reads up to `n` bytes; 0 at the end.
  qv_base::IoResult<std::size_t> read(char* buf, std::size_t n);
  const std::filesystem::path& path() const { return path_; }

 private:
  TempFile(std::filesystem::path path, qv_base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void release();
  std::filesystem::path path_;
  qv_base::UniqueFd fd_;
};

}  // namespace qv_source::fetched
