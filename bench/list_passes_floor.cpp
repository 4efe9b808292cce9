// The least a list pass can cost: the system calls of its work on the
// messages and nothing else. list_passes_bench measures T, K and R
// against it.
//
// usage: list_passes_floor rewrite|delete DIRECTORY COUNT
//   rewrite (T and R): open, read 190 bytes, write them back, close
//   delete (K): unlink
// for DIRECTORY/COUNT.msg down to DIRECTORY/1.msg, the order of the list
// that list_passes_bench writes and the passes follow: on ext4 deleting
// files in the reverse of the order they were made costs a fifth more than
// in that order, so the floor must take them as the pass does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "rewrite") != 0 && std::strcmp(argv[1], "delete") != 0)) {
    std::fprintf(stderr, "usage: list_passes_floor rewrite|delete DIRECTORY COUNT\n");
    return 2;
  }
  const bool rewrite = std::strcmp(argv[1], "rewrite") == 0;
  const std::string directory = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  unsigned char header[190];
  long done = 0;
  for (long number = count; number >= 1; --number) {
    const std::string path = directory + "/" + std::to_string(number) + ".msg";
    if (!rewrite) {
      if (unlink(path.c_str()) == 0) ++done;
      continue;
    }
    const int file = open(path.c_str(), O_RDWR);
    if (file < 0) continue;
    const ssize_t got = read(file, header, sizeof header);
    if (got >= 0 && pwrite(file, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) ++done;
    close(file);
  }
  std::printf("%ld\n", done);
  return done == count ? 0 : 1;
}
