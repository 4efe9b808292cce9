/* Loaded into the program with LD_PRELOAD by the fault tests: counts the
 * host calls of each kind and makes the k-th call of one kind fail.
 *
 *   DRAVOLK_FAULT_CALL   open, read, write, close, unlink, opendir, readdir,
 *                        statvfs, stat, fstat, ftruncate, getcwd, flock,
 *                        poll, fsync or rename (renameat, traced with the
 *                        full path of the old name);
 *                        openat, fstatat and unlinkat count as open, stat and
 *                        unlink, traced with the full path; a directory
 *                        stream made by fdopendir is traced by the path its
 *                        descriptor was opened by; getdents64 counts as
 *                        readdir
 *   DRAVOLK_FAULT_AT     k, counted from 1 over the calls of that kind
 *   DRAVOLK_FAULT_ERRNO  an errno name (EIO, ENOSPC, ...) or number, or
 *                        "short": a read or write moves half its bytes, and
 *                        after a short write every later write to the same
 *                        descriptor fails with ENOSPC, as on a full disk
 *   DRAVOLK_FAULT_TRACE  a file that gets one line per call:
 *                        kind, number, target, detail, result
 *   DRAVOLK_FAULT_UNKNOWN_TYPES  1: every record getdents64 gives has the
 *                        type DT_UNKNOWN, as on a file system that keeps
 *                        no types in its directories
 *
 * Without DRAVOLK_FAULT_CALL nothing fails; with a trace it only records.
 * The shim's own file work goes straight to the kernel, so it is never
 * counted and never faulted. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The values index both counts and kind_names, so a new kind needs its name at the same position
   there, and K_COUNT has to stay last to give the size of both arrays. */
enum kind { K_OPEN, K_READ, K_WRITE, K_CLOSE, K_UNLINK, K_OPENDIR, K_READDIR,
            K_STATVFS, K_STAT, K_FSTAT, K_FTRUNCATE, K_GETCWD, K_FLOCK, K_POLL, K_FSYNC, K_RENAME,
            K_COUNT };

/* These words serve twice: DRAVOLK_FAULT_CALL is compared with them, and they are the first field
   of each trace line. Changing one changes the settings and the trace together. */
static const char *const kind_names[K_COUNT] = {
    "open", "read", "write", "close", "unlink", "opendir", "readdir",
    "statvfs", "stat", "fstat", "ftruncate", "getcwd", "flock", "poll", "fsync", "rename"};

static const struct { const char *name; int number; } errno_names[] = {
    {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EPERM", EPERM},
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR}, {"EBUSY", EBUSY},
    {"EAGAIN", EAGAIN}, {"EINTR", EINTR}, {"EDQUOT", EDQUOT}, {"EBADF", EBADF},
    {"ELOOP", ELOOP}, {"ENAMETOOLONG", ENAMETOOLONG}, {"EFBIG", EFBIG}, {"ENXIO", ENXIO},
    {"ESPIPE", ESPIPE}};

/* No kind has the value -1, so no call matches until read_settings finds a known name. */
static int fault_kind = -1;
static long fault_at = 0;
static int fault_errno = 0;
static int unknown_types = 0;
static int fault_short = 0;
static int trace_fd = -1;
/* Calls made so far of each kind. A call that is made to fail is counted as well, so the numbers
   in a recording run and in a fault run agree up to the fault. */
static long counts[K_COUNT];
static int starved_fd = -1; /* after a short write: the descriptor whose disk is full */

/* What the descriptors and directory streams stand for, for the trace. */
#define TRACKED 256
/* Indexed by descriptor. An empty string means that no path is known, which is also the state at
   the start because static storage is zeroed. Paths are cut to 511 bytes. */
static char fd_paths[TRACKED][512];
/* A NULL stream marks a free slot. Once all 16 are taken, further streams are not recorded and
   trace as "<unknown>"; the calls on them still work. */
static struct { DIR *stream; char path[512]; } dir_paths[16];

/* Copies at most size - 1 bytes and then ends the string, so size must be at least 1. With size 4,
   "abcdef" becomes "abc". */
static void copy_text(char *to, size_t size, const char *from) {
  size_t n = strlen(from);
  if (n >= size) n = size - 1;
  memcpy(to, from, n);
  to[n] = '\0';
}

/* Replaces whatever an earlier owner of the same number left. Failed opens (-1) and descriptors
   from 256 up are ignored, which keeps the index inside the table. */
static void remember_fd(int fd, const char *path) {
  if (fd >= 0 && fd < TRACKED) copy_text(fd_paths[fd], sizeof fd_paths[fd], path);
}

