/* The peer of the CGI benchmark: the least a CGI program can do. It writes
   the bytes of the file named by BENCH_CGI_RESPONSE (the response the
   program gave for the same request, headers and body) or, without it, a
   small page of its own. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    const char* name = getenv("BENCH_CGI_RESPONSE");
    if (name == NULL || *name == '\0') {
        fputs("Content-Type: text/html; charset=UTF-8\r\n\r\n<html><body><p>index</p></body></html>\n", stdout);
        return 0;
    }
    FILE* file = fopen(name, "rb");
    if (file == NULL)
        return 1;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        fwrite(buffer, 1, got, stdout);
    fclose(file);
    return 0;
}
