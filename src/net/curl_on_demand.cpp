// libcurl loaded at its first use, on Linux: most commands never send mail nor
// refresh a sign-in, and a linked libcurl maps two dozen libraries into every
// process at start (GnuTLS, Kerberos, LDAP, SSH, RTMP...), most of the start-up
// time of a short command. The functions the program calls are defined here under
// libcurl's own names and hand over to the library, so callers use the plain API.
// Without the library, initialisation fails and no handle can be made.
#ifndef _WIN32

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

void* libcurl() {
  static void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The library's own function of that name (the declared type), or null.
template <class F>
F* real(F*, const char* name) {
  void* handle = libcurl();
  return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

#define BRIDGE_CURL_REAL(name) static auto* const fn = real(&::name, #name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  BRIDGE_CURL_REAL(curl_global_init);
  return fn ? fn(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  BRIDGE_CURL_REAL(curl_easy_init);
  return fn ? fn() : nullptr;
}

// The argument's type follows from the option's number, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  BRIDGE_CURL_REAL(curl_easy_setopt);
  if (!fn) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = fn(curl, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = fn(curl, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = fn(curl, option, va_arg(args, void (*)(void)));
  else if (option < CURLOPTTYPE_BLOB)
    rc = fn(curl, option, va_arg(args, curl_off_t));
  else
    rc = fn(curl, option, va_arg(args, void*));
  va_end(args);
  return rc;
}

// Every piece of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  BRIDGE_CURL_REAL(curl_easy_getinfo);
  if (!fn) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode rc = fn(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* curl) {
  BRIDGE_CURL_REAL(curl_easy_perform);
  return fn ? fn(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  BRIDGE_CURL_REAL(curl_easy_cleanup);
  if (fn) fn(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  BRIDGE_CURL_REAL(curl_easy_strerror);
  return fn ? fn(code) : "libcurl (libcurl.so.4) could not be loaded";
}

char* curl_easy_escape(CURL* curl, const char* string, int length) {
  BRIDGE_CURL_REAL(curl_easy_escape);
  return fn ? fn(curl, string, length) : nullptr;
}

void curl_free(void* p) {
  BRIDGE_CURL_REAL(curl_free);
  if (fn) fn(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  BRIDGE_CURL_REAL(curl_slist_append);
  return fn ? fn(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  BRIDGE_CURL_REAL(curl_slist_free_all);
  if (fn) fn(list);
}

CURLU* curl_url(void) {
  BRIDGE_CURL_REAL(curl_url);
  return fn ? fn() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  BRIDGE_CURL_REAL(curl_url_cleanup);
  if (fn) fn(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  BRIDGE_CURL_REAL(curl_url_set);
  return fn ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"

#endif  // _WIN32
