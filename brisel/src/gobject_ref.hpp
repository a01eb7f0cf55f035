#pragma once
// Owns one GObject reference: takes it with `ref`, drops it in the
// destructor. Move-only.
#include <glib-object.h>

#include <utility>

namespace brisel {

template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef ref(T* p) { GRef r; r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr; return r; }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) { reset(); p_ = std::exchange(o.p_, nullptr); }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace brisel