/* Descriptors 1 and 2 are answered before the table is looked at, so they keep these names even if
   a file is opened under the number. The result may point into the table: copy it before clearing
   the entry. */
static const char *fd_path(int fd) {
  if (fd == 1) return "<stdout>";
  if (fd == 2) return "<stderr>";
  if (fd >= 0 && fd < TRACKED && fd_paths[fd][0] != '\0') return fd_paths[fd];
  return "<unknown>";
}

/* Takes the first slot that is free or already holds this stream. A stream's address can come back
   after closedir, which is why forget_dir has to release the slot. */
static void remember_dir(DIR *stream, const char *path) {
  for (size_t i = 0; i < sizeof dir_paths / sizeof dir_paths[0]; ++i) {
    if (dir_paths[i].stream == NULL || dir_paths[i].stream == stream) {
      dir_paths[i].stream = stream;
      copy_text(dir_paths[i].path, sizeof dir_paths[i].path, path);
      return;
    }
  }
}

static const char *dir_path(DIR *stream) {
  for (size_t i = 0; i < sizeof dir_paths / sizeof dir_paths[0]; ++i) {
    if (dir_paths[i].stream == stream) return dir_paths[i].path;
  }
  return "<unknown>";
}

/* Goes through the whole table instead of stopping at the first match, so no slot is left naming a
   stream that is gone. */
static void forget_dir(DIR *stream) {
  for (size_t i = 0; i < sizeof dir_paths / sizeof dir_paths[0]; ++i) {
    if (dir_paths[i].stream == stream) dir_paths[i].stream = NULL;
  }
}

/* Text that is not in the table is read as a decimal number, so "28" gives 28. A word that is
   neither gives 0, because atoi finds no digits. */
static int parse_errno(const char *text) {
  for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i) {
    if (strcmp(text, errno_names[i].name) == 0) return errno_names[i].number;
  }
  return atoi(text);
}

/* Runs when the library is loaded, before main, so the fault is armed by the time the program's
   own code makes calls. A fault needs call, position and error together; if one is absent, or the
   call matches no kind, everything goes through to the real functions. */
__attribute__((constructor)) static void read_settings(void) {
  const char *call = getenv("DRAVOLK_FAULT_CALL");
  const char *at = getenv("DRAVOLK_FAULT_AT");
  const char *error = getenv("DRAVOLK_FAULT_ERRNO");
  const char *trace = getenv("DRAVOLK_FAULT_TRACE");
  const char *unknown = getenv("DRAVOLK_FAULT_UNKNOWN_TYPES");
  unknown_types = unknown != NULL && strcmp(unknown, "1") == 0;
  if (call != NULL && at != NULL && error != NULL) {
    for (int k = 0; k < K_COUNT; ++k) {
      if (strcmp(call, kind_names[k]) == 0) fault_kind = k;
    }
    fault_at = atol(at);
    /* With "short" fault_errno stays 0 and fault_with_errno is false for every kind. Only reads
       and writes look further, so a short fault on another kind, such as close, changes nothing. */
    if (strcmp(error, "short") == 0) {
      fault_short = 1;
    } else {
      fault_errno = parse_errno(error);
    }
  }
  if (trace != NULL && trace[0] != '\0') {
    /* The raw syscall keeps this open out of the shim's own counts. O_APPEND puts each line at the
       end of the file, even if a forked child writes to it too, and O_CLOEXEC keeps the descriptor
       from programs started by exec. */
    long fd = syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      /* Far above the program's own descriptors, so that they stay as they
       * would be without the shim. */
      long high = syscall(SYS_fcntl, (int)fd, F_DUPFD_CLOEXEC, 900);
      syscall(SYS_close, (int)fd);
      /* If no descriptor from 900 up can be had, high is -1; trace_call takes that as tracing
         switched off, and the program runs on. */
      trace_fd = (int)high;
    }
  }
}

/* Writes one line of five fields separated by tabs, the number that readTrace insists on; a field
   without content is passed as "" and not left out. The line goes out in a single write, so that
   lines from several threads do not mix. The calls made here can change errno, so wrappers save it
   first. */
static void trace_call(enum kind kind, long number, const char *target, const char *detail,
                       const char *result) {
  if (trace_fd < 0) return;
  char line[1400];
  int n = snprintf(line, sizeof line, "%s\t%ld\t%s\t%s\t%s\n", kind_names[kind], number, target,
                   detail, result);
  if (n < 0) return;
  /* snprintf returns the length the whole text would have had, which can exceed the buffer.
     Clamping keeps the write from reading past the end of line. */
  if ((size_t)n >= sizeof line) n = (int)sizeof line - 1;
  syscall(SYS_write, trace_fd, line, (size_t)n);
}

