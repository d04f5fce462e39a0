#pragma once
// The shell script at the front of a runnable package head, and the two kinds of head bytes.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_selfextract::header {

// The script that copies `installer_size` bytes after itself out to a private temporary file
// and runs them with --pack pointing at the file; its own length is written into it.
std::string generate_bash_header(uint64_t installer_size);
uint64_t bash_header_size(uint64_t installer_size);

}  // namespace qv_selfextract::header

namespace qv_selfextract::container {

using ByteSink = std::function<qv_base::IoResult<void>(std::span<const uint8_t>)>;

struct Head {
  struct Extractor {
    std::vector<uint8_t> installer;  // written behind the script made for it
  };
  struct Raw {
    std::vector<uint8_t> bytes;  // written unchanged, without a script
  };
  std::variant<Extractor, Raw> kind;

  static std::pair<std::string, Head> script(std::vector<uint8_t> installer);
  static Head raw(std::vector<uint8_t> bytes) { return Head{Raw{std::move(bytes)}}; }

  // The front bytes of a head file; returns how many were written.
  qv_base::IoResult<uint64_t> write_to(const ByteSink& sink, std::string_view script) const;
};

}  // namespace qv_selfextract::container
