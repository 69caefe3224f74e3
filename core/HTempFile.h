// A new file under a unique name in a given directory: the directory, a
// prefix of the process id and a random number ("%05x%010x") and a decimal
// counter. It is created read-write, binary, exclusively (never an existing
// file), sharing nothing denied, and removed on close when the flag word has
// the temporary bit (0x10000).
#pragma once

#include "core/HFile.h"

class HTempFile : public HFile {
public:
    HTempFile();
    ~HTempFile() override;

    // path names the directory. Cause 0 when already open, 3 for an empty
    // directory, else the cause of the last system error.
    bool Open(const char* path, uint32_t flags, HFileException* error = nullptr) override;
};
