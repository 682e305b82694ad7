// Interface slots hold null or exactly one reference; safeRelease gives the
// reference up and empties the slot.
#pragma once

template <typename T>
void safeRelease(T** slot) {
    if (slot && *slot) {
        (*slot)->Release();
        *slot = nullptr;
    }
}
