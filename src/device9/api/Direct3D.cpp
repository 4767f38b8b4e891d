// The Direct3D object, device creation and the testing hooks.

#include "device9/api/Device.h"
#include "device9/api/Objects.h"
#include "platform/Window.h"

#include <atomic>

namespace device9 {

namespace {

// A mask of testing bits, each making some call fail on purpose. It is atomic because vertex
// buffer locks, which may come from several threads, read it too.
std::atomic<uint32_t> failures{0};

class Direct3D final : public RefCounted<IDirect3D9> {
public:
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override
    {
        if (adapter != D3DADAPTER_DEFAULT || !mode)
            return D3DERR_INVALIDCALL;
        if (failures & testing::kFailDisplayMode)
            return D3DERR_NOTAVAILABLE;
        *mode = D3DDISPLAYMODE{800, 600, 60, D3DFMT_X8R8G8B8};
        return S_OK;
    }

    // The checks run from plain argument errors through the forced failures to the formats.
    // Entering full screen comes last because it acts on the window, which a call refused earlier
    // leaves alone.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) override
    {
        if (!out)
            return D3DERR_INVALIDCALL;
        *out = nullptr;
        if (adapter != D3DADAPTER_DEFAULT || !params)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)
            return D3DERR_NOTAVAILABLE;
        const DWORD processing =
            behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                         D3DCREATE_MIXED_VERTEXPROCESSING);
        if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
            processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            processing != D3DCREATE_MIXED_VERTEXPROCESSING)
            return D3DERR_INVALIDCALL; // exactly one kind of vertex processing
        // Read once, so that all the tests below see the same mask.
        const uint32_t f = failures;
        if (type == D3DDEVTYPE_REF && (f & testing::kFailReference))
            return D3DERR_NOTAVAILABLE;
        if (type == D3DDEVTYPE_HAL && processing == D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            (f & testing::kFailHalHardware))
            return D3DERR_NOTAVAILABLE;
        // Mixed vertex processing falls under the software failure bit, as only pure hardware
        // processing is left out here.
        if (type == D3DDEVTYPE_HAL && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            (f & testing::kFailHalSoftware))
            return D3DERR_NOTAVAILABLE;
        if (params->BackBufferWidth > 4096 || params->BackBufferHeight > 4096)
            return D3DERR_INVALIDCALL;
        if (params->BackBufferFormat != D3DFMT_UNKNOWN &&
            params->BackBufferFormat != D3DFMT_X8R8G8B8 &&
            params->BackBufferFormat != D3DFMT_A8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        // The presentation window takes precedence, and the focus window is the fallback.
        HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
        const bool fullScreen = !params->Windowed;
        // Full screen needs a window that agrees to switch, while a windowed device gets past this
        // test even without one.
        if (fullScreen && (!window || !window->EnterFullScreenMode()))
            return D3DERR_NOTAVAILABLE;
        *out = new Device(this, *params, focus, fullScreen);
        return S_OK;
    }
};

} // namespace

namespace testing {

void SetFailures(uint32_t mask)
{
    failures = mask;
}

uint32_t Failures()
{
    return failures;
}

// Replaces only the bits within kFailCreateDevice and keeps the others, whereas SetFailures
// overwrites the whole mask.
void FailCreateDevice(uint32_t mask)
{
    failures = (failures & ~uint32_t(kFailCreateDevice)) | (mask & kFailCreateDevice);
}

// Flushes first, so the picture includes the draws still queued. The pitch is in pixels, not
// bytes, and the memory stays the renderer's.
const uint32_t* BackBuffer(IDirect3DDevice9* device, int* pitch)
{
    auto* d = static_cast<Device*>(device);
    d->renderer().Flush();
    if (pitch)
        *pitch = d->renderer().width();
    return d->renderer().colour();
}

// Works as BackBuffer does, with the pitch counted in floats.
const float* DepthBuffer(IDirect3DDevice9* device, int* pitch)
{
    auto* d = static_cast<Device*>(device);
    d->renderer().Flush();
    if (pitch)
        *pitch = d->renderer().width();
    return d->renderer().depth();
}

// AddRef returns the raised count, so the extra reference is taken off again: an object with 2
// references reports 3, and 2 is returned.
ULONG RefCount(IUnknown* object)
{
    const ULONG n = object->AddRef();
    object->Release();
    return n - 1;
}

} // namespace testing
} // namespace device9

IDirect3D9* Direct3DCreate9(UINT sdkVersion)
{
    // The version must equal the header's constant exactly; a mismatch and a forced failure both
    // give null.
    if (sdkVersion != D3D_SDK_VERSION ||
        (device9::testing::Failures() & device9::testing::kFailDirect3DCreate))
        return nullptr;
    return new device9::Direct3D();
}
