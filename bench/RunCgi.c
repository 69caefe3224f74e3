/* Starts a program COUNT times as a CGI request (the environment is the
   caller's, standard input is the file INPUT or /dev/null, standard output
   goes to /dev/null) and prints the median of one request's CPU time (user
   and system, of the process and whatever it waited for) and of its time
   from process start to end, in milliseconds:

     bench_run_cgi COUNT INPUT PROGRAM [ARGS...]

   prints "cpu <ms>" and "wall <ms>". A request that cannot be started or
   does not end with status 0 fails the run (status 1, a message).        */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static double timeval_ms(struct timeval tv)
{
    return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fputs("usage: bench_run_cgi COUNT INPUT PROGRAM [ARGS...]\n", stderr);
        return 1;
    }
    int count = atoi(argv[1]);
    if (count < 1)
        count = 1;
    const char* input = strcmp(argv[2], "-") == 0 ? "/dev/null" : argv[2];
    double* cpu = malloc(sizeof(double) * (size_t)count);
    double* wall = malloc(sizeof(double) * (size_t)count);
    for (int i = 0; i < count; ++i) {
        double start = now_ms();
        pid_t child = fork();
        if (child == 0) {
            int in = open(input, O_RDONLY);
            int null = open("/dev/null", O_WRONLY);
            if (in < 0 || null < 0)
                _exit(127);
            dup2(in, 0);
            dup2(null, 1);
            execv(argv[3], argv + 3);
            _exit(127);
        }
        int status = 0;
        struct rusage usage;
        if (child < 0 || wait4(child, &status, 0, &usage) != child) {
            fprintf(stderr, "bench_run_cgi: %s could not be started\n", argv[3]);
            return 1;
        }
        wall[i] = now_ms() - start;
        cpu[i] = timeval_ms(usage.ru_utime) + timeval_ms(usage.ru_stime);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_run_cgi: %s failed (status %d)\n", argv[3], status);
            return 1;
        }
    }
    qsort(cpu, (size_t)count, sizeof(double), compare);
    qsort(wall, (size_t)count, sizeof(double), compare);
    printf("cpu %.3f\nwall %.3f\n", cpu[count / 2], wall[count / 2]);
    return 0;
}
