// child_probe.cpp - a child program for the runtime's tests that records how
// it was started.
//
// Writes to the file named by its first argument, one item a line: whether
// SIGPIPE is at its default disposition ("sigpipe default" or "sigpipe
// changed"), the signals it was started with ignored ("sigign" and the
// kernel's SigIgn mask), whether it leads its process group ("group leader"
// or "group member"), and each descriptor above 2 it inherited ("fd N").
// Exits with 0, or 90 without an argument, 91 when the file cannot be opened.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 90;
  std::FILE* out = std::fopen(argv[1], "we");
  if (out == nullptr) return 91;
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  std::fprintf(out, "sigpipe %s\n", pipe_action.sa_handler == SIG_DFL ? "default" : "changed");
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "SigIgn:\t", 8) == 0) std::fprintf(out, "sigign %s", line + 8);
    }
    std::fclose(status);
  }
  std::fprintf(out, "group %s\n", getpgrp() == getpid() ? "leader" : "member");
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != fileno(out) && fcntl(fd, F_GETFD) != -1) std::fprintf(out, "fd %d\n", fd);
  }
  std::fclose(out);
  return 0;
}
