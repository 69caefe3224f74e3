/* Starts a program COUNT times as a CGI request (the environment is the
   caller's, standard output goes to /dev/null) and prints the median time of
   one request, process start to end, in milliseconds:

     bench_run_cgi COUNT PROGRAM [ARGS...]                                  */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: bench_run_cgi COUNT PROGRAM [ARGS...]\n", stderr);
        return 1;
    }
    int count = atoi(argv[1]);
    if (count < 1)
        count = 1;
    double* times = malloc(sizeof(double) * (size_t)count);
    for (int i = 0; i < count; ++i) {
        double start = now_ms();
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        times[i] = now_ms() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
            fprintf(stderr, "bench_run_cgi: %s failed\n", argv[2]);
            return 1;
        }
    }
    qsort(times, (size_t)count, sizeof(double), compare);
    printf("cgi %.3f\n", times[count / 2]);
    return 0;
}
