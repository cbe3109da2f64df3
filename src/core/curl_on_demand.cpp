// libcurl, loaded the first time the program speaks HTTP.
//
// libcurl brings some thirty libraries of its own (TLS, Kerberos, LDAP, SSH, IDN, …), and loading and
// relocating them took about 10 ms of every start of the program on a busy machine: the largest part of what
// zorv-invoke spent before its rclone could start, for every storage command. Only the sign-in, the error
// reports and the updater speak HTTP. So the program is not linked to libcurl: this file defines the few
// libcurl functions the HTTP client (http.cpp) calls, and each loads libcurl on its first use and calls the
// real one. When libcurl cannot be loaded, they fail as libcurl itself fails to start (curl_easy_init gives
// no handle), and curl_easy_strerror names the loader's reason.
//
// The .deb depends on libcurl4 by name (packaging/make-packages), since no file of it links the library.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

// The two functions with a variable argument list take it after an enumeration, as libcurl declares them;
// clang calls that undefined since an enumeration is promoted, but libcurl's own definitions do the same.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

struct Libcurl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    // Why it is not there, when it is not.
    std::string failure;

    bool loaded() const { return failure.empty(); }
};

template <class Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const Libcurl& libcurl() {
    static const Libcurl loaded = [] {
        Libcurl curl;
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            curl.failure = std::string("libcurl could not be loaded: ") + ::dlerror();
            return curl;
        }
        if (!(resolve(library, "curl_global_init", curl.global_init) &&
              resolve(library, "curl_easy_init", curl.easy_init) &&
              resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
              resolve(library, "curl_easy_perform", curl.easy_perform) &&
              resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
              resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
              resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
              resolve(library, "curl_slist_append", curl.slist_append) &&
              resolve(library, "curl_slist_free_all", curl.slist_free_all))) {
            curl = Libcurl{};
            curl.failure = "libcurl lacks a function the program calls";
        }
        return curl;
    }();
    return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Libcurl& curl = libcurl();
    return curl.loaded() ? curl.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const Libcurl& curl = libcurl();
    return curl.loaded() ? curl.easy_init() : nullptr;
}

// The value's type follows from the option's number, as libcurl itself reads it: a long, a function, a
// curl_off_t, or else a pointer (to an object, a string, a list or a blob).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Libcurl& curl = libcurl();
    if (!curl.loaded()) return CURLE_FAILED_INIT;
    va_list value;
    va_start(value, option);
    CURLcode result;
    // NOLINTNEXTLINE(bugprone-branch-clone): a long and a curl_off_t are one type here, not everywhere
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = curl.easy_setopt(handle, option, va_arg(value, long));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        result = curl.easy_setopt(handle, option, va_arg(value, void (*)()));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = curl.easy_setopt(handle, option, va_arg(value, curl_off_t));
    } else {
        result = curl.easy_setopt(handle, option, va_arg(value, void*));
    }
    va_end(value);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    const Libcurl& curl = libcurl();
    return curl.loaded() ? curl.easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list value;
    va_start(value, info);
    const Libcurl& curl = libcurl();
    const CURLcode result =
        curl.loaded() ? curl.easy_getinfo(handle, info, va_arg(value, void*)) : CURLE_FAILED_INIT;
    va_end(value);
    return result;
}

const char* curl_easy_strerror(CURLcode code) {
    const Libcurl& curl = libcurl();
    return curl.loaded() ? curl.easy_strerror(code) : curl.failure.c_str();
}

void curl_easy_cleanup(CURL* handle) {
    const Libcurl& curl = libcurl();
    if (curl.loaded()) curl.easy_cleanup(handle);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Libcurl& curl = libcurl();
    return curl.loaded() ? curl.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    const Libcurl& curl = libcurl();
    if (curl.loaded()) curl.slist_free_all(list);
}

}  // extern "C"
