/* The floor of an idle cycle: what a cycle that records its step on the
 * disk cannot do without, and nothing else. It takes the lock, opens the
 * log, and for each step writes the step's record (new file, fsync, rename,
 * fsync of the directory), opens the step's output file and runs the step
 * in a session of its own; at the end it removes the record and the output
 * and writes the log's two lines.
 *
 * usage: cycle_floor WORK_DIR LOG_FILE STEPS PROGRAM
 *   runs PROGRAM (with no argument) STEPS times, as the toss, Init and the
 *   scan of an idle cycle are run. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

static int writeAll(int handle, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t wrote = write(handle, text, left);
    if (wrote <= 0) return -1;
    text += wrote;
    left -= (size_t)wrote;
  }
  return 0;
}

static int recordStep(int work, int step) {
  char text[64];
  snprintf(text, sizeof text, "step=%d\nended=running\n", step);
  const int file = openat(work, "floor.state.new", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0 || writeAll(file, text) != 0 || fsync(file) != 0) return -1;
  close(file);
  if (renameat(work, "floor.state.new", work, "floor.state") != 0) return -1;
  return fsync(work);
}

static int runStep(int work, const char* program) {
  const int output = openat(work, "floor.out", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (output < 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setsid();
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  close(output);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: cycle_floor WORK_DIR LOG_FILE STEPS PROGRAM\n");
    return 2;
  }
  const int work = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (work < 0) return 1;
  const int lock = openat(work, "floor.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return 1;
  const int log = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log < 0 || writeAll(log, "cycle starts\n") != 0) return 1;
  const int steps = atoi(argv[3]);
  for (int step = 0; step < steps; ++step) {
    if (recordStep(work, step) != 0 || runStep(work, argv[4]) != 0) return 1;
  }
  unlinkat(work, "floor.state", 0);
  unlinkat(work, "floor.out", 0);
  if (writeAll(log, "cycle done\n") != 0) return 1;
  close(log);
  close(lock);
  return 0;
}