/* Any negative value counts as failure and is replaced by the saved errno: -1 with ENOENT gives
   "fail 2", while a descriptor 5 gives "5". The error is a parameter because errno itself may have
   changed by now. */
static void trace_result(enum kind kind, long number, const char *target, const char *detail,
                         long value, int error) {
  char result[64];
  if (value < 0) {
    snprintf(result, sizeof result, "fail %d", error);
  } else {
    snprintf(result, sizeof result, "%ld", value);
  }
  trace_call(kind, number, target, detail, result);
}

/* A read or write; a short one made by the shim reads "short N". */
static void trace_moved(enum kind kind, long number, const char *target, const char *detail,
                        long moved, int error, int halved) {
  /* A halved call that failed for real is recorded as that failure, since there is no short count
     to report. */
  if (!halved || moved < 0) {
    trace_result(kind, number, target, detail, moved, error);
    return;
  }
  char result[64];
  snprintf(result, sizeof result, "short %ld", moved);
  trace_call(kind, number, target, detail, result);
}

/* The number of this call of its kind, and whether it is the one to fail. */
static long next_call(enum kind kind) { return ++counts[kind]; }
/* The number must come from next_call for the same kind. Because the count only rises, calls after
   the k-th no longer match and go through again. */
static int faulted(enum kind kind, long number) {
  return (int)kind == fault_kind && number == fault_at;
}
/* Tells wrappers to return an error without making the real call. Short faults are excluded here
   because they do make the real call, with a smaller size. */
static int fault_with_errno(enum kind kind, long number) {
  return faulted(kind, number) && !fault_short;
}

/* RTLD_NEXT finds the definition that comes after this library in the search order; calling the
   plain name would lead back into the wrapper and recurse without end. The pointer is static in
   each function, so the lookup is done once. It expands to several statements and so cannot be the
   body of an unbraced if. */
#define REAL(name)                    \
  static __typeof__(&name) real_##name; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

/* A name relative to a directory handle reads as its full path, so that a
 * call through the handle traces like one through the path. */
static const char *full_path(int directory, const char *path, char *buffer, size_t size) {
  /* The result is either path itself or buffer, so both must outlive its use. With a descriptor
     opened as "/a", "b" reads "/a/b"; for "/" no second slash is added and it reads "/b". A
     descriptor with no known path gives "<unknown>/b". */
  if (directory == AT_FDCWD || path[0] == '/') return path;
  const char *base = fd_path(directory);
  const size_t length = strlen(base);
  snprintf(buffer, size, "%s%s%s", base, length > 0 && base[length - 1] == '/' ? "" : "/", path);
  return buffer;
}

/* Shared by all the open forms. The symbol names the real function to look up and call, so a call
   made through the 64 form stays in that form. */
static int do_open(const char *symbol, int directory, const char *path, int flags, mode_t mode) {
  typedef int (*open_fn)(const char *, int, ...);
  typedef int (*openat_fn)(int, const char *, int, ...);
  static open_fn real_open, real_open64;
  static openat_fn real_openat, real_openat64;
  /* Comparing six characters covers both "openat" and "openat64"; the exact comparison that
     follows tells the two apart. */
  const int relative = strncmp(symbol, "openat", 6) == 0;
  if (relative) {
    openat_fn *slot = strcmp(symbol, "openat64") == 0 ? &real_openat64 : &real_openat;
    if (*slot == NULL) *slot = (openat_fn)dlsym(RTLD_NEXT, symbol);
  } else {
    open_fn *slot = strcmp(symbol, "open64") == 0 ? &real_open64 : &real_open;
    if (*slot == NULL) *slot = (open_fn)dlsym(RTLD_NEXT, symbol);
  }
  char whole[512];
  /* For the forms without a directory, AT_FDCWD makes full_path hand back the name as given, so a
     relative name stays relative in the trace. */
  const char *target = full_path(relative ? directory : AT_FDCWD, path, whole, sizeof whole);
  const long number = next_call(K_OPEN);
  char detail[32];
  snprintf(detail, sizeof detail, "flags=%#x", (unsigned)flags);
  /* The fault is decided after counting and before the real call, so nothing is created or
     truncated on disk and no descriptor path is remembered. */
  if (fault_with_errno(K_OPEN, number)) {
    trace_call(K_OPEN, number, target, detail, "FAULT");
    errno = fault_errno;
    return -1;
  }
  int fd;
  if (relative) {
    fd = (strcmp(symbol, "openat64") == 0 ? real_openat64 : real_openat)(directory, path, flags, mode);
  } else {
    fd = (strcmp(symbol, "open64") == 0 ? real_open64 : real_open)(path, flags, mode);
  }
  /* Tracing formats text and makes a system call, either of which can overwrite errno. The value
     is saved here and put back before returning, so the program sees what the real call left. The
     other wrappers that save error do it for this reason. */
  const int error = errno;
  if (fd >= 0) remember_fd(fd, target);
  trace_result(K_OPEN, number, target, detail, fd, error);
  errno = error;
  return fd;
}

