// The libcurl functions the program calls, in one table filled at the first use:
// on Linux from the library loaded then (curl_api_posix.cpp), since most commands
// never send mail nor refresh a sign-in and a linked libcurl maps two dozen
// libraries into every process at start; on Windows from the library linked in
// (curl_api_windows.cpp). Nothing else calls libcurl.
#pragma once

#include <curl/curl.h>

#include <initializer_list>
#include <string>
#include <type_traits>

#include "core/result.h"

namespace bridge {

#define BRIDGE_CURL_FUNCTIONS(X)                                                              \
  X(global_init) X(easy_init) X(easy_setopt) X(easy_getinfo) X(easy_perform) X(easy_cleanup) \
  X(easy_strerror) X(slist_append) X(slist_free_all) X(url) X(url_cleanup) X(url_set)

struct CurlApi {
  // Each member is libcurl's function of that name with "curl_" before it.
#define BRIDGE_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  BRIDGE_CURL_FUNCTIONS(BRIDGE_CURL_MEMBER)
#undef BRIDGE_CURL_MEMBER

  // Sets an option, an integer passed as the type libcurl reads for the option's
  // number (curl_off_t for the _LARGE ones, long for the rest), since a variadic
  // call converts nothing.
  template <class T>
  CURLcode set(CURL* handle, CURLoption option, T value) const {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return easy_setopt(handle, option, static_cast<curl_off_t>(value));
      return easy_setopt(handle, option, static_cast<long>(value));
    } else {
      return easy_setopt(handle, option, value);
    }
  }
};

// An option whose refusal must stop the transfer before it starts: one that keeps
// a rule of safety (protocols, TLS version, verification, trusted certificates).
struct RequiredOption {
  RequiredOption(CURLoption o, const char* n, long v) : option(o), name(n), number(v) {}
  RequiredOption(CURLoption o, const char* n, const char* v) : option(o), name(n), text(v) {}
  RequiredOption(CURLoption o, const char* n, void* v) : option(o), name(n), data(v) {}
  RequiredOption(CURLoption o, const char* n, curl_ssl_ctx_callback v) : option(o), name(n), ssl_ctx_function(v) {}
  CURLoption option;
  const char* name;
  long number = 0;
  const char* text = nullptr;  // for an option that takes a text (null: none)
  void* data = nullptr;        // for one that takes a callback's data, in place of a text
  curl_ssl_ctx_callback ssl_ctx_function = nullptr;  // the one function option required
};
// The option's number and its name, for a RequiredOption.
#define BRIDGE_CURLOPT(name) CURLOPT_##name, "CURLOPT_" #name

// Sets the options in order; the first that libcurl refuses ends it, with the error
// "libcurl refused {option}: {libcurl's description}".
Status set_required(const CurlApi& api, CURL* handle, std::initializer_list<RequiredOption> options);

// The table with libcurl initialised for the process, or why libcurl cannot be
// used, such as "libcurl (libcurl.so.4) could not be loaded: {the loader's message}".
// Resolved once; every later call gives the same answer.
Result<const CurlApi*> curl_api();

// For the platform files: the table, libcurl not yet initialised, or why the
// library is not there; and how error texts name the library.
Result<CurlApi> resolve_curl_functions();
std::string curl_library_name();

}  // namespace bridge
