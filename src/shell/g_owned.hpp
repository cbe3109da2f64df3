#pragma once

// Ownership of GLib, GIO, GTK and WebKit objects: a unique_ptr that hands its object back with the library's
// own release function, so that no early return or exception leaks one and no destructor lists frees.
#include <glib-object.h>

#include <memory>

namespace zorv::shell {

template <auto release>
struct GRelease {
    template <class T>
    void operator()(T* owned) const {
        release(owned);
    }
};

// An object released with `release` (g_uri_unref, g_error_free, …).
template <class T, auto release>
using GOwned = std::unique_ptr<T, GRelease<release>>;

// A GObject (a GtkWidget not in a container, a WebKitWebContext, a GInputStream, …), one reference held.
template <class T>
using GObjectPtr = GOwned<T, g_object_unref>;

// Text and arrays that GLib allocated: g_free.
template <class T = char>
using GFreed = GOwned<T, g_free>;

using GErrorPtr = GOwned<GError, g_error_free>;

}  // namespace zorv::shell
