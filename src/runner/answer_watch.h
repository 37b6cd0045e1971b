#pragma once
// A watch over the ERP write tool's answer to one row: told once when the
// answer is slow, and ending the tool when there is none for too long, so
// that an ERP that hangs is reported and cannot hold the import for ever.
// Owned by the one that waits for the answers (a RowsTool, or one row of
// the nine-argument form), on its thread; the callbacks run on the watch's own thread, which it starts
// at the first row and ends in its destructor.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace runner {

struct AnswerLimits {
  // After this long without an answer `on_slow` is told, once; zero: never.
  std::chrono::milliseconds slow_after{0};
  // After this long the tool is ended; zero: never.
  std::chrono::milliseconds give_up_after{0};
  // Runs on the watch's thread with the time waited so far. Its row is not
  // left before it has returned, so it may use the row's values.
  std::function<void(std::chrono::milliseconds waited)> on_slow;
};

class AnswerWatch {
 public:
  // `give_up` ends the tool; empty when it cannot be ended (the answer is
  // then only reported as slow). It runs on the watch's thread.
  explicit AnswerWatch(std::function<void()> give_up);
  ~AnswerWatch();
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  // From now on a row's answer is awaited under `limits`.
  void Arm(AnswerLimits limits);
  // The answer came (or the tool ended): the wait is over, and no callback
  // runs for it any more. True when the watch ended the tool for it.
  bool Disarm();

 private:
  void Run();

  std::function<void()> give_up_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> armed_at_;
  AnswerLimits limits_;
  bool slow_told_ = false;
  bool gave_up_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// "2 minutes", "1 minute", "90 seconds": a wait as the messages say it.
std::string WaitText(std::chrono::milliseconds wait);

}  // namespace runner
