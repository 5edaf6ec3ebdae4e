// Short makers of VARIANT values for tables of cases.
#pragma once

#include <string_view>

#include "platform/com/variant.h"

namespace comtest {

inline zt_com::Variant text(const char* t) { return zt_com::Variant{std::string_view(t)}; }
inline zt_com::Variant i4(LONG v) { return zt_com::Variant{v}; }
inline zt_com::Variant r8(double v) { return zt_com::Variant{v}; }
inline zt_com::Variant boolean(bool v) { return zt_com::Variant{v}; }

}  // namespace comtest
