#pragma once
// Owning pointers for GLib objects and memory.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace dusklight::platform::linux_backend {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Holds one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
// Holds one reference to a GVariant (sink a floating one with g_variant_ref_sink first).
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Runs `task` on the default main context (the UI thread), from any thread.
template <class F>
void post_to_ui(F task) {
  auto* boxed = new F(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace dusklight::platform::linux_backend
