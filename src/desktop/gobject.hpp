#pragma once
// Owners for GObject references, so that every object the shell creates or refs has one.

#include <glib-object.h>

#include <memory>

namespace desktop {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Owns one reference to a GObject of type T.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a constructor's result, a "transfer full" return).
template <class T>
GRef<T> adopt(T* object) {
  return GRef<T>(object);
}

// Adds a reference of its own.
template <class T>
GRef<T> retain(T* object) {
  if (object) g_object_ref(object);
  return GRef<T>(object);
}

}  // namespace desktop
