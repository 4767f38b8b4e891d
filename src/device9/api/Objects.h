#pragma once

// The device's child objects: vertex buffers, textures, queries, vertex
// declarations and vertex shaders. Each holds a reference on its device.

#include "device9/Direct3D9.h"
#include "device9/Pipeline.h"
#include "device9/api/VertexColumns.h"
#include "device9/bin/WorkerPool.h"
#include "device9/texture/TiledTexels.h"

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace device9 {

class Device;
class ShaderRunner;

template <class Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> refs{1};
};

// Keeps the device alive while the child exists. The device's bindings
// (stream source, texture stages, declaration, shader, active query) hold no
// references: a child unbinds itself when it goes, so that a device and the
// objects bound to it never keep each other alive.
class DeviceChild {
public:
    explicit DeviceChild(Device* device);
    ~DeviceChild();
    DeviceChild(const DeviceChild&) = delete;
    DeviceChild& operator=(const DeviceChild&) = delete;
    Device* device;
    HRESULT GetDeviceImpl(IDirect3DDevice9** out);
};

// A vertex buffer keeps its contents in columns (ColumnStore), the layout
// the vertex stage reads, made from the written bytes at Unlock by a worker
// thread. A write-only managed buffer keeps nothing else: Lock gives back a
// copy of the locked bytes (their contents, since a lock keeps them) and
// Unlock puts them into the columns. Other buffers also keep their bytes,
// which Lock gives back in place.
class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9>, public DeviceChild {
public:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    ~VertexBuffer() override;
    // False when the memory of a buffer that keeps its bytes cannot be had.
    bool Allocated() const { return keepsBytes ? bytes.size() == length : !columns.Empty(); }

    HRESULT GetDevice(IDirect3DDevice9** out) override { return GetDeviceImpl(out); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    void PreLoad() override {}
    // Every lock gives the contents back: DISCARD and NOOVERWRITE keep them
    // as no flags does. READONLY: the copy a buffer that keeps no bytes gave
    // is not put back (whatever was written to it is dropped); other buffers
    // take writes as without flags. E_OUTOFMEMORY, and no lock, when there
    // is no memory for the copy.
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    // The vertices of `stride` bytes from byte `offset` as columns: their
    // first word, the column pitch and how many there are. Made now when the
    // columns hold another layout; false when there is no memory for them.
    bool Columns(UINT offset, UINT stride, const uint32_t** words, size_t* pitch, size_t* vertices);
    // Returns when the column copy of the last Unlock is made.
    void WaitForCopy();
    bool CopyDone() const { return copy.pending == 0; }
    bool locked = false;
    // Geometry jobs reading the columns; Lock waits for them.
    std::atomic<int> pendingReads{0};

private:
    // The layout the columns take when no draw has asked for one: the
    // vertex format's size from byte 0; 0 when the format gives none.
    UINT NaturalStride() const;

    const size_t length;
    DWORD usage, fvf;
    D3DPOOL pool;
    const bool keepsBytes;      // not write-only and managed
    std::vector<uint8_t> bytes; // only when keepsBytes
    ColumnStore columns;        // keepsBytes: empty until a copy or a draw makes them
    bool columnsStale = false;  // keepsBytes: the bytes changed since the columns were made
    bool freshColumns = false;  // keeping no bytes: never written, so all 0 (not yet stored)
    // The lock: its range and flags, and the copy it gives back.
    size_t lockOffset = 0, lockSize = 0;
    DWORD lockFlags = 0;
    std::unique_ptr<uint8_t[]> staging;
    TaskGroup copy; // the column copy of the last Unlock
};

class Texture final : public RefCounted<IDirect3DTexture9>, public DeviceChild {
public:
    Texture(Device* device, UINT width, UINT height, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~Texture() override;

    HRESULT GetDevice(IDirect3DDevice9** out) override { return GetDeviceImpl(out); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    void PreLoad() override {}
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    // Points `sampler` at the texels and, unless the texture is locked, at
    // its tiled copy, made again first if a lock may have changed the texels.
    void FillSampler(TextureSampler& sampler);

    UINT width, height;
    std::vector<uint32_t> texels; // 0xAARRGGBB, row 0 first
    bool lockedNow = false;
    uint64_t usedInEpoch = ~uint64_t(0); // the renderer epoch of the last draw sampling it

private:
    TiledTexels tiled;
    bool tiledStale = true; // made at the next draw (a texture never unlocked)
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
};

class Query final : public RefCounted<IDirect3DQuery9>, public DeviceChild {
public:
    explicit Query(Device* device);
    ~Query() override;

    HRESULT GetDevice(IDirect3DDevice9** out) override { return GetDeviceImpl(out); }
    D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
    DWORD GetDataSize() override { return sizeof(DWORD); }
    HRESULT Issue(DWORD flags) override;
    HRESULT GetData(void* data, DWORD size, DWORD flags) override;

    // Starts a count at 0 for the draws from now on. Draws of an earlier
    // count that may still be queued keep their own counter, so that their
    // pixels, whenever they are produced, do not add to the new count.
    void Restart(uint64_t epoch, bool pending);
    uint32_t Samples() const { return counter->load(); }

    std::atomic<uint32_t>* counter = nullptr; // the draws of the current count add here
    uint64_t counterUsed = ~uint64_t(0);      // the epoch of the last draw given a counter
    bool building = false;                    // between BEGIN and END
    bool issued = false;                      // END seen, result pending or ready
    size_t firstDraw = 0, endDraw = 0;        // the device's draw records it counts
    uint64_t frame = 0;                       // the device's flush epoch of those records

private:
    std::deque<std::atomic<uint32_t>> counters; // the current count's is the last
};

class VertexDeclaration final : public RefCounted<IDirect3DVertexDeclaration9>, public DeviceChild {
public:
    VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
    ~VertexDeclaration() override;

    HRESULT GetDevice(IDirect3DDevice9** out) override { return GetDeviceImpl(out); }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

    std::vector<D3DVERTEXELEMENT9> elements; // end marker included
};

class VertexShader final : public RefCounted<IDirect3DVertexShader9>, public DeviceChild {
public:
    VertexShader(Device* device, std::vector<DWORD> tokens, std::shared_ptr<ShaderRunner> runner);
    ~VertexShader() override;

    HRESULT GetDevice(IDirect3DDevice9** out) override { return GetDeviceImpl(out); }
    HRESULT GetFunction(void* data, UINT* size) override;

    std::vector<DWORD> tokens;
    std::shared_ptr<ShaderRunner> runner;
};

} // namespace device9