/* The public forms differ only in the symbol they pass on. They share one count, so k runs over
   open, open64, openat and openat64 together in the order of the calls. */
int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = (mode_t)va_arg(arguments, int);
    va_end(arguments);
  }
  return do_open("open", AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = (mode_t)va_arg(arguments, int);
    va_end(arguments);
  }
  return do_open("open64", AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = (mode_t)va_arg(arguments, int);
    va_end(arguments);
  }
  return do_open("openat", directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = (mode_t)va_arg(arguments, int);
    va_end(arguments);
  }
  return do_open("openat64", directory, path, flags, mode);
}

/* Reads and writes: the fault, or half the bytes for a short one. Offsets
 * go on as 64 bits, which the 64 forms take on every host; on a 32-bit one
 * the plain forms take a 32-bit off_t. */
static ssize_t do_read(int fd, void *buffer, size_t size, off64_t offset, int positioned) {
  typedef ssize_t (*read_fn)(int, void *, size_t);
  typedef ssize_t (*pread_fn)(int, void *, size_t, off64_t);
  static read_fn real_read;
  static pread_fn real_pread;
  if (real_read == NULL) real_read = (read_fn)dlsym(RTLD_NEXT, "read");
  /* Both positioned forms end in pread64, so a 64-bit offset is always what the real function
     expects. */
  if (real_pread == NULL) real_pread = (pread_fn)dlsym(RTLD_NEXT, "pread64");
  const long number = next_call(K_READ);
  char detail[64];
  /* Formatted before the size is halved, so the trace keeps what the program asked for: a
     shortened read of 100 bytes shows "read size=100 offset=0" with the result "short 50". Plain
     reads show offset=0 whatever the file position is. */
  snprintf(detail, sizeof detail, "%s size=%zu offset=%lld", positioned ? "pread" : "read", size,
           (long long)offset);
  if (fault_with_errno(K_READ, number)) {
    trace_call(K_READ, number, fd_path(fd), detail, "FAULT");
    errno = fault_errno;
    return -1;
  }
  /* An errno fault has already returned, so this is true only for the chosen call of a short
     fault. Halving rounds down: 7 bytes become 3, and a request for 1 byte becomes 0, which a
     caller sees as end of file. */
  const int halved = faulted(K_READ, number);
  if (halved) size /= 2;
  const ssize_t got = positioned ? real_pread(fd, buffer, size, offset) : real_read(fd, buffer, size);
  const int error = errno;
  trace_moved(K_READ, number, fd_path(fd), detail, got, error, halved);
  errno = error;
  return got;
}

ssize_t read(int fd, void *buffer, size_t size) { return do_read(fd, buffer, size, 0, 0); }
ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
  return do_read(fd, buffer, size, offset, 1);
}
ssize_t pread64(int fd, void *buffer, size_t size, off64_t offset) {
  return do_read(fd, buffer, size, offset, 1);
}

/* Works like do_read, with one more state: starved_fd carries a short write over to the later
   writes on the same descriptor. */
static ssize_t do_write(int fd, const void *data, size_t size, off64_t offset, int positioned) {
  typedef ssize_t (*write_fn)(int, const void *, size_t);
  typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off64_t);
  static write_fn real_write;
  static pwrite_fn real_pwrite;
  if (real_write == NULL) real_write = (write_fn)dlsym(RTLD_NEXT, "write");
  if (real_pwrite == NULL) real_pwrite = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite64");
  const long number = next_call(K_WRITE);
  char detail[64];
  snprintf(detail, sizeof detail, "%s size=%zu offset=%lld", positioned ? "pwrite" : "write", size,
           (long long)offset);
  /* The second condition holds for each write after the short one until the descriptor is closed,
     whatever its number. These writes are counted and traced as FAULT too, so one short fault can
     leave several such lines. */
  if (fault_with_errno(K_WRITE, number) || (fault_short && fd == starved_fd)) {
    trace_call(K_WRITE, number, fd_path(fd), detail, "FAULT");
    /* In short mode only the starved descriptor gets here, since fault_with_errno is then false;
       fault_errno would be 0 and tell the program nothing. */
    errno = fault_short ? ENOSPC : fault_errno;
    return -1;
  }
  const int halved = faulted(K_WRITE, number);
  if (halved) {
    size /= 2;
    /* Of a 100-byte write 50 bytes go out now, and the program's attempt to write the other 50
       then meets ENOSPC. */
    starved_fd = fd;
  }
  const ssize_t put = positioned ? real_pwrite(fd, data, size, offset) : real_write(fd, data, size);
  const int error = errno;
  trace_moved(K_WRITE, number, fd_path(fd), detail, put, error, halved);
  errno = error;
  return put;
}

