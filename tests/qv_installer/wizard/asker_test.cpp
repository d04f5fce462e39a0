/*
 * Checks how an install worker asks the user a question and blocks until it has an answer. The
 * worker calls ask, which posts a task to the UI thread; the task shows the question under a
 * number, and a Reply with that number sent down the channel ends the wait. If the question is
 * lost on the way, the answer has to be abort, or the worker would wait forever. FakeUi plays the
 * UI thread and can pretend that the event loop or the window is missing.
 */
#include "qv_installer/wizard/asker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

using namespace qv_installer;
using asker::Reply;
using asker::ReplyChannel;
using asker::WizardAsker;
using qv_core::install::Interruption;
using qv_core::install::Resolution;

namespace {

// Reached only when something fails; a passing wait returns as soon as its condition holds.
constexpr auto kGuard = std::chrono::seconds(10);

// A stand-in UI thread: posted tasks run in order; shown questions are recorded by number.
class FakeUi {
 public:
  FakeUi() : thread_([this] { loop(); }) {}
  // Setting the flag under the lock keeps the loop from missing it between its check and its
  // sleep. The join must finish before the members that the loop uses are destroyed.
  ~FakeUi() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // The returned function holds `this`, so the FakeUi must outlive its use; the tests declare it
  // before the asker. False means that the task was dropped and will never run.
  WizardAsker::Post post() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu_);
      if (!running) return false;
      tasks_.push_back(std::move(task));
      cv_.notify_all();
      return true;
    };
  }
  WizardAsker::Show show() {
    return [this](uint64_t number, const Interruption&) {
      std::lock_guard lock(mu_);
      shown_.push_back(number);
      cv_.notify_all();
      return window;
    };
  }
  // Waits until `count` questions were shown; gives the last number.
  uint64_t wait_shown(size_t count) {
    // `count` is the total since the start, not the number of new questions. A timeout gives 0.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kGuard, [&] { return shown_.size() >= count; });
    return shown_.size() >= count ? shown_[count - 1] : 0;
  }
  // Tests write these two switches without the lock, so they must be set before the first question
  // is asked.
  bool running = true;  // an event loop exists
  bool window = true;   // the window still exists when the task runs

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      // Woken with an empty queue means stop; tasks still queued at that point are run first.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task calls the show function, which takes the same mutex, so running it with the lock
      // held would deadlock.
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<uint64_t> shown_;
  bool stop_ = false;
  // Declared last so that the mutex, queue and flags already exist when the thread starts to use
  // them.
  std::thread thread_;
};

Interruption space() { return Interruption::OutOfSpace{"/g", 1, 2}; }

// Asks on a worker thread; the test fails instead of hanging when no answer comes.
std::future<Resolution> ask_async(const std::shared_ptr<WizardAsker>& a) {
  return std::async(std::launch::async, [a] { return a->ask(space()); });
}

Resolution get(std::future<Resolution>& f) {
  if (f.wait_for(kGuard) != std::future_status::ready) {
    ADD_FAILURE() << "the worker still waits";
    // The destructor of a future from std::async waits for its thread, so merely failing the test
    // would still hang here.
    std::abort();
  }
  return f.get();
}

}  // namespace

TEST(WizardAsker, AnswerMapping) {
  EXPECT_EQ(asker::resolution_for(modal::Role::Safe), Resolution::retry());
  EXPECT_EQ(asker::resolution_for(modal::Role::Other), Resolution::alternative());
  EXPECT_EQ(asker::resolution_for(modal::Role::Danger), Resolution::abort());
}

TEST(WizardAsker, TheReplyToTheShownQuestionAnswersIt) {
  FakeUi ui;
  auto [tx, rx] = ReplyChannel::make();
  auto a = WizardAsker::create(ui.post(), ui.show(), std::move(rx));
  auto first = ask_async(a);
  uint64_t n1 = ui.wait_shown(1);
  tx.send(Reply{n1, Resolution::use("GE-Proton9")});
  EXPECT_EQ(get(first), Resolution::use("GE-Proton9"));

  // A late second reply to the first question never answers the next one.
  tx.send(Reply{n1, Resolution::retry()});
  auto second = ask_async(a);
  uint64_t n2 = ui.wait_shown(2);
  EXPECT_GT(n2, n1);
  // Gives the worker time to take the stale reply off the channel and pass it over before the
  // check that it still waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  tx.send(Reply{n2, Resolution::alternative()});
  EXPECT_EQ(get(second), Resolution::alternative());
}

TEST(WizardAsker, EveryWayOfLosingTheQuestionAnswersAbort) {
  struct Case {
    const char* name;
    bool running, window;
    std::function<void(WizardAsker&, uint64_t, ReplyChannel::Sender&)> then;
  } cases[] = {
      {"no event loop", false, true, nullptr},
      {"the window is gone when the task runs", true, false, nullptr},
      {"the reply channel closes", true, true, [](WizardAsker&, uint64_t, ReplyChannel::Sender& tx) { tx.reset(); }},
      {"displaced by another question", true, true, [](WizardAsker& a, uint64_t n, auto&) { a.withdraw(n); }},
      {"the window closes", true, true, [](WizardAsker& a, uint64_t, auto&) { a.close(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUi ui;
    ui.running = c.running;
    ui.window = c.window;
    auto [tx, rx] = ReplyChannel::make();
    auto a = WizardAsker::create(ui.post(), ui.show(), std::move(rx));
    auto f = ask_async(a);
    // Acts only once the question is on screen. The first two cases have no action, as their abort
    // must come by itself.
    if (c.then) c.then(*a, ui.wait_shown(1), tx);
    EXPECT_EQ(get(f), Resolution::abort());
  }
}

TEST(WizardAsker, AfterCloseNothingIsAsked) {
  FakeUi ui;
  auto [tx, rx] = ReplyChannel::make();
  auto a = WizardAsker::create(ui.post(), ui.show(), std::move(rx));
  a->close();
  auto f = ask_async(a);
  EXPECT_EQ(get(f), Resolution::abort());
}

TEST(WizardAsker, TwoWorkersEachGetTheirOwnReply) {
  FakeUi ui;
  auto [tx, rx] = ReplyChannel::make();
  auto a = WizardAsker::create(ui.post(), ui.show(), std::move(rx));
  auto f1 = ask_async(a);
  uint64_t n1 = ui.wait_shown(1);
  auto f2 = ask_async(a);
  uint64_t n2 = ui.wait_shown(2);
  // The replies arrive in the reverse order of the questions, so they have to be matched by number
  // and not by arrival.
  tx.send(Reply{n2, Resolution::alternative()});
  tx.send(Reply{n1, Resolution::retry()});
  EXPECT_EQ(get(f1), Resolution::retry());
  EXPECT_EQ(get(f2), Resolution::alternative());
}
