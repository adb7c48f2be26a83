// PELDO_PRESENT_LOG: a line for every picture a host presents, with its due and shown times.
#pragma once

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
//
// The log never holds the run up: a FIFO is opened only where its reader is there already, and
// a line that its reader has no room for at once is left out. A line that cannot be written
// (a full disk, /dev/full, a reader that has gone) ends the log, named once on standard error;
// the run goes on. Lines left out for a slow reader are counted on standard error at the end.
class PresentLog final : public RunObserver {
 public:
  // Opens `path` for writing, by the settings rule (platform/settings.h): a file that cannot be
  // opened, or a FIFO without a reader, is a BadSetting naming the cause.
  explicit PresentLog(const std::string& path);
  ~PresentLog() override;
  PresentLog(const PresentLog&) = delete;
  PresentLog& operator=(const PresentLog&) = delete;

  // The host whose real time is the SHOWN column; set before the run starts.
  void follow(Host& host) { host_ = &host; }

  void onPresented(const Picture& picture, SceneLoop loop) override;

 private:
  std::string path_;
  int fd_ = -1;
  Host* host_ = nullptr;
  long long left_ = 0;  // lines a slow reader had no room for
};

}  // namespace peldo
