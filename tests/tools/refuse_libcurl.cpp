// Preloaded (LD_PRELOAD) by the end-to-end tests: loading libcurl fails as on a
// system without it, with the loader's own message; every other library loads as usual.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode) {
  using Dlopen = void* (*)(const char*, int);
  static const auto real = reinterpret_cast<Dlopen>(dlsym(RTLD_NEXT, "dlopen"));
  if (file && std::strstr(file, "libcurl")) return real("/nonexistent/libcurl.so.4", mode);
  return real(file, mode);
}
