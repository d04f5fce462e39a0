/*
 * Turns the install engine's shared values into text for logs and front ends, and carries its
 * questions and notes to whoever listens. A question passes through the free ask function, which
 * writes its debug form to the log, blocks on the asker, then logs the answer. The other helpers
 * shorten ids and weigh progress events for the bounded queue. Nothing here keeps state between
 * calls.
 */
#include "qv_core/install/types.h"

#include "qv_base/log.h"
#include "qv_base/text.h"

namespace qv_core::install {

namespace {

// Quotes and backslashes get a backslash in front, so a"b becomes "a\"b" and the closing quote
// stays unambiguous.
std::string dq(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string list_debug(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += dq(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string_view phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::SteamShutdown:
      return "SteamShutdown";
    case InstallPhase::Preflight:
      return "Preflight";
    case InstallPhase::PreInstallPlugins:
      return "PreInstallPlugins";
    case InstallPhase::Verify:
      return "Verify";
    case InstallPhase::Unpack:
      return "Unpack";
    case InstallPhase::PostUnpackPlugins:
      return "PostUnpackPlugins";
    case InstallPhase::ProtonAcquire:
      return "ProtonAcquire";
    case InstallPhase::PrefixSetup:
      return "PrefixSetup";
    case InstallPhase::PostPrefixSetupPlugins:
      return "PostPrefixSetupPlugins";
    case InstallPhase::SteamIntegration:
      return "SteamIntegration";
    case InstallPhase::PostSteamIntegrationPlugins:
      return "PostSteamIntegrationPlugins";
    case InstallPhase::SidecarWrite:
      return "SidecarWrite";
    case InstallPhase::PostAllPlugins:
      return "PostAllPlugins";
    case InstallPhase::Done:
      return "Done";
  }
  // The switch has no default, so a compiler can warn about an unhandled phase; only a value
  // outside the cases gets here.
  return "Unknown";
}

std::string Interruption::debug() const {
  // One overload per alternative of Value: a new question type won't compile until it has its text
  // here.
  struct V {
    std::string operator()(const OutOfSpace& q) const {
      return "OutOfSpace { path: " + dq(q.path.string()) + ", free: " + std::to_string(q.free) +
             ", needed: " + std::to_string(q.needed) + " }";
    }
    std::string operator()(const ChunkCorrupt& q) const {
      return "ChunkCorrupt { chunk: " + dq(q.chunk) + ", expected: " + dq(q.expected) + ", actual: " + dq(q.actual) +
             " }";
    }
    std::string operator()(const SteamWontClose&) const { return "SteamWontClose"; }
    std::string operator()(const RuntimeMissing& q) const {
      return "RuntimeMissing { wanted: " + dq(q.wanted) + ", installed: " + list_debug(q.installed) +
             ", situation: " + q.situation.debug_text() + " }";
    }
  };
  return std::visit(V{}, value);
}

std::string Resolution::debug() const {
  switch (kind) {
    case Kind::Retry:
      return "Retry";
    case Kind::Alternative:
      return "Alternative";
    case Kind::Use:
      return "Use(" + dq(value) + ")";
    case Kind::Abort:
      return "Abort";
  }
  return "Abort";
}

Resolution ask(const std::shared_ptr<Asker>& asker, const Interruption& question) {
  // No one can answer, so the caller gets Abort at once instead of waiting.
  if (!asker) return Resolution::abort();
  auto log = qv_base::log::get("qv_core::install");
  log->info("[ask] {}", question.debug());
  Resolution answer = asker->ask(question);
  log->info("[ask] answered {}", answer.debug());
  return answer;
}

void step_note(const ProgressSender& progress, std::string text) {
  if (!progress) return;
  progress.send(InstallProgress::Note{std::move(text)});
}

std::string id8(std::string_view id) {
  // Eight characters, not bytes: ids are ASCII hex in practice, but never cut a UTF-8 sequence.
  size_t i = 0;
  int chars = 0;
  while (i < id.size() && chars < 8) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    // The lead byte's high bits give the sequence length: 0xD0 >> 5 is 6, so two bytes. A stray
    // continuation byte counts as one character, so the loop always advances.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++chars;
  }
  // A sequence cut off at the end can push i past the size, hence the min.
  return std::string(id.substr(0, std::min(i, id.size())));
}

size_t progress_weight(const InstallProgress& ev) {
  // The fixed size is charged even for events without text, so a flood of those still fills the
  // queue. A Note of 100 bytes weighs this plus 100.
  size_t held = sizeof(InstallProgress);
  if (const auto* p = ev.get_if<InstallProgress::Plugin>()) held += p->id.size() + p->message.size() + p->status.size();
  if (const auto* w = ev.get_if<InstallProgress::Warning>()) held += w->text.size();
  if (const auto* n = ev.get_if<InstallProgress::Note>()) held += n->text.size();
  if (const auto* c = ev.get_if<InstallProgress::Chunk>()) held += c->chunk.size() + c->label.size();
  if (const auto* e = ev.get_if<InstallProgress::Error>()) held += e->message.size() + e->code.size();
  if (const auto* f = ev.get_if<InstallProgress::Finished>())
    for (const auto& w : f->outcome.warnings) held += w.size();
  return held;
}

}  // namespace qv_core::install
