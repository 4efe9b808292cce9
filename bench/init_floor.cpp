// The least an Init scan of a directory can cost: read the directory once,
// then open, read 190 bytes from and close every message file in it.
// init_scan_bench measures the program against this.
//
// usage: init_floor DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: init_floor DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return 1;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(listing);

  unsigned char header[190];
  long headersRead = 0;
  for (const std::string& name : names) {
    const int file = open((directory + "/" + name).c_str(), O_RDONLY);
    if (file < 0) continue;
    if (read(file, header, sizeof header) == static_cast<ssize_t>(sizeof header)) ++headersRead;
    close(file);
  }
  std::printf("%ld\n", headersRead);
  return 0;
}