ssize_t write(int fd, const void *data, size_t size) { return do_write(fd, data, size, 0, 0); }
ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
  return do_write(fd, data, size, offset, 1);
}
ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset) {
  return do_write(fd, data, size, offset, 1);
}

int close(int fd) {
  REAL(close);
  const long number = next_call(K_CLOSE);
  char target[520];
  /* fd_path may point into the entry that the next line clears, so the name is copied first. */
  copy_text(target, sizeof target, fd_path(fd));
  /* Cleared before the real close: once that has run, another thread can be given the same number,
     and clearing later would wipe the path of its new file. */
  if (fd >= 0 && fd < TRACKED) fd_paths[fd][0] = '\0';
  /* The number may next stand for a different file, which must not inherit the full disk. */
  if (fd == starved_fd) starved_fd = -1;
  /* Linux lets the descriptor go even when close reports an error. */
  const int result = real_close(fd);
  /* Unlike in the other wrappers, the fault comes after the real call. The descriptor is released
     either way, so the numbers that later opens get do not shift. */
  if (fault_with_errno(K_CLOSE, number)) {
    trace_call(K_CLOSE, number, target, "", "FAULT");
    errno = fault_errno;
    return -1;
  }
  trace_result(K_CLOSE, number, target, "", result, errno);
  return result;
}

/* A faulted call returns before the real unlink, so the file is still there, as it would be after
   a real failure. */
