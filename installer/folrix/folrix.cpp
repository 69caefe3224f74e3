// folrix [DEF1 DEF2 ...] ORIG DEST: copies the text file ORIG to DEST and
// replaces every NAME of a NAME=VALUE definition by its VALUE.
//
// In each line the definitions are tried in command-line order: the first
// one whose NAME occurs in the rest of the line wins, the text before that
// occurrence is written as it is, then the VALUE, and the search goes on
// after the occurrence (a VALUE is never searched again). So with A=x and
// B=y the line "B A" becomes "B x" while "A B" becomes "x y". Lines are read
// whole, however long, and bytes are copied as they are.
//
// Exit code 0 when the whole file was copied; 1 after the usage text or a
// failure, reported as "<call>: <system text>" on standard error.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

struct Definition {
    char* text;        // the copy of the argument, cut at its first '='
    const char* name;  // before the '='
    size_t nameLength;
    const char* value; // after it
    size_t valueLength;
};

int Usage()
{
    fputs("Usage: folrix [DEF1 DEF2 ...] ORIG DEST\n", stderr);
    fputs("e.g., folrix \"%PATH%=aaa\" foo.ini bar.ini\n", stderr);
    return 1;
}

int Fail(const char* call)
{
    perror(call);
    return 1;
}

void Release(Definition* definitions, int count)
{
    for (int i = 0; i < count; ++i)
        free(definitions[i].text);
    free(definitions);
}

// Where the definition's NAME first occurs in text[0, length), or null.
const char* Find(const Definition& definition, const char* text, size_t length)
{
    return static_cast<const char*>(memmem(text, length, definition.name, definition.nameLength));
}

// Writes one line with its replacements; false (errno set, the failed call
// in *call) when a write fails.
bool CopyLine(const Definition* definitions, int count, const char* line, size_t length, FILE* dest,
              const char** call)
{
    const char* rest = line;
    size_t restLength = length;
    for (;;) {
        const Definition* chosen = nullptr;
        const char* at = nullptr;
        for (int i = 0; i < count && chosen == nullptr; ++i) {
            at = Find(definitions[i], rest, restLength);
            if (at != nullptr)
                chosen = &definitions[i];
        }
        if (chosen == nullptr) {
            if (restLength != 0 && fwrite(rest, 1, restLength, dest) != restLength) {
                *call = "fputs";
                return false;
            }
            return true;
        }
        const size_t before = static_cast<size_t>(at - rest);
        if (before != 0 && fwrite(rest, 1, before, dest) != before) {
            *call = "fputc";
            return false;
        }
        if (chosen->valueLength != 0 && fwrite(chosen->value, 1, chosen->valueLength, dest) != chosen->valueLength) {
            *call = "fputs";
            return false;
        }
        rest = at + chosen->nameLength;
        restLength -= before + chosen->nameLength;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const int count = argc - 3;
    Definition* definitions = static_cast<Definition*>(calloc(static_cast<size_t>(count), sizeof(Definition)));
    if (definitions == nullptr)
        return Fail("malloc");
    for (int i = 0; i < count; ++i) {
        char* text = strdup(argv[1 + i]);
        if (text == nullptr) {
            Release(definitions, i);
            return Fail("strdup");
        }
        definitions[i].text = text;
        char* equals = strchr(text, '=');
        // An empty NAME would match everywhere without consuming anything.
        if (equals == nullptr || equals == text) {
            Release(definitions, i + 1);
            return Usage();
        }
        *equals = '\0';
        definitions[i].name = text;
        definitions[i].nameLength = static_cast<size_t>(equals - text);
        definitions[i].value = equals + 1;
        definitions[i].valueLength = strlen(equals + 1);
    }

    const char* origPath = argv[argc - 2];
    const char* destPath = argv[argc - 1];
    FILE* orig = fopen(origPath, "r");
    if (orig != nullptr) {
        // A directory opens for reading here but is no template: refuse it
        // where the open is checked.
        struct stat info;
        if (fstat(fileno(orig), &info) == 0 && S_ISDIR(info.st_mode)) {
            fclose(orig);
            orig = nullptr;
            errno = EISDIR;
        }
    }
    if (orig == nullptr) {
        Release(definitions, count);
        return Fail("fopen");
    }
    FILE* dest = fopen(destPath, "w");
    if (dest == nullptr) {
        const int openError = errno;
        fclose(orig);
        Release(definitions, count);
        errno = openError;
        return Fail("fopen");
    }

    char* line = nullptr;
    size_t capacity = 0;
    const char* failedCall = nullptr;
    for (;;) {
        errno = 0;
        const ssize_t length = getline(&line, &capacity, orig);
        if (length < 0) {
            if (ferror(orig))
                failedCall = errno == ENOMEM ? "malloc" : "getline";
            break;
        }
        if (!CopyLine(definitions, count, line, static_cast<size_t>(length), dest, &failedCall))
            break;
    }
    const int copyError = errno;
    free(line);
    fclose(orig);
    Release(definitions, count);
    if (failedCall != nullptr) {
        fclose(dest);
        errno = copyError;
        return Fail(failedCall);
    }
    if (fclose(dest) != 0)
        return Fail("fclose");
    return 0;
}
