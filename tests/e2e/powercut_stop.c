// Preloaded into the program by the power-cut test: stops the whole process right after the K-th
// successful sync of the profile database's write-ahead log, so that the test can copy the
// volumes' backing files at that instant, before anything else reaches them.
//
//   QUORREL_POWERCUT_LOG      the log's path (only syncs of a descriptor open on it count)
//   QUORREL_POWERCUT_STOP_AT  K; unset or 0: never stop, only count
//   QUORREL_POWERCUT_TALLY    a file that holds the number of log syncs so far, rewritten at each
//   QUORREL_POWERCUT_CALL     when set, K counts instead the calls of one kind, and the process
//                             stops right after the K-th, between it and the action's next call:
//                             "aside" (a rename to a hidden ".tmp" name: a move across volumes
//                             moving its source aside), "unlink" (the removal of a hidden ".tmp"
//                             name), "trash" (a rename into a Trash's files/), "vtrash" (the same
//                             into a volume's own Trash, .Trash-UID or .Trash/UID)
//
// The variables are removed from the environment at load, with LD_PRELOAD, so that the programs
// this one starts (the web view's processes) run without the library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char log_path[PATH_MAX];
static long stop_at;
static char tally_path[PATH_MAX];
static long syncs;
static char call_kind[16];
static long calls;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

__attribute__((constructor)) static void powercut_init(void) {
  const char* path = getenv("QUORREL_POWERCUT_LOG");
  if (path != NULL) snprintf(log_path, sizeof log_path, "%s", path);
  const char* at = getenv("QUORREL_POWERCUT_STOP_AT");
  if (at != NULL) stop_at = strtol(at, NULL, 10);
  const char* tally = getenv("QUORREL_POWERCUT_TALLY");
  if (tally != NULL) snprintf(tally_path, sizeof tally_path, "%s", tally);
  const char* kind = getenv("QUORREL_POWERCUT_CALL");
  if (kind != NULL) snprintf(call_kind, sizeof call_kind, "%s", kind);
  unsetenv("QUORREL_POWERCUT_CALL");
  unsetenv("LD_PRELOAD");
  unsetenv("QUORREL_POWERCUT_LOG");
  unsetenv("QUORREL_POWERCUT_STOP_AT");
  unsetenv("QUORREL_POWERCUT_TALLY");
}

static int is_log(int fd) {
  if (log_path[0] == '\0') return 0;
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strcmp(target, log_path) == 0;
}

static void after_sync(int fd, int result) {
  if (result != 0 || !is_log(fd)) return;
  pthread_mutex_lock(&lock);
  const long k = ++syncs;
  // Opened for each write: the program may close descriptors it did not open, and a kept one
  // could then be another file's by the time it is written.
  const int tally = tally_path[0] != '\0' ? open(tally_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
  if (tally >= 0) {
    char text[32];
    const int len = snprintf(text, sizeof text, "%20ld\n", k);
    if (pwrite(tally, text, (size_t)len, 0) != len) {
      // The tally only informs the driver; a failed write leaves it at its last value.
    }
    close(tally);
  }
  // SIGSTOP stops every thread at once; the lock is held across it so that no other thread's
  // sync of the log can count past K before the process is stopped.
  if (k == stop_at && call_kind[0] == '\0') raise(SIGSTOP);
  pthread_mutex_unlock(&lock);
}

static int hidden(const char* name) {
  const char* base = strrchr(name, '/');
  return strncmp(base != NULL ? base + 1 : name, ".tmp", 4) == 0;
}

// The path of the directory `dirfd`, or "" when it cannot be read.
static void directory_path(int dirfd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  const ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

static int ends_with(const char* text, const char* end) {
  const size_t a = strlen(text);
  const size_t b = strlen(end);
  return a >= b && strcmp(text + a - b, end) == 0;
}

// After a successful call of one kind: stops the process when it is the K-th of the kind asked for.
static void after_call(const char* kind) {
  if (call_kind[0] == '\0' || strcmp(kind, call_kind) != 0) return;
  pthread_mutex_lock(&lock);
  if (++calls == stop_at) raise(SIGSTOP);
  pthread_mutex_unlock(&lock);
}

typedef int (*renameat2_call)(int, const char*, int, const char*, unsigned int);
typedef int (*unlinkat_call)(int, const char*, int);

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  static renameat2_call real;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "renameat2");
    memcpy(&real, &symbol, sizeof real);
  }
  const int result = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (result == 0) {
    char dir[PATH_MAX];
    directory_path(newdirfd, dir, sizeof dir);
    if (hidden(newpath)) after_call("aside");
    if (ends_with(dir, "/files")) {
      after_call("trash");
      if (strstr(dir, "/.Trash-") != NULL || strstr(dir, "/.Trash/") != NULL) after_call("vtrash");
    }
  }
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
  static unlinkat_call real;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "unlinkat");
    memcpy(&real, &symbol, sizeof real);
  }
  const int result = real(dirfd, path, flags);
  if (result == 0 && hidden(path)) after_call("unlink");
  return result;
}

typedef int (*sync_call)(int);

// The C library's own function; copied through memory, as ISO C has no cast from an object
// pointer to a function pointer.
static sync_call next_sync(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  sync_call call;
  memcpy(&call, &symbol, sizeof call);
  return call;
}

int fsync(int fd) {
  static sync_call real;
  if (real == NULL) real = next_sync("fsync");
  const int result = real(fd);
  after_sync(fd, result);
  return result;
}

int fdatasync(int fd) {
  static sync_call real;
  if (real == NULL) real = next_sync("fdatasync");
  const int result = real(fd);
  after_sync(fd, result);
  return result;
}
