// Runtimes by version: carried, already installed, or downloaded from a release.
#include <cstdio>
#include <optional>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/proton/install.h"
#include "qv_source/fetched_http.h"

namespace fs = std::filesystem;

namespace qv_core::proton {
namespace {

// Ends in a slash because release_url appends the repo directly.
constexpr std::string_view kReleaseBase = "https://github.com/";

auto logger() { return qv_base::log::get("qv_core::proton"); }

// Gives the release tag, so an asset must be named after its tag: "GE-Proton9-20.tar.gz" belongs
// to the tag "GE-Proton9-20". A name with neither suffix is used whole.
std::string without_archive_suffix(std::string_view asset) {
  for (std::string_view suffix : {".tar.gz", ".tar.xz"})
    if (asset.ends_with(suffix)) return std::string(asset.substr(0, asset.size() - suffix.size()));
  return std::string(asset);
}

// Writes the body to a new file beside the target, stopping at a status outside 2xx; the target
// is replaced only by a whole body. The temporary folder is shared: a link planted at the asset's
// name is replaced, never written through.
class FileSink final : public qv_source::fetched::BodySink {
 public:
  // A constructor can't return an error, so a failed start is kept in `open_error`. It is set
  // exactly when opened() is false, and the caller must look before streaming.
  explicit FileSink(const fs::path& path) {
    auto begun = qv_base::owned::Replacement::begin(path);
    if (begun)
      out_.emplace(std::move(*begun));
    else
      open_error = begun.error();
  }
  // Refusing here keeps the text of an error page from being written as if it were the archive.
  bool start(const qv_source::fetched::HttpHead& head) override {
    status = head.status;
    return head.status >= 200 && head.status <= 299;
  }
  // Returning false asks for the transfer to stop. After one failed write, later chunks are
  // refused too, so the file can't go on with a gap in it.
  bool data(std::string_view bytes) override {
    if (write_failed || !out_) return false;
    if (!out_->write(bytes)) write_failed = true;
    // Counts the chunk even if its write failed, so the total is meaningful only while
    // `write_failed` is false.
    written += bytes.size();
    return !write_failed;
  }
  bool opened() const { return out_.has_value(); }
  // Needs opened() to be true, and must come only after the caller has checked the whole transfer,
  // because this is the step that replaces the target.
  qv_base::IoResult<void> commit() { return out_->commit(); }
  long status = 0;
  std::uint64_t written = 0;
  bool write_failed = false;
  std::optional<qv_base::IoError> open_error;

