/* growth-run RESULT PROGRAM [ARGS...]: runs the program with this
   process's standard input, output and environment and writes "<CPU ms>
   <peak KiB> <exit status>" into the file RESULT. The growth benchmark
   starts its programs through it: a process forked straight from Python
   would report Python's own size as its peak memory (the kernel keeps the
   high-water mark of the memory a process had before its exec).          */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: growth-run RESULT PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL)
        return 1;
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    fprintf(out, "%.3f %ld %d\n", cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    fclose(out);
    return 0;
}
