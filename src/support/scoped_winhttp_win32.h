// The owner of a WinHTTP handle (a session, a connection or a request).
#pragma once

#include "support/scoped_handle.h"
#include "support/win32_support.h"

#include <winhttp.h>

struct WinHttpHandleTraits {
    using Handle = HINTERNET;
    static Handle invalid() { return nullptr; }
    static bool close(Handle handle) { return WinHttpCloseHandle(handle) != 0; }
};

using ScopedWinHttpHandle = ScopedHandle<WinHttpHandleTraits>;
