// The progress bar of long work, drawn on standard error when it is a terminal and redrawn only
// when the shown tenth of a percent changes, so a fast loop pays almost nothing for it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {
Progress* shown_bar = nullptr;  // the bar on the terminal now, cleared before other output
}  // namespace

void ClearProgressLine() {
  if (shown_bar) shown_bar->Clear();
}

Progress::Progress(const std::string& label, uint64_t total)
    : label_(label), total_(total), shown_(plat_StderrIsTerminal()) {
  Update(0);
}

Progress::~Progress() {
  Done();
}

void Progress::Update(uint64_t done) {
  if (!shown_) return;
  int permille = total_ ? int(done >= total_ ? 1000 : done * 1000 / total_) : 1000;
  if (permille == last_permille_) return;
  last_permille_ = permille;
  shown_bar = this;
  constexpr int kWidth = 30;
  int filled = permille * kWidth / 1000;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kWidth - filled), '.');
  std::fprintf(stderr, "\r%-12.12s [%s] %3d.%d%%", label_.c_str(), bar.c_str(), permille / 10,
               permille % 10);
  std::fflush(stderr);
}

void Progress::Clear() {
  if (!shown_ || last_permille_ < 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "\r%*s\r", 60, "");
  std::fflush(stderr);
  last_permille_ = -1;  // drawn again at the next update
  if (shown_bar == this) shown_bar = nullptr;
}

void Progress::Done() {
  Clear();
  shown_ = false;
  if (shown_bar == this) shown_bar = nullptr;
}

struct Activity::State {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::thread drawer;
};

Activity::Activity(const std::string& label) : state_(nullptr) {
  if (!plat_StderrIsTerminal()) return;
  state_ = new State;
  State* st = state_;
  st->drawer = std::thread([st, label] {
    auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(st->lock);
    for (int tick = 0; !st->stop; ++tick) {
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::string bar(30, '.');
      bar[size_t(tick % 30)] = '#';
      std::fprintf(stderr, "\r%-12.12s [%s] %5.1f s", label.c_str(), bar.c_str(), s);
      std::fflush(stderr);
      st->wake.wait_for(hold, std::chrono::milliseconds(100), [st] { return st->stop; });
    }
    std::fprintf(stderr, "\r%*s\r", 60, "");
    std::fflush(stderr);
  });
}

Activity::~Activity() {
  Done();
}

void Activity::Done() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->drawer.join();
  delete state_;
  state_ = nullptr;
}

}  // namespace db3
