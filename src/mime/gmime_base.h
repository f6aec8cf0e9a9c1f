// What every user of GMime shares, in mime/ and in send/ (which builds the
// outgoing message with GMime directly): the library's one initialisation and
// the one owner of GLib references.
#pragma once

#include <gmime/gmime.h>

#include <memory>

namespace bridge::gmime {

// Initialises GMime once per process (thread-safe) and silences its log
// domain: its warnings must never reach standard error.
void ensure_initialised();

// Gives back one reference: g_object_unref for GObjects, the type's own
// function for the boxed types and g_free for GLib-allocated texts.
template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <>
struct Unref<GDateTime> {
  void operator()(GDateTime* p) const { g_date_time_unref(p); }
};
template <>
struct Unref<GMimeFormatOptions> {
  void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};
template <>
struct Unref<char> {
  void operator()(char* p) const { g_free(p); }
};

// Owns one reference (null owns nothing), as unique_ptr does.
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

}  // namespace bridge::gmime
