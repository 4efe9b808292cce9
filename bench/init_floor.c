/* The least an Init run can cost, in C without the C++ runtime: read the
 * netmail directory, then open (relative to the directory), read 190 bytes
 * from and close every message, keep the robot's, and write the list once.
 * The program's own bench measures Init against it.
 *
 * Exit code 1 or 0 as Init's; 3 when the floor itself failed.
 *
 * usage: init_floor NETMAIL_DIRECTORY LIST_PREFIX
 *   LIST_PREFIX is what each path in DV.$$$ begins with, as Init writes it
 *   (the directory prefix of the command line, "NET\" for "Init NET"). */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { headerSize = 190, toNameOffset = 36, attributeOffset = 186 };
enum { handledMarks = 4 | 8 | 256 }; /* Received, Sent, Local */

static int isRobotHeader(const unsigned char* header) {
  const unsigned word = header[attributeOffset] | (unsigned)header[attributeOffset + 1] << 8;
  if (word & handledMarks) return 0;
  const char* name = (const char*)header + toNameOffset;
  size_t length = strnlen(name, 36);
  if (length == 36) return 0;
  while (length > 0 && name[length - 1] == ' ') --length;
  while (length > 0 && *name == ' ') ++name, --length;
  return length == 4 && strncasecmp(name, "VORN", 4) == 0;
}

static int byNumberDown(const void* a, const void* b) {
  const int x = *(const int*)a, y = *(const int*)b;
  return (x < y) - (x > y);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: init_floor NETMAIL_DIRECTORY LIST_PREFIX\n");
    return 2;
  }
  DIR* directory = opendir(argv[1]);
  if (directory == NULL) return 3;
  const int directoryHandle = dirfd(directory);
  int* selected = NULL;
  size_t count = 0, room = 0;
  unsigned char header[headerSize];
  const struct dirent* entry;
  while ((entry = readdir(directory)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    const int file = openat(directoryHandle, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    const ssize_t got = read(file, header, headerSize);
    close(file);
    if (got != headerSize || !isRobotHeader(header)) continue;
    if (count == room) {
      room = room ? room * 2 : 1024;
      selected = realloc(selected, room * sizeof *selected);
      if (selected == NULL) return 3;
    }
    selected[count++] = atoi(entry->d_name);
  }
  qsort(selected, count, sizeof *selected, byNumberDown);

  const size_t prefixLength = strlen(argv[2]);
  char* list = malloc(count * (prefixLength + 16) + 8);
  if (list == NULL) return 3;
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    memcpy(list + used, argv[2], prefixLength);
    used += prefixLength;
    used += (size_t)sprintf(list + used, "%d.msg\r\n", selected[i]);
  }
  if (count == 0) used = (size_t)sprintf(list, "NONE\r\n");
  const int out = open("DV.$$$", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0 || write(out, list, used) != (ssize_t)used || close(out) != 0) return 3;
  return count > 0 ? 1 : 0; /* Init's errorlevel */
}