static int do_unlink(const char *path) {
  REAL(unlink);
  const long number = next_call(K_UNLINK);
  if (fault_with_errno(K_UNLINK, number)) {
    trace_call(K_UNLINK, number, path, "", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_unlink(path);
  const int error = errno;
  trace_result(K_UNLINK, number, path, "", result, error);
  errno = error;
  return result;
}

int unlink(const char *path) { return do_unlink(path); }

int unlinkat(int directory, const char *path, int flags) {
  REAL(unlinkat);
  char whole[512];
  const char *target = full_path(directory, path, whole, sizeof whole);
  /* Shares its count with unlink, so the k-th removal is found whichever form the program uses.
     The detail "unlinkat" tells the forms apart in the trace. */
  const long number = next_call(K_UNLINK);
  if (fault_with_errno(K_UNLINK, number)) {
    trace_call(K_UNLINK, number, target, "unlinkat", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_unlinkat(directory, path, flags);
  const int error = errno;
  trace_result(K_UNLINK, number, target, "unlinkat", result, error);
  errno = error;
  return result;
}

DIR *opendir(const char *path) {
  REAL(opendir);
  const long number = next_call(K_OPENDIR);
  if (fault_with_errno(K_OPENDIR, number)) {
    trace_call(K_OPENDIR, number, path, "", "FAULT");
    errno = fault_errno;
    return NULL;
  }
  DIR *stream = real_opendir(path);
  const int error = errno;
  if (stream != NULL) {
    remember_dir(stream, path);
    remember_fd(dirfd(stream), path);  /* names are opened relative to it */
  }
  /* The stream's address would differ from run to run, so success is recorded as 0 and failure as
     -1 with its errno. */
  trace_result(K_OPENDIR, number, path, "", stream == NULL ? -1 : 0, error);
  errno = error;
  return stream;
}

/* Not counted: it takes over a descriptor already traced by its open. */
DIR *fdopendir(int fd) {
  REAL(fdopendir);
  char path[520];
  copy_text(path, sizeof path, fd_path(fd));
  DIR *stream = real_fdopendir(fd);
  /* The path stays in the descriptor table as well, so names opened relative to this descriptor
     still get their full path. */
  if (stream != NULL) remember_dir(stream, path);
  return stream;
}

int closedir(DIR *stream) {
  REAL(closedir);
  /* Both records are dropped before the real call, after which the stream's address and its
     descriptor may be reused. The descriptor must also be asked for while the stream still exists. */
  forget_dir(stream);
  const int fd = dirfd(stream);
  if (fd >= 0 && fd < TRACKED) fd_paths[fd][0] = '\0';
  return real_closedir(stream);
}

static struct dirent *do_readdir(const char *symbol, DIR *stream) {
  typedef struct dirent *(*readdir_fn)(DIR *);
  static readdir_fn real_readdir, real_readdir64;
  readdir_fn *slot = strcmp(symbol, "readdir64") == 0 ? &real_readdir64 : &real_readdir;
  if (*slot == NULL) *slot = (readdir_fn)dlsym(RTLD_NEXT, symbol);
  /* Each call counts, including the one that finds the end, so a directory read through to its end
     with n entries takes n + 1 numbers. */
  const long number = next_call(K_READDIR);
  if (fault_with_errno(K_READDIR, number)) {
    trace_call(K_READDIR, number, dir_path(stream), "", "FAULT");
    errno = fault_errno;
    return NULL;
  }
  struct dirent *entry = (*slot)(stream);
  const int error = errno;
  /* NULL stands for both the end and an error, and only errno separates them. As with readdir
     itself, the distinction needs errno to be 0 before the call. */
  trace_call(K_READDIR, number, dir_path(stream), entry != NULL ? entry->d_name : "",
             entry != NULL ? "entry" : (error != 0 ? "fail" : "end"));
  errno = error;
  return entry;
}

struct dirent *readdir(DIR *stream) { return do_readdir("readdir", stream); }
struct dirent64 *readdir64(DIR *stream) { return (struct dirent64 *)do_readdir("readdir64", stream); }

/* A directory read straight from the kernel, many records a call: counted
 * as readdir, traced by the path its descriptor was opened by. */
ssize_t getdents64(int fd, void *buffer, size_t size) {
  REAL(getdents64);
  /* One call counts once however many records it returns, so k here counts buffers filled and not
     entries. */
  const long number = next_call(K_READDIR);
  if (fault_with_errno(K_READDIR, number)) {
    trace_call(K_READDIR, number, fd_path(fd), "getdents64", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const ssize_t got = real_getdents64(fd, buffer, size);
  const int error = errno;
  /* Changes the records in the program's own buffer, and only after a successful read. The names
     stay as they are, so the program has to find each type another way, such as by a stat call. */
  if (unknown_types && got > 0) {
    for (ssize_t at = 0; at < got;) {
      struct dirent64 *record = (struct dirent64 *)((char *)buffer + at);
      record->d_type = DT_UNKNOWN;
      /* Records differ in length, and d_reclen leads to the next one. With got 56 and records of
         24 and 32 bytes, at goes 0, 24, 56 and the loop ends. */
      at += record->d_reclen;
    }
  }
  /* The result is a word and not the number of bytes. */
  trace_call(K_READDIR, number, fd_path(fd), "getdents64",
             got > 0 ? "entries" : (got < 0 ? "fail" : "end"));
  errno = error;
  return got;
}

/* The buffer is passed on as void * and never looked into, so one body serves both structures; the
   symbol must match the structure that the caller supplied. */
static int do_statvfs(const char *symbol, const char *path, void *buffer) {
  typedef int (*statvfs_fn)(const char *, void *);
  static statvfs_fn real_statvfs, real_statvfs64;
  statvfs_fn *slot = strcmp(symbol, "statvfs64") == 0 ? &real_statvfs64 : &real_statvfs;
  if (*slot == NULL) *slot = (statvfs_fn)dlsym(RTLD_NEXT, symbol);
  const long number = next_call(K_STATVFS);
  if (fault_with_errno(K_STATVFS, number)) {
    trace_call(K_STATVFS, number, path, "", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = (*slot)(path, buffer);
  const int error = errno;
  trace_result(K_STATVFS, number, path, "", result, error);
  errno = error;
  return result;
}

int statvfs(const char *path, struct statvfs *buffer) { return do_statvfs("statvfs", path, buffer); }
int statvfs64(const char *path, struct statvfs64 *buffer) {
  return do_statvfs("statvfs64", path, buffer);
}

static int do_stat(const char *symbol, const char *path, void *buffer) {
  typedef int (*stat_fn)(const char *, void *);
  static stat_fn reals[4];
  static const char *const symbols[4] = {"stat", "stat64", "lstat", "lstat64"};
  /* The search stops at 3 whether or not that name was compared, so the index stays within both
     arrays. "lstat" gives 2, and "lstat64" is what remains when the first three differ. */
  int which = 0;
  while (which < 3 && strcmp(symbols[which], symbol) != 0) ++which;
  if (reals[which] == NULL) reals[which] = (stat_fn)dlsym(RTLD_NEXT, symbol);
  /* One count covers the four forms here and the two of fstatat; the symbol goes into the detail
     so that the trace shows which was called. */
  const long number = next_call(K_STAT);
  if (fault_with_errno(K_STAT, number)) {
    trace_call(K_STAT, number, path, symbol, "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = reals[which](path, buffer);
  const int error = errno;
  trace_result(K_STAT, number, path, symbol, result, error);
  errno = error;
  return result;
}

/* The flags reach the real call unchanged but are not traced. An empty path, as used with
   AT_EMPTY_PATH, reads as the directory's path with a slash at its end. */
static int do_fstatat(const char *symbol, int directory, const char *path, void *buffer, int flags) {
  typedef int (*fstatat_fn)(int, const char *, void *, int);
  static fstatat_fn real_fstatat, real_fstatat64;
  fstatat_fn *slot = strcmp(symbol, "fstatat64") == 0 ? &real_fstatat64 : &real_fstatat;
  if (*slot == NULL) *slot = (fstatat_fn)dlsym(RTLD_NEXT, symbol);
  char whole[512];
  const char *target = full_path(directory, path, whole, sizeof whole);
  const long number = next_call(K_STAT);
  if (fault_with_errno(K_STAT, number)) {
    trace_call(K_STAT, number, target, symbol, "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = (*slot)(directory, path, buffer, flags);
  const int error = errno;
  trace_result(K_STAT, number, target, symbol, result, error);
  errno = error;
  return result;
}

int fstatat(int directory, const char *path, struct stat *buffer, int flags) {
  return do_fstatat("fstatat", directory, path, buffer, flags);
}
int fstatat64(int directory, const char *path, struct stat64 *buffer, int flags) {
  return do_fstatat("fstatat64", directory, path, buffer, flags);
}

int stat(const char *path, struct stat *buffer) { return do_stat("stat", path, buffer); }
int stat64(const char *path, struct stat64 *buffer) { return do_stat("stat64", path, buffer); }
int lstat(const char *path, struct stat *buffer) { return do_stat("lstat", path, buffer); }
int lstat64(const char *path, struct stat64 *buffer) { return do_stat("lstat64", path, buffer); }

/* Has a count of its own, apart from stat, so a fault on "stat" never hits a call made by
   descriptor. The target is the path that was remembered for the descriptor. */
static int do_fstat(const char *symbol, int fd, void *buffer) {
  typedef int (*fstat_fn)(int, void *);
  static fstat_fn real_fstat, real_fstat64;
  fstat_fn *slot = strcmp(symbol, "fstat64") == 0 ? &real_fstat64 : &real_fstat;
  if (*slot == NULL) *slot = (fstat_fn)dlsym(RTLD_NEXT, symbol);
  const long number = next_call(K_FSTAT);
  if (fault_with_errno(K_FSTAT, number)) {
    trace_call(K_FSTAT, number, fd_path(fd), "", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = (*slot)(fd, buffer);
  const int error = errno;
  trace_result(K_FSTAT, number, fd_path(fd), "", result, error);
  errno = error;
  return result;
}

int fstat(int fd, struct stat *buffer) { return do_fstat("fstat", fd, buffer); }
int fstat64(int fd, struct stat64 *buffer) { return do_fstat("fstat64", fd, buffer); }

static int do_ftruncate(int fd, off64_t size) {
  typedef int (*ftruncate_fn)(int, off64_t);
  static ftruncate_fn real_ftruncate;
  /* Both public forms come here with the size widened to 64 bits, so one real function is enough.
     A faulted call leaves the file's length as it was. */
  if (real_ftruncate == NULL) real_ftruncate = (ftruncate_fn)dlsym(RTLD_NEXT, "ftruncate64");
  const long number = next_call(K_FTRUNCATE);
  char detail[32];
  snprintf(detail, sizeof detail, "size=%lld", (long long)size);
  if (fault_with_errno(K_FTRUNCATE, number)) {
    trace_call(K_FTRUNCATE, number, fd_path(fd), detail, "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_ftruncate(fd, size);
  const int error = errno;
  trace_result(K_FTRUNCATE, number, fd_path(fd), detail, result, error);
  errno = error;
  return result;
}

int ftruncate(int fd, off_t size) { return do_ftruncate(fd, size); }
int ftruncate64(int fd, off64_t size) { return do_ftruncate(fd, size); }

int fsync(int fd) {
  typedef int (*fsync_fn)(int);
  static fsync_fn real_fsync;
  if (real_fsync == NULL) real_fsync = (fsync_fn)dlsym(RTLD_NEXT, "fsync");
  const long number = next_call(K_FSYNC);
  /* A faulted call returns without asking the kernel to flush anything, though the data written
     before it stays in the file. */
  if (fault_with_errno(K_FSYNC, number)) {
    trace_call(K_FSYNC, number, fd_path(fd), "", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_fsync(fd);
  const int error = errno;
  trace_result(K_FSYNC, number, fd_path(fd), "", result, error);
  errno = error;
  return result;
}

int renameat(int old_directory, const char *old_path, int new_directory, const char *new_path) {
  typedef int (*renameat_fn)(int, const char *, int, const char *);
  static renameat_fn real_renameat;
  if (real_renameat == NULL) real_renameat = (renameat_fn)dlsym(RTLD_NEXT, "renameat");
  const long number = next_call(K_RENAME);
  char buffer[4096];
  const char *target = full_path(old_directory, old_path, buffer, sizeof buffer);
  /* On a fault neither name has changed on disk. Only the old name is traced; where the file was
     to go does not show. */
  if (fault_with_errno(K_RENAME, number)) {
    trace_call(K_RENAME, number, target, "renameat", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_renameat(old_directory, old_path, new_directory, new_path);
  const int error = errno;
  trace_result(K_RENAME, number, target, "renameat", result, error);
  errno = error;
  return result;
}

char *getcwd(char *buffer, size_t size) {
  REAL(getcwd);
  const long number = next_call(K_GETCWD);
  if (fault_with_errno(K_GETCWD, number)) {
    trace_call(K_GETCWD, number, "", "", "FAULT");
    errno = fault_errno;
    return NULL;
  }
  char *result = real_getcwd(buffer, size);
  const int error = errno;
  /* The directory itself is the target, so readTrace can shorten it to "<root>" and runs in
     different directories compare. On failure there is no path, and the result is a bare "fail"
     without an errno. */
  trace_call(K_GETCWD, number, result != NULL ? result : "", "", result != NULL ? "0" : "fail");
  errno = error;
  return result;
}

int flock(int fd, int operation) {
  REAL(flock);
  const long number = next_call(K_FLOCK);
  char detail[32];
  /* The operation is written as a plain number: LOCK_EX | LOCK_NB, 2 | 4 on Linux, reads
     "operation=6". */
  snprintf(detail, sizeof detail, "operation=%d", operation);
  if (fault_with_errno(K_FLOCK, number)) {
    trace_call(K_FLOCK, number, fd_path(fd), detail, "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_flock(fd, operation);
  const int error = errno;
  /* The number is taken before the real call and the line is written after it. A flock that waits
     therefore shows up in the trace only once it returns, possibly behind calls with which other
     threads overtook it. */
  trace_result(K_FLOCK, number, fd_path(fd), detail, result, error);
  errno = error;
  return result;
}

/* Fortified builds (_FORTIFY_SOURCE) open through these when the flags are
   not a constant; without O_CREAT they take no mode. */
int __openat_2(int directory, const char *path, int flags) {
  return do_open("openat", directory, path, flags, 0);
}
/* Passing "open" makes do_open look up the plain function, so these calls share its count and look
   the same in the trace as an ordinary open. */
int __open_2(const char *path, int flags) { return do_open("open", AT_FDCWD, path, flags, 0); }
/* The same with 64-bit file offsets (_FILE_OFFSET_BITS=64). */
int __openat64_2(int directory, const char *path, int flags) {
  return do_open("openat64", directory, path, flags, 0);
}
int __open64_2(const char *path, int flags) { return do_open("open64", AT_FDCWD, path, flags, 0); }

int poll(struct pollfd *fds, nfds_t count, int timeout) {
  REAL(poll);
  const long number = next_call(K_POLL);
  /* Only the first descriptor is named, however many are polled. With a count of 0 the array may
     be NULL, so it is not touched and the target is empty. */
  const char *target = count > 0 ? fd_path(fds[0].fd) : "";
  /* On a fault the real poll is skipped: there is no waiting, and the revents fields keep what the
     caller had in them. A real timeout, by contrast, is traced with the result 0. */
  if (fault_with_errno(K_POLL, number)) {
    trace_call(K_POLL, number, target, "poll", "FAULT");
    errno = fault_errno;
    return -1;
  }
  const int result = real_poll(fds, count, timeout);
  const int error = errno;
  trace_result(K_POLL, number, target, "poll", result, error);
  errno = error;
  return result;
}
