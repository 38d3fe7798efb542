// The stored lists as tradecal._native reads them: through the core module's
// loaders, looked up in its namespace at call time.
#pragma once

#include "pyref.hpp"

namespace tc {

// What a tradecal._native module object owns.
struct NativeState {
    PyObject* core = nullptr;  // tradecal.tradecal (strong)
};

// The core module's `__get_holylist()` or `__get_excelist()`, looked up now.
Ref call_core_loader(NativeState& s, const char* name);

// The year of the latest stored holiday (`max(__get_holylist()).year`), or
// None when the list cannot be read or is empty.
Ref latest_stored_year(NativeState& s);

}  // namespace tc
