// peak_rss PROGRAM [ARGUMENTS...]: runs PROGRAM with its output sent to
// /dev/null, waits for it, and prints the child's peak resident size as
// "peak_rss_kb N" on standard output; exits with the child's exit code (1 if
// it did not exit normally, 127 if it could not be started).
//
// Why a launcher: Linux carries a process's peak resident size over an exec,
// and a child started with posix_spawn (vfork) execs from its parent's
// memory, so its ru_maxrss starts at the parent's peak. Measured from a large
// benchmark process, the host's figure would be the benchmark's. This small
// process forks a real copy of itself, whose peak is its own few hundred
// kilobytes, and that copy becomes PROGRAM.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  printf("peak_rss_kb %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
