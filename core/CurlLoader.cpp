// The functions of libcurl's easy interface that the program calls, defined
// here in place of the library: the first call opens the shared libcurl and
// every call is passed on to it. libcurl and what it pulls in (about forty
// libraries: TLS, Kerberos, LDAP, IDN, compression) would otherwise be
// loaded by every request, though only the occasional outgoing HTTP request
// needs them. A libcurl function the program starts to call needs its line
// here.
//
// When the library cannot be opened, curl_easy_init gives no handle (so a
// request fails with CURLE_FAILED_INIT and Perform answers false, as for any
// transfer failure) and curl_easy_strerror gives the loader's reason.

// The type-checking macros would stand in for the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "platform/PlatformLibrary.h"

namespace {

platform::LazyLibrary& CurlLibrary()
{
    static platform::LazyLibrary library(LR_CURL_LIBRARY);
    return library;
}

template <typename Function>
Function Resolve(const char* name)
{
    return reinterpret_cast<Function>(CurlLibrary().Symbol(name));
}

}  // namespace

extern "C" {

CURL* curl_easy_init(void)
{
    static const auto function = Resolve<CURL* (*)(void)>("curl_easy_init");
    return function != nullptr ? function() : nullptr;
}

// libcurl declares its option and info parameters as enums before the
// "...", and these definitions must match that declaration; clang warns that
// va_start after an enum is undefined, but the enums are int-sized and
// passed unpromoted on every ABI this program is built for.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its one argument, as libcurl itself
// reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    static const auto function = Resolve<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
    if (function == nullptr)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = function(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = function(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = function(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = function(handle, option, va_arg(arguments, curl_off_t));
    else
        result = function(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle)
{
    static const auto function = Resolve<CURLcode (*)(CURL*)>("curl_easy_perform");
    return function != nullptr ? function(handle) : CURLE_FAILED_INIT;
}

// Every CURLINFO item is read through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    static const auto function = Resolve<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    if (function == nullptr)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return function(handle, info, target);
}

void curl_easy_cleanup(CURL* handle)
{
    static const auto function = Resolve<void (*)(CURL*)>("curl_easy_cleanup");
    if (function != nullptr)
        function(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    static const auto function = Resolve<const char* (*)(CURLcode)>("curl_easy_strerror");
    if (function != nullptr)
        return function(code);
    // A failed open is final, so its reason never changes.
    static const std::string reason = CurlLibrary().Error();
    return reason.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    static const auto function = Resolve<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append");
    return function != nullptr ? function(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    static const auto function = Resolve<void (*)(curl_slist*)>("curl_slist_free_all");
    if (function != nullptr)
        function(list);
}

}  // extern "C"
