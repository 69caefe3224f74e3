// Shared libraries loaded on first use. Every request starts the program
// anew, and the dynamic loader's work for a library is paid at every start
// whether the request uses it or not; so libraries that only occasional work
// needs (the HTTP client, the image library) are not linked but opened here
// when that work first calls them.
#pragma once

#include <mutex>
#include <string>

namespace platform {

// One shared library, opened by its file name (its soname, found along the
// loader's usual search path) on the first Symbol call and kept open until
// the process ends. Thread-safe; an instance lives as long as the process
// (a function-local static), since the library is never closed.
class LazyLibrary {
public:
    explicit LazyLibrary(const char* fileName) : fileName_(fileName) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the named function or object; null when the library
    // cannot be opened or lacks the name (Error() then says why). A failed
    // open is not retried.
    void* Symbol(const char* name);

    // True when the library is open (opening it now if need be).
    bool Load();

    // Why the library or the last symbol asked for could not be had, with
    // the library's file name; empty when nothing failed.
    std::string Error() const;

    const char* FileName() const { return fileName_; }

private:
    const char* fileName_;
    mutable std::mutex mutex_;
    bool tried_ = false;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
