// The verbs' bodies, given their parsed command line; render_cli.cpp turns how they end into the
// exit code.
#pragma once

#include <optional>
#include <string>

#include "render/atomic_file.h"
#include "render/render_cli.h"

namespace peldo {

// The end of a run that stopped with a fatal error: the verb exits with the intro's own code,
// its report already on its standard output.
struct IntroFailed {
  int exitCode;
};

// Where what the intro writes to its standard output goes: the --stdout file, staged (before the
// run, so that a bad one is found first) to appear with the run's other outputs or not at all; or
// the tool's own standard output.
class RunOutput {
 public:
  // Throws CaptureError for a --stdout file that cannot be written, or that names `capture`, the
  // run's other output.
  explicit RunOutput(const RunOptions& options, const OutputTarget* capture = nullptr);
  // Whether the intro's standard output is a file rather than the console.
  bool redirected() const { return file_.has_value(); }
  // Writes `bytes` where they go and adds them to the commit.
  void stage(const std::string& bytes, OutputCommit& commit);

 private:
  std::optional<StagedFile> file_;
  std::optional<StagedFile> standardOutput_;
};

// trace_verb.cpp
int traceBody(const CommandLine& line);
int runBody(const CommandLine& line);
// capture_verbs.cpp
int screenshotBody(const CommandLine& line);
int framesBody(const CommandLine& line);
int videoBody(const CommandLine& line);

}  // namespace peldo
