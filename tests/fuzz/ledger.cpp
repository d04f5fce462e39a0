// Resume ledger: a stored file is read, and what it holds writes back and reads the same.
#include "fuzz.h"
#include "qv_core/resume.h"

QV_FUZZ_TARGET(ledger) {
  using qv_core::resume::Ledger;
  qv_fuzz::clear_scratch();
  const auto game = qv_fuzz::scratch() / "game";
  qv_fuzz::write(qv_core::resume::ledger_path(game), data);
  auto ledger = Ledger::read(game);
  if (!ledger) return;
  const std::string text = ledger->to_toml();
  qv_fuzz::write(qv_core::resume::ledger_path(game), text);
  auto again = Ledger::read(game);
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(again->to_toml() == text);
}
