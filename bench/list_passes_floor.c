/* The least a list pass can cost, in C without the C++ runtime: read DV.$$$
 * at once, read the netmail directory as the program must to find each
 * name in it, then for every entry in list order:
 *   t, r: open relative to the directory, read 190 bytes, fstat (as root
 *         only: root may write a file without write bits, so the mode must
 *         be looked at), write the 190 bytes back, close;
 *   k:    stat and unlink, relative to the directory.
 * r and k delete DV.$$$ at the end, as the passes do.
 *
 * Exit code 1 as the passes'; 3 when the floor itself failed.
 *
 * usage: list_passes_floor t|r|k NETMAIL_DIRECTORY
 *   Every entry's last part (behind its last backslash) names a file of
 *   NETMAIL_DIRECTORY as the directory spells it. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { headerSize = 190, listRoom = 8 << 20 };

static char list[listRoom + 1]; /* untouched pages cost nothing */

int main(int argc, char** argv) {
  if (argc != 3 || strlen(argv[1]) != 1 || strchr("trk", argv[1][0]) == NULL) {
    fprintf(stderr, "usage: list_passes_floor t|r|k NETMAIL_DIRECTORY\n");
    return 2;
  }
  const char pass = argv[1][0];
  const int listFile = open("DV.$$$", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (listFile < 0) return 3;
  const ssize_t listSize = read(listFile, list, listRoom);
  close(listFile);
  if (listSize <= 0 || listSize == listRoom) return 3;
  list[listSize] = '\0';

  DIR* directory = opendir(argv[2]);
  if (directory == NULL) return 3;
  long names = 0;
  while (readdir(directory) != NULL) ++names;
  const int directoryHandle = dirfd(directory);
  const int asRoot = geteuid() == 0;

  unsigned char header[headerSize];
  long done = 0;
  for (char* line = list; *line != '\0';) {
    char* end = strchr(line, '\r');
    if (end == NULL) break;
    *end = '\0';
    const char* name = strrchr(line, '\\');
    name = name ? name + 1 : line;
    line = end + 2;
    if (pass == 'k') {
      struct stat status;
      if (fstatat(directoryHandle, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && unlinkat(directoryHandle, name, 0) == 0) {
        ++done;
      }
      continue;
    }
    const int file = openat(directoryHandle, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    struct stat status;
    const ssize_t got = read(file, header, headerSize);
    if (got == headerSize && (!asRoot || fstat(file, &status) == 0) && pwrite(file, header, headerSize, 0) == headerSize) {
      ++done;
    }
    close(file);
  }
  if (pass != 't' && unlink("DV.$$$") != 0) return 3;
  return done > 0 && names > 0 ? 1 : 3; /* the passes' errorlevel; 3: nothing done */
}
