#pragma once
// A chunk file read and hashed on a thread of the package source, a few blocks ahead of the
// thread that decodes it. The decoding thread gets the very blocks that were hashed, in order,
// so a digest checked after the last block covers every byte that was used. The same reader,
// without a digest, decodes a chunk a few blocks ahead of the thread that writes its files.
#include <memory>

#include "qv_source/chunk_stream.h"

namespace qv_source {

class ReadAhead final : public Reader {
 public:
  // At most this many bytes are held ahead of the reader: the bound does not grow with the chunk.
  static constexpr size_t kBlock = 1u << 20;
  static constexpr size_t kBlocks = 4;

  // Reads `inner` on a thread of its own, feeding every byte to `tap` there; `tap` is complete
  // once read() has returned 0 (and the reader is released). Without a thread to be had, the
  // reading happens in read() itself.
  static std::unique_ptr<ReadAhead> start(const HashTap& tap, std::unique_ptr<Reader> inner);
  // Reads `inner` on a thread of its own, nothing hashed; the bytes of a read that failed go
  // on before its error, as `inner` gave them.
  static std::unique_ptr<ReadAhead> ahead(std::unique_ptr<Reader> inner);
  ~ReadAhead() override;
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;
  bool lends() const override { return true; }
  qv_base::IoResult<std::string_view> lend() override;

  struct State;

 private:
  explicit ReadAhead(std::unique_ptr<State> state);
  static std::unique_ptr<ReadAhead> launch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv_source
