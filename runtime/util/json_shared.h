#pragma once
// Records that several owners share are read into shared_ptr fields: null or absent is none.
#include <memory>

#include "engine/serial/reflect.h"

namespace zv {
template <class T>
struct JsonCodec<std::shared_ptr<T>> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, std::shared_ptr<T>& out, ReadContext& ctx) {
    if (v.IsNull()) {
      out.reset();
      return true;
    }
    if (!out) out = std::make_shared<T>();
    return ReadValue(v, *out, ctx);
  }
  static void Write(json::Writer& w, const std::shared_ptr<T>& v) {
    if (v) WriteValue(w, *v);
    else w.Null();
  }
};
}  // namespace zv
