/* The peer of the CGI benchmark: the least a CGI program can do. */
#include <stdio.h>

int main(void)
{
    fputs("Content-Type: text/html; charset=UTF-8\r\n\r\n<html><body><p>index</p></body></html>\n", stdout);
    return 0;
}