 private:
  // Empty when the replacement could not be started; data() then refuses every chunk.
  std::optional<qv_base::owned::Replacement> out_;
};

}  // namespace

std::string release_url(std::string_view repo, std::string_view asset) {
  return std::string(kReleaseBase) + std::string(repo) + "/releases/download/" + without_archive_suffix(asset) + "/" +
         std::string(asset);
}

// Looks in a fixed order: what the package carries, the recipe's download, then the runtimes on
// the machine. Nothing is installed or fetched here; the result only tells install_proton what to
// do.
std::expected<RuntimeSource, CoreError> resolve_proton(const std::optional<qv_config::game::ProtonTableConfig>& section,
                                                       std::string_view version_arg, const fs::path& carried_dir,
                                                       const fs::path& steam_root) {
  // A recipe section replaces the argument completely. If its version is empty the call fails; it
  // does not fall back to `version_arg`.
  const std::string version = section ? section->version : std::string(version_arg);
  if (version.empty()) return std::unexpected(CoreError::proton_unavailable("empty proton version"));
  std::error_code ec;
  // A missing carried folder is no error; the search just moves on.
  if (fs::is_directory(carried_dir, ec)) {
    std::optional<fs::path> folder;
    // An archive is returned as soon as it is met, while a tool folder is only remembered. An
    // archive therefore wins whatever the listing order, and among folders the first listed is
    // kept. The version is not compared with what is found.
    for (fs::directory_iterator it(carried_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dec;
      if (it->is_regular_file(dec) && usable(it->path())) return RuntimeSource::carried(it->path());
      if (!folder && it->is_directory(dec) && fs::exists(it->path() / "compatibilitytool.vdf", dec))
        folder = it->path();
    }
    if (folder) return RuntimeSource::carried(*folder);
  }
  if (section && section->download) {
    return RuntimeSource::download(version, section->download->asset, section->download->repo);
  }
  // The version is tried as written before its canonical form, and the spelling that matched is
  // the one returned. "9" can thus lead to "proton_9", which find_installed matches to the folder
  // "Proton 9.0 (Beta)".
  if (find_installed(version, steam_root)) return RuntimeSource::installed(version);
  if (auto canonical = normalize_name(version); canonical && find_installed(*canonical, steam_root))
    return RuntimeSource::installed(*canonical);
  return std::unexpected(CoreError::proton_unavailable(
      "Proton '" + version + "' not found. Install manually or add [proton.download] section"));
}

// Carried and installed sources are settled in the switch. A download continues below it: the
// asset name is checked, the body is streamed to the temporary folder and committed, and the file
// then takes the same road as a carried archive.
std::expected<std::string, CoreError> install_proton(const RuntimeSource& source, const fs::path& steam_root) {
  switch (source.kind) {
    case RuntimeSource::Kind::Carried:
      return install_bundled(source.path, steam_root);
    case RuntimeSource::Kind::Installed:
      // The name is passed on without looking at the disk again; resolve_proton did that when it
      // made the source.
      return source.name;
    case RuntimeSource::Kind::Download:
      break;
  }
  // The asset names a file in the temporary folder: it must stay one plain file name.
  if (!qv_base::is_plain_file_name(source.asset))
    return std::unexpected(CoreError::other("bad release asset name: " + qv_base::quoted(source.asset)));
  const std::string url = release_url(source.repo, source.asset);
  logger()->info("proton: downloading {} from {}...", source.asset, source.repo);
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  const fs::path file = tmp / source.asset;
  // The file is opened before the request, so a temporary folder that can't be written fails
  // without any network traffic.
  FileSink sink(file);
  if (!sink.opened()) return std::unexpected(CoreError::io(*sink.open_error));
  const qv_source::fetched::HttpClient client(std::chrono::hours(1), std::chrono::seconds(30), std::nullopt);
  const auto outcome = client.stream({url, {}, std::nullopt, {}}, sink);
  // The three checks go from the earliest failure to the latest: no answer, a refused status, a
  // broken body. The status comes before the interruption test because the sink itself stops such
  // a transfer, and the status is the more useful message.
  if (!outcome.head) {
    return std::unexpected(CoreError::other("failed to download Proton from " + url + ": " +
                                            outcome.transport_error.value_or("no answer") +
                                            ". Retry manually or add the archive to workspace/proton/"));
  }
  if (outcome.head->status < 200 || outcome.head->status > 299)
    return std::unexpected(CoreError::other("HTTP status " + std::to_string(outcome.head->status) + " from " + url));
  // A good status says nothing about the body: the connection may drop or the disk may fill
  // halfway. Returning here skips the commit, so a partial archive never takes the asset's name.
  if (outcome.transport_error || sink.write_failed)
    return std::unexpected(CoreError::other("download interrupted: " +
                                            outcome.transport_error.value_or("could not write " + file.string())));
  // Logged only when the server announced a length above zero, but the figure is what was
  // received: 524288000 bytes are shown as 500.0 MB.
  if (outcome.head->content_length.value_or(0) != 0) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(sink.written) / 1048576.0);
    logger()->info("proton: downloaded {} MB", mb);
  }
  // Must come before the install, since the archive has its final name only after the commit.
  if (auto done = sink.commit(); !done) return std::unexpected(CoreError::io(done.error()));
  return install_bundled(file, steam_root);
}

// A shorter road than resolve_proton: it looks at installed runtimes first, takes only an archive
// with the exact canonical name, and never downloads.
std::expected<InstalledRuntime, CoreError> acquire(std::string_view version, const fs::path& steam_root,
                                                   const std::optional<fs::path>& carried_dir) {
  const auto canonical = normalize_name(version);
  if (!canonical) return std::unexpected(CoreError::proton_unavailable("empty version"));
  if (auto rt = find_installed(*canonical, steam_root)) return *rt;
  std::error_code ec;
  if (carried_dir) {
    // The name is built from the canonical form: "ge 9.20" looks for "GE-Proton9-20.tar.gz". A
    // .tar.xz is not considered here.
    const fs::path archive = *carried_dir / (*canonical + ".tar.gz");
    if (fs::is_regular_file(archive, ec)) {
      const std::string name = QV_TRY(install_bundled(archive, steam_root));
      // Looks again because the installed name is reported by install_bundled and may differ from
      // the archive's file name. If the wanted runtime still isn't found, the error gives both
      // names.
      if (auto rt = find_installed(*canonical, steam_root)) return *rt;
      return std::unexpected(
          CoreError::proton_unavailable("installed " + name + " from the archive but it is not " + *canonical));
    }
  }
  return std::unexpected(CoreError::proton_unavailable(*canonical + " not installed and no bundle available"));
}

}  // namespace qv_core::proton
