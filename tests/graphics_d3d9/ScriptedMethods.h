// Wine's own Direct3D 9 objects scripted at the platform edge: the object's method table is swapped for a
// copy in which chosen methods are replaced (a device that refuses a creation, a swap chain that records
// what it was asked to present), and put back at the end. Everything else goes to Wine's code as it is.
#pragma once

#include <windows.h>

#include <vector>

#include "graphics_d3d9/VtGraphicsD3D9Call.h"

namespace D3D9Test {

// Method numbers in the published order of the interfaces (IUnknown's three first).
constexpr int DeviceMethod_CreateTexture = 23;
constexpr int DeviceMethod_CreateRenderTarget = 28;
constexpr int DeviceMethod_UpdateSurface = 30;
constexpr int DeviceMethod_StretchRect = 34;
constexpr int DeviceMethod_CreateOffscreenPlainSurface = 36;
constexpr int SwapChainMethod_Present = 3;

// The length of the method tables: the Ex interfaces add theirs after the plain ones.
inline int DeviceMethodCount() { return Vantrel::D3D9CallState.DeviceEx != nullptr ? 134 : 119; }
inline int SwapChainMethodCount() { return Vantrel::D3D9CallState.DeviceEx != nullptr ? 13 : 10; }

class ScriptedMethods {
public:
    ScriptedMethods(void* object, int methodCount) : Object((void***)object) {
        if (Object == nullptr) return;
        Saved = *Object;
        Table.assign(Saved, Saved + methodCount);
        *Object = Table.data();
    }
    ~ScriptedMethods() {
        if (Object != nullptr) *Object = Saved;
    }
    ScriptedMethods(const ScriptedMethods&) = delete;
    ScriptedMethods& operator=(const ScriptedMethods&) = delete;

    template <typename Function>
    void Replace(int method, Function function) {
        Table[method] = (void*)function;
    }
    // Wine's own method, to be called by a replacement that passes the call on.
    template <typename Function>
    Function Original(int method) const {
        return (Function)Saved[method];
    }

private:
    void*** Object;
    void** Saved = nullptr;
    std::vector<void*> Table;
};

}  // namespace D3D9Test
