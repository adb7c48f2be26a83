// PELDO_PRESENT_LOG: a line for every picture a host presents, with its due and shown times.
#pragma once

#include <cstdio>
#include <string>

#include "app/run_observer.h"
#include "platform/host.h"

namespace peldo {

// Follows a run and writes one line per presented picture to a file:
//
//   present SCENE DUE SHOWN CPU THREAD WALL LIT
//
// SCENE is the scene loop's short name (title, rain, line, plasma, floor, greetings; none between
// them); DUE and SHOWN are the content time the picture was due and the host's real time once it
// had been presented, in microseconds; CPU and THREAD the process's and the run thread's
// processor time so far, in microseconds; WALL the wall clock in nanoseconds since 1970; LIT the
// number of pixels that are not black. Lines are written whole, as they come, so that a watcher
// (bench/window_cpu.sh, the window tests) can follow the run.
class PresentLog final : public RunObserver {
 public:
  // Opens `path` for writing; when it cannot, says so on standard error and logs nothing.
  PresentLog(const std::string& path, Host& host);
  ~PresentLog() override;
  PresentLog(const PresentLog&) = delete;
  PresentLog& operator=(const PresentLog&) = delete;

  void onPresented(const Picture& picture, SceneLoop loop) override;

 private:
  std::FILE* file_ = nullptr;
  Host& host_;
};

}  // namespace peldo
