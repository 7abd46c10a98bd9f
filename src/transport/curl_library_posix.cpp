// The libcurl and libssl entry points the HTTP transport uses, forwarded to the
// libraries loaded with dlopen on first use (see curl_library.h). A function the
// transport starts to use needs its line in the table below.
#define CURL_DISABLE_TYPECHECK
#include "transport/curl_library.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdarg>
#include <cstring>

#include <dlfcn.h>

namespace {

// Defines libcurl and libssl functions under their own names, so the transport calls them as usual
// while the libraries are opened at run time. Each call asks functions() for the table; the first
// one makes library() run loadInto, which opens libcurl, checks its TLS library and then takes
// three functions from the libssl already in memory. The outcome is kept for the process, so a
// failed load is not tried again. After a failure the curl functions return an error, null or an
// empty record, or do nothing, while the SSL ones need a loaded table.
constexpr const char* curlSoname = "libcurl.so.4";
constexpr const char* sslSoname = "libssl.so.3";

// Taking each type from the header's declaration keeps pointer and function in step, including the
// variadic ones, which must be called through a variadic type. A new slot also needs its resolve
// call in loadInto and a forwarding definition below.
struct CurlFunctions {
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_version_info) versionInfo;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_pause) easyPause;
    decltype(&::curl_multi_init) multiInit;
    decltype(&::curl_multi_cleanup) multiCleanup;
    decltype(&::curl_multi_add_handle) multiAddHandle;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle;
    decltype(&::curl_multi_perform) multiPerform;
    decltype(&::curl_multi_poll) multiPoll;
    decltype(&::curl_multi_info_read) multiInfoRead;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    // These three come from libssl and are filled last, once libcurl's version has been checked.
    decltype(&::SSL_CTX_get0_param) sslCtxGet0Param;
    decltype(&::SSL_CTX_set_verify) sslCtxSetVerify;
    decltype(&::SSL_CTX_set_cert_verify_callback) sslCtxSetCertVerifyCallback;
};

// Either loaded is true and every slot is set, or loaded is false, the slots are null and problem
// holds the reason.
struct Library {
    bool loaded = false;
    std::string problem;
    CurlFunctions functions{};
};

// T is deduced from the slot, and the cast cannot check that the name belongs to it, so the two
// must be paired by hand. On failure the slot is left untouched.
template <typename T> bool resolve(void* handle, const char* name, T& slot, std::string& problem) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        problem = std::string(name) + " is missing";
        return false;
    }
    slot = reinterpret_cast<T>(address);
    return true;
}

bool loadInto(Library& library) {
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a transfer, and
    // RTLD_LOCAL keeps the library's names out of the global lookup. The handle is not closed,
    // because the table's addresses are valid only while the library stays loaded.
    void* curl = dlopen(curlSoname, RTLD_NOW | RTLD_LOCAL);
    if (curl == nullptr) {
        const char* reason = dlerror();
        library.problem = reason != nullptr ? reason : curlSoname;
        return false;
    }
    CurlFunctions& f = library.functions;
    std::string& problem = library.problem;
    // The chain stops at the first missing name, so problem reads, for example, "curl_url is
    // missing".
    bool found = resolve(curl, "curl_global_init", f.globalInit, problem) &&
                 resolve(curl, "curl_version_info", f.versionInfo, problem) &&
                 resolve(curl, "curl_free", f.free, problem) &&
                 resolve(curl, "curl_easy_init", f.easyInit, problem) &&
                 resolve(curl, "curl_easy_cleanup", f.easyCleanup, problem) &&
                 resolve(curl, "curl_easy_setopt", f.easySetopt, problem) &&
                 resolve(curl, "curl_easy_getinfo", f.easyGetinfo, problem) &&
                 resolve(curl, "curl_easy_pause", f.easyPause, problem) &&
                 resolve(curl, "curl_multi_init", f.multiInit, problem) &&
                 resolve(curl, "curl_multi_cleanup", f.multiCleanup, problem) &&
                 resolve(curl, "curl_multi_add_handle", f.multiAddHandle, problem) &&
                 resolve(curl, "curl_multi_remove_handle", f.multiRemoveHandle, problem) &&
                 resolve(curl, "curl_multi_perform", f.multiPerform, problem) &&
                 resolve(curl, "curl_multi_poll", f.multiPoll, problem) &&
                 resolve(curl, "curl_multi_info_read", f.multiInfoRead, problem) &&
                 resolve(curl, "curl_url", f.url, problem) &&
                 resolve(curl, "curl_url_cleanup", f.urlCleanup, problem) &&
                 resolve(curl, "curl_url_set", f.urlSet, problem) &&
                 resolve(curl, "curl_url_get", f.urlGet, problem) &&
                 resolve(curl, "curl_slist_append", f.slistAppend, problem) &&
                 resolve(curl, "curl_slist_free_all", f.slistFreeAll, problem);
    if (!found)
        return false;
    // The certificate check works on OpenSSL's own objects: the library must hand
    // out those of the OpenSSL 3 this program is built with, whose libssl it loaded.
    const curl_version_info_data* version = f.versionInfo(CURLVERSION_NOW);
    const char* tls = version != nullptr ? version->ssl_version : nullptr;
    // The ten characters compared include the dot, so a major version of 30 would not pass for 3.
    // A libcurl without TLS gives a null text and is reported as "no TLS".
    if (tls == nullptr || std::strncmp(tls, "OpenSSL/3.", 10) != 0) {
        problem = std::string(curlSoname) + " is not built on OpenSSL 3 (" +
                  (tls != nullptr ? tls : "no TLS") + ")";
        return false;
    }
    // RTLD_NOLOAD only returns a library that is already in memory. Loading a second one here
    // would give functions that do not match the SSL_CTX objects libcurl creates.
    void* ssl = dlopen(sslSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (ssl == nullptr) {
        problem = std::string(curlSoname) + " did not load " + sslSoname;
        return false;
    }
    return resolve(ssl, "SSL_CTX_get0_param", f.sslCtxGet0Param, problem) &&
           resolve(ssl, "SSL_CTX_set_verify", f.sslCtxSetVerify, problem) &&
           resolve(ssl, "SSL_CTX_set_cert_verify_callback", f.sslCtxSetCertVerifyCallback, problem);
}

// Loaded once per process; the starter's one thread is the only caller.
Library& library() {
    // The static's initialiser runs on the first call only, which is what makes the load happen
    // once.
    static Library instance = [] {
        Library loading;
        loading.loaded = loadInto(loading);
        // A load can fail with part of the table filled; clearing it leaves no pointer that could
        // be used by mistake.
        if (!loading.loaded)
            loading.functions = {};
        return loading;
    }();
    return instance;
}

// Null is the one sign of a failed load that the functions below test. The table lives in a
// static, so the pointer stays valid.
const CurlFunctions* functions() {
    Library& loaded = library();
    return loaded.loaded ? &loaded.functions : nullptr;
}

} // namespace

