#include "platform/PlatformLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {

std::string LoaderError()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

bool LazyLibrary::Load()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
        tried_ = true;
        // Local: the library's names never stand in for the program's own
        // (the program carries static copies of some libraries this one
        // may pull in as shared ones).
        handle_ = dlopen(fileName_, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            error_ = std::string("cannot load ") + fileName_ + ": " + LoaderError();
    }
    return handle_ != nullptr;
}

void* LazyLibrary::Symbol(const char* name)
{
    if (!Load())
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr)
        error_ = std::string(fileName_) + " lacks " + name + ": " + LoaderError();
    return address;
}

std::string LazyLibrary::Error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

}  // namespace platform
