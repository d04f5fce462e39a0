#pragma once
// The bridge from the engine's worker thread to the wizard window: the engine's question is
// posted to the UI thread, shown as a modal question, and the worker blocks until the one reply
// to that question arrives. Questions are numbered so that a late reply never answers a later
// question; a question that cannot be shown, is withdrawn or loses its reply channel is
// answered Abort at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qv_core/install/types.h"
#include "qv_installer/i18n.h"
#include "qv_installer/wizard/modal.h"

namespace qv_installer::asker {

using qv_core::install::Interruption;
using qv_core::install::Resolution;

struct Reply {
  uint64_t question = 0;  // the number the question was shown with
  Resolution resolution;
};
using ReplyChannel = qv_core::install::Channel<Reply>;

// "2.5 GB" from 1,000,000,000 bytes up (one decimal), else "750 MB"; "ГБ"/"МБ" for Russian.
// Rounded to the nearest, ties to even, on the exact byte count.
std::string size_text(uint64_t bytes, bool ru);

modal::Question question_for(const i18n::Catalog& catalog, const Interruption& interruption);

// The answer a clicked role gives the engine: Safe retries, Other takes the alternative,
// Danger aborts.
Resolution resolution_for(modal::Role role);

class WizardAsker final : public qv_core::install::Asker, public std::enable_shared_from_this<WizardAsker> {
 public:
  // Runs the task later on the UI thread; false when there is no event loop to run it.
  using Post = std::function<bool(std::function<void()> task)>;
  // Runs on the UI thread: shows the question under its number; false when the window is gone.
  using Show = std::function<bool(uint64_t number, const Interruption& interruption)>;

  static std::shared_ptr<WizardAsker> create(Post post, Show show, ReplyChannel::Receiver replies);

  // Blocks the calling (worker) thread until the question's reply, or Abort.
  Resolution ask(const Interruption& interruption) override;
  // The question under this number, while it waits, is answered Abort (displaced or dismissed).
  void withdraw(uint64_t number);
  // The window is gone: the waiting questions and every later one are answered Abort.
  void close();

 private:
  WizardAsker(Post post, Show show, ReplyChannel::Receiver replies);
  bool settled(uint64_t number) const;

  Post post_;
  Show show_;
  std::mutex replies_mu_;
  ReplyChannel::Receiver replies_;
  mutable std::mutex state_mu_;
  uint64_t last_number_ = 0;
  std::set<uint64_t> waiting_;
  std::set<uint64_t> withdrawn_;
  std::map<uint64_t, Resolution> held_;  // replies read by another waiter
  bool closed_ = false;
};

}  // namespace qv_installer::asker
