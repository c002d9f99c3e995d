// What a library needs to compile its plans: both directions' executors.
// A library file lays out its plans with build() (schema_plan.h) and gives
// each struct compile<plans, position>() as its schema_struct::plan.
#ifndef LINKPROBE_SCHEMA_SCHEMA_CODEC_H
#define LINKPROBE_SCHEMA_SCHEMA_CODEC_H

#include "schema/schema_decode.h"
#include "schema/schema_encode.h"
#include "schema/schema_exec.h"
#include "schema/schema_plan.h"

namespace schema_codec {

template <const auto& L, int32_t P>
constexpr schema_plan compile() {
  if constexpr (L.root[P]) {
    return schema_plan{&L.list[P], &compiled<encoder, L>::template walk<P>,
                       &compiled<decoder, L>::template walk<P>};
  } else {
    return schema_plan{&L.list[P], nullptr, nullptr};
  }
}

}  // namespace schema_codec

#endif  // LINKPROBE_SCHEMA_SCHEMA_CODEC_H
