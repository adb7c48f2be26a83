// Start-up of peldo-render beside /bin/true: every verb that writes no video starts without
// FFmpeg's libraries (and trace and run without libpng), which only their modules load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the program to its end with its output thrown away; gives its exit code.
int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void measure(benchmark::State& state, const std::vector<std::string>& arguments) {
  for (auto _ : state) {
    if (runProgram(arguments) != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}

const std::string Render = PELDO_RENDER_PATH;

void BM_StartTrue(benchmark::State& state) { measure(state, {"/bin/true"}); }
void BM_StartVersion(benchmark::State& state) { measure(state, {Render, "--version"}); }
// A key before the first abort test ends the run there: what is left is the start.
void BM_StartRun(benchmark::State& state) { measure(state, {Render, "run", "--key", "1:a"}); }
void BM_StartTrace(benchmark::State& state) { measure(state, {Render, "trace", "--key", "1:a"}); }
// The first screenshot of the run: the PNG module loaded, and one picture written.
void BM_StartScreenshot(benchmark::State& state) {
  char pattern[] = "/tmp/peldo-startup-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  measure(state, {Render, "screenshot", dir + "/title.png", "--at", "title", "--force"});
  unlink((dir + "/title.png").c_str());
  rmdir(dir.c_str());
}

BENCHMARK(BM_StartTrue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartTrace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
