/* A preload library of the tests that disturbs a program at the system calls
 * that make data durable, without the program's own fault points: loaded
 * with LD_PRELOAD, it counts those calls and, at the chosen one, kills the
 * process or makes the call fail.
 *
 * LR_SYSFAULT (read once, at load; removed from the environment so that
 * children run undisturbed):
 *   kill:K    SIGKILL at the K-th call of fsync, fdatasync, syncfs,
 *             rename, renameat, renameat2, unlink or unlinkat, before it
 *             takes effect
 *   eio:K     the K-th call of fsync, fdatasync, pwrite or pwrite64 on a
 *             regular file fails with EIO, without taking effect
 *   enospc:K  the same with ENOSPC
 *   fill:P    every write, pwrite, pwrite64, writev or pwritev to a regular
 *             file from the P-th on fails with ENOSPC (a disk that fills)
 * LR_SYSFAULT_TRACE=<file>: one line per counted call, appended:
 *   "<kill|fail|write> <n> <call> <path>", n counting within its class
 *   (kill: the kill class above; fail: the eio/enospc class; write: every
 *   write to a regular file), so that an undisturbed run lists the points
 *   a sweep may choose from. The path is what the call names, or the file
 *   its descriptor is open on.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kNone, kKill, kEio, kEnospc, kFill };

static int g_mode = kNone;
static long g_at = 0;
static long g_kills = 0;
static long g_fails = 0;
static long g_writes = 0;
static char g_trace[4096];

typedef ssize_t (*write_fn)(int, const void*, size_t);
static write_fn real_write_fn;

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

__attribute__((constructor)) static void Load(void)
{
    real_write_fn = (write_fn)next("write");
    const char* trace = getenv("LR_SYSFAULT_TRACE");
    if (trace != NULL && strlen(trace) < sizeof g_trace)
        strcpy(g_trace, trace);
    const char* fault = getenv("LR_SYSFAULT");
    if (fault != NULL) {
        const char* colon = strchr(fault, ':');
        if (colon != NULL) {
            const size_t n = (size_t)(colon - fault);
            g_at = strtol(colon + 1, NULL, 10);
            if (n == 4 && strncmp(fault, "kill", 4) == 0)
                g_mode = kKill;
            else if (n == 3 && strncmp(fault, "eio", 3) == 0)
                g_mode = kEio;
            else if (n == 6 && strncmp(fault, "enospc", 6) == 0)
                g_mode = kEnospc;
            else if (n == 4 && strncmp(fault, "fill", 4) == 0)
                g_mode = kFill;
        }
    }
    unsetenv("LR_SYSFAULT");
    unsetenv("LR_SYSFAULT_TRACE");
    /* The library itself goes no further than this process either. */
    unsetenv("LD_PRELOAD");
}

static int IsRegular(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static void FdPath(int fd, char* out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

static void Trace(const char* kind, long n, const char* call, const char* path)
{
    if (g_trace[0] == '\0' || real_write_fn == NULL)
        return;
    const int saved = errno;
    const int fd = open(g_trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[4400];
        const int len = snprintf(line, sizeof line, "%s %ld %s %s\n", kind, n, call, path != NULL ? path : "");
        if (len > 0)
            (void)real_write_fn(fd, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
        close(fd);
    }
    errno = saved;
}

/* A call of the kill class: dies when it is the chosen one. */
static void KillPoint(const char* call, const char* path)
{
    const long n = __atomic_add_fetch(&g_kills, 1, __ATOMIC_SEQ_CST);
    Trace("kill", n, call, path);
    if (g_mode == kKill && n == g_at)
        kill(getpid(), SIGKILL);
}

static void KillPointFd(const char* call, int fd)
{
    char path[4096];
    FdPath(fd, path, sizeof path);
    KillPoint(call, path);
}

/* A call of the fail class on fd: nonzero (errno set) when it must fail. */
static int FailPoint(const char* call, int fd)
{
    if (!IsRegular(fd))
        return 0;
    char path[4096];
    FdPath(fd, path, sizeof path);
    const long n = __atomic_add_fetch(&g_fails, 1, __ATOMIC_SEQ_CST);
    Trace("fail", n, call, path);
    if ((g_mode == kEio || g_mode == kEnospc) && n == g_at) {
        errno = g_mode == kEio ? EIO : ENOSPC;
        return 1;
    }
    return 0;
}

/* A write to a regular file: nonzero (errno ENOSPC) once the disk is full. */
static int WritePoint(const char* call, int fd)
{
    if (!IsRegular(fd))
        return 0;
    const long n = __atomic_add_fetch(&g_writes, 1, __ATOMIC_SEQ_CST);
    if (g_trace[0] != '\0') {
        char path[4096];
        FdPath(fd, path, sizeof path);
        Trace("write", n, call, path);
    }
    if (g_mode == kFill && n >= g_at) {
        errno = ENOSPC;
        return 1;
    }
    return 0;
}

int fsync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))next("fsync");
    KillPointFd("fsync", fd);
    if (FailPoint("fsync", fd))
        return -1;
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))next("fdatasync");
    KillPointFd("fdatasync", fd);
    if (FailPoint("fdatasync", fd))
        return -1;
    return real(fd);
}

int syncfs(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))next("syncfs");
    KillPointFd("syncfs", fd);
    return real(fd);
}

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*);
    if (real == NULL)
        real = (int (*)(const char*, const char*))next("rename");
    KillPoint("rename", to);
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static int (*real)(int, const char*, int, const char*);
    if (real == NULL)
        real = (int (*)(int, const char*, int, const char*))next("renameat");
    KillPoint("renameat", to);
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (real == NULL)
        real = (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
    KillPoint("renameat2", to);
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path)
{
    static int (*real)(const char*);
    if (real == NULL)
        real = (int (*)(const char*))next("unlink");
    KillPoint("unlink", path);
    return real(path);
}

int unlinkat(int dir, const char* path, int flags)
{
    static int (*real)(int, const char*, int);
    if (real == NULL)
        real = (int (*)(int, const char*, int))next("unlinkat");
    KillPoint("unlinkat", path);
    return real(dir, path, flags);
}

ssize_t write(int fd, const void* data, size_t size)
{
    if (real_write_fn == NULL)
        real_write_fn = (write_fn)next("write");
    if (WritePoint("write", fd))
        return -1;
    return real_write_fn(fd, data, size);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static ssize_t (*real)(int, const struct iovec*, int);
    if (real == NULL)
        real = (ssize_t (*)(int, const struct iovec*, int))next("writev");
    if (WritePoint("writev", fd))
        return -1;
    return real(fd, parts, count);
}

static ssize_t Pwrite(const char* call, int fd, const void* data, size_t size, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t (*)(int, const void*, size_t, off_t))next("pwrite64");
    if (FailPoint(call, fd) || WritePoint(call, fd))
        return -1;
    return real(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    return Pwrite("pwrite", fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    return Pwrite("pwrite64", fd, data, size, offset);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset)
{
    static ssize_t (*real)(int, const struct iovec*, int, off_t);
    if (real == NULL)
        real = (ssize_t (*)(int, const struct iovec*, int, off_t))next("pwritev");
    if (WritePoint("pwritev", fd))
        return -1;
    return real(fd, parts, count, offset);
}