// Overwrites the caller's text in both cases: after a successful load it becomes empty.
bool loadCurlLibrary(std::string& problem) {
    Library& loaded = library();
    problem = loaded.problem;
    return loaded.loaded;
}

extern "C" {

CURLcode curl_global_init(long flags) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->globalInit(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
    // Callers get a zeroed record instead of null, so they can read its fields, but its text
    // pointers are null.
    static curl_version_info_data none{};
    const CurlFunctions* f = functions();
    return f != nullptr ? f->versionInfo(stamp) : &none;
}

// Without the library nothing can have been allocated by it, so there is nothing to release.
void curl_free(void* pointer) {
    if (const CurlFunctions* f = functions())
        f->free(pointer);
}

CURL* curl_easy_init() {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (const CurlFunctions* f = functions())
        f->easyCleanup(handle);
}

// libcurl declares these two with their variadic part after an enumeration,
// and its own definitions read it so; clang warns about that form.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument's type follows from the option's number, as in libcurl.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const CurlFunctions* f = functions();
    if (f == nullptr)
        return CURLE_FAILED_INIT;
    // Started only after the early return, so each va_start is matched by its va_end.
    std::va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    // Variadic arguments cannot be passed on as they are, so the value is read by its type and
    // handed over again. Number 13 (CURLOPT_TIMEOUT) is read as long, 10002 (CURLOPT_URL) and
    // 20011 (CURLOPT_WRITEFUNCTION) as pointers, 30120 (CURLOPT_POSTFIELDSIZE_LARGE) as
    // curl_off_t, and blobs from 40000 as pointers again. Callers must pass exactly that type, so
    // a plain int is wrong for a long option.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = f->easySetopt(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = f->easySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = f->easySetopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const CurlFunctions* f = functions();
    if (f == nullptr)
        return CURLE_FAILED_INIT;
    std::va_list arguments;
    va_start(arguments, info);
    // One void* read therefore serves long, text and list results alike; libcurl picks the real
    // type from info.
    CURLcode result = f->easyGetinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->easyPause(handle, bitmask) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init() {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiCleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiAddHandle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiRemoveHandle(multi, handle) : CURLM_INTERNAL_ERROR;
}

// On a failed load running is not written, so the result must be checked before the count is read.
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiPerform(multi, running) : CURLM_INTERNAL_ERROR;
}

// A failed load returns at once without waiting, so a loop that ignored the result would spin.
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeoutMs, int* ready) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiPoll(multi, extra, count, timeoutMs, ready)
                        : CURLM_INTERNAL_ERROR;
}

// Null is also libcurl's normal answer for an empty queue, so a failed load cannot be told apart
// here.
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->multiInfoRead(multi, queued) : nullptr;
}

CURLU* curl_url() {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const CurlFunctions* f = functions())
        f->urlCleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    const CurlFunctions* f = functions();
    // The code only signals failure here; memory need not have run out.
    return f != nullptr ? f->urlSet(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

// On success the text belongs to the caller and goes back through curl_free; on a failed load
// content is not written.
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->urlGet(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

// Null means failure and leaves the old list with the caller, so the result should not replace the
// only pointer to it unchecked.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const CurlFunctions* f = functions();
    return f != nullptr ? f->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (const CurlFunctions* f = functions())
        f->slistFreeAll(list);
}

// Called only from the SSL_CTX callback, so only with the libraries loaded.
X509_VERIFY_PARAM* SSL_CTX_get0_param(SSL_CTX* context) {
    // The result still belongs to the context, so the caller must not free it.
    return functions()->sslCtxGet0Param(context);
}

void SSL_CTX_set_verify(SSL_CTX* context, int mode, SSL_verify_cb callback) {
    functions()->sslCtxSetVerify(context, mode, callback);
}

// The callback takes the place of OpenSSL's own chain verification, and argument is handed to it
// at each call, so it must live as long as the context can start a handshake.
void SSL_CTX_set_cert_verify_callback(SSL_CTX* context, int (*callback)(X509_STORE_CTX*, void*),
                                      void* argument) {
    functions()->sslCtxSetCertVerifyCallback(context, callback, argument);
}

} // extern "C"
