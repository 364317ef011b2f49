// The copy limit in torvex's own request size: reads every file named in a
// list (NUL-separated paths) and appends it to one output file, in requests
// of 16384 bytes through one buffer, as torvex moves file data.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_requests LIST OUTPUT\n");
    return 2;
  }
  FILE* list = std::fopen(argv[1], "rb");
  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (list == nullptr || out < 0) {
    std::perror("copy_requests");
    return 1;
  }
  alignas(4096) static unsigned char buffer[16384];
  std::string path;
  for (int c; (c = std::fgetc(list)) != EOF;) {
    if (c != '\0') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      std::perror(path.c_str());
      return 1;
    }
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) != 0;) {
      if (got < 0 || ::write(out, buffer, static_cast<size_t>(got)) != got) {
        std::perror(path.c_str());
        return 1;
      }
    }
    ::close(in);
    path.clear();
  }
  return ::close(out) == 0 ? 0 : 1;
}
