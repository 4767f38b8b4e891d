#include "device9/api/Objects.h"

#include "device9/api/Device.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace device9 {

DeviceChild::DeviceChild(Device* owner) : device(owner)
{
    device->AddRef();
}

DeviceChild::~DeviceChild()
{
    device->Release();
}

HRESULT DeviceChild::GetDeviceImpl(IDirect3DDevice9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return S_OK;
}

// ---------------------------------------------------------------- vertex buffer

VertexBuffer::VertexBuffer(Device* owner, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool)
    : DeviceChild(owner), length(size), usage(usage), fvf(fvf), pool(pool),
      keepsBytes(!((usage & D3DUSAGE_WRITEONLY) && pool == D3DPOOL_MANAGED))
{
    if (!keepsBytes) {
        // The columns are had here, on the thread that makes the buffers,
        // rather than by locks that may come from several threads (whose
        // allocator arenas would keep the memory of one level's buffers
        // from the next's). Their contents are 0 until the first copy.
        const UINT stride = NaturalStride();
        freshColumns = columns.Allocate(length, 0, stride ? stride : 4);
        return;
    }
    try {
        bytes.assign(length, 0);
    } catch (const std::bad_alloc&) {
        bytes.clear();
    }
}

VertexBuffer::~VertexBuffer()
{
    WaitForCopy();
    device->CopyForgotten(this);
    if (pendingReads > 0)
        device->renderer().WaitGeometry();
    device->Unbind(this);
}

UINT VertexBuffer::NaturalStride() const
{
    VertexLayout layout;
    return FvfLayout(fvf, &layout) ? UINT(4 * layout.wordsPerVertex) : 0;
}

void VertexBuffer::WaitForCopy()
{
    if (copy.pending > 0)
        WorkerPool::Instance().Wait(copy);
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (locked || offset > length || size > length - offset)
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = UINT(length - offset);
    WaitForCopy();
    // Queued draws read the columns; wait for them before they change. A
    // read-only lock of a buffer that keeps no bytes leaves them as they are.
    const bool writes = keepsBytes || !(flags & D3DLOCK_READONLY);
    if (writes && pendingReads > 0)
        device->renderer().WaitGeometry();
    if (keepsBytes) {
        *data = bytes.data() + offset;
    } else {
        device->LimitCopies();
        std::unique_ptr<uint8_t[]> copied((testing::Failures() & testing::kFailVertexCopy)
                                              ? nullptr
                                              : new (std::nothrow)
                                                    uint8_t[std::max<size_t>(size, 1)]);
        if (!copied)
            return E_OUTOFMEMORY;
        // Columns never written: the contents are all 0.
        if (freshColumns)
            std::memset(copied.get(), 0, size);
        else
            columns.Read(copied.get(), offset, size);
        staging = std::move(copied);
        *data = staging.get();
    }
    locked = true;
    lockOffset = offset;
    lockSize = size;
    lockFlags = flags;
    return S_OK;
}

HRESULT VertexBuffer::Unlock()
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    locked = false;
    if (!keepsBytes && (lockFlags & D3DLOCK_READONLY)) {
        staging.reset(); // whatever was written there is dropped
        return S_OK;
    }
    std::function<void()> job;
    if (keepsBytes) {
        // The columns keep the layout a draw asked for, else take the
        // natural one; with neither they are made at the next draw.
        bool whole = columnsStale;
        if (columns.Empty()) {
            const UINT stride = NaturalStride();
            if (stride == 0 || !columns.Allocate(length, 0, stride)) {
                columnsStale = true;
                return S_OK;
            }
            whole = true;
        }
        columnsStale = false;
        const size_t first = whole ? 0 : lockOffset, size = whole ? length : lockSize;
        job = [this, first, size] { columns.Write(bytes.data() + first, first, size); };
    } else {
        const bool clear = freshColumns && lockSize != length;
        freshColumns = false;
        job = [this, clear] {
            if (clear)
                columns.Clear();
            columns.Write(staging.get(), lockOffset, lockSize);
            staging.reset();
        };
    }
    // An unlock from another thread than the device's is one of several
    // fills running at once: its copy is made there and then.
    if (!device->OnDeviceThread()) {
        job();
        return S_OK;
    }
    WorkerPool::Instance().Async(copy, std::move(job));
    if (copy.pending > 0)
        device->CopyStarted(this);
    return S_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->Size = UINT(length);
    desc->FVF = fvf;
    return S_OK;
}

bool VertexBuffer::Columns(UINT offset, UINT stride, const uint32_t** words, size_t* pitch,
                           size_t* vertices)
{
    WaitForCopy();
    if (freshColumns) {
        columns.Clear();
        freshColumns = false;
    }
    if (columnsStale || !columns.Serves(offset, stride)) {
        // Queued draws may still read the old layout.
        if (pendingReads > 0)
            device->renderer().WaitGeometry();
        ColumnStore next;
        if (!next.Allocate(length, offset, stride))
            return false;
        if (keepsBytes) {
            next.Write(bytes.data(), 0, length);
        } else {
            std::unique_ptr<uint8_t[]> all(new (std::nothrow) uint8_t[length]);
            if (!all)
                return false;
            columns.Read(all.get(), 0, length);
            next.Write(all.get(), 0, length);
        }
        columns = std::move(next);
        columnsStale = false;
    }
    *words = columns.Words(offset, pitch, vertices);
    return true;
}

// ---------------------------------------------------------------- texture

Texture::Texture(Device* owner, UINT w, UINT h, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(owner), width(w), height(h), texels(size_t(w) * h, 0), usage(usage),
      format(format), pool(pool)
{}

Texture::~Texture()
{
    device->TextureLocking(this);
    device->Unbind(this);
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (level != 0 || !desc)
        return D3DERR_INVALIDCALL;
    desc->Format = format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = width;
    desc->Height = height;
    return S_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD)
{
    if (level != 0 || !locked || lockedNow)
        return D3DERR_INVALIDCALL;
    size_t start = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > LONG(width) ||
            rect->bottom > LONG(height) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        start = size_t(rect->top) * width + rect->left;
    }
    // Queued draws may still sample the old texels.
    device->TextureLocking(this);
    lockedNow = true;
    tiledStale = true;
    locked->Pitch = INT(width * 4);
    locked->pBits = texels.data() + start;
    return S_OK;
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (level != 0 || !lockedNow)
        return D3DERR_INVALIDCALL;
    lockedNow = false;
    // The tiled copy is made now, in bands of rows on every thread, rather
    // than at the first draw (a level-5 cloud texture is 28 M instructions,
    // which the first frame after a level change would wait for).
    tiledStale = false;
    const TiledTexels::ForBands onEveryThread = [](int bands,
                                                   const std::function<void(int)>& body) {
        WorkerPool::Instance().ParallelFor(size_t(bands), [&body](size_t k) { body(int(k)); });
    };
    tiled.Build(texels.data(), int(width), int(height), int(width),
                WorkerPool::Instance().Threads() > 1 ? onEveryThread : TiledTexels::ForBands());
    return S_OK;
}

void Texture::FillSampler(TextureSampler& sampler)
{
    sampler.texels = texels.data();
    sampler.width = int(width);
    sampler.height = int(height);
    sampler.pitch = int(width);
    sampler.tiled = nullptr;
    sampler.palette = nullptr;
    sampler.alphaCodes = nullptr;
    if (lockedNow)
        return; // drawn from while the caller may still write
    if (tiledStale) {
        tiled.Build(texels.data(), int(width), int(height), int(width));
        tiledStale = false;
    }
    if (tiled.Empty())
        return;
    sampler.tiled = tiled.Data();
    sampler.palette = tiled.Palette();
    sampler.tileShift = tiled.TileShift();
    sampler.widthShift = tiled.WidthShift();
    sampler.alphaCodes = tiled.AlphaCodes();
    sampler.alphaValues = tiled.AlphaValues();
    sampler.alphaBits = tiled.AlphaBits();
}

// ---------------------------------------------------------------- query

Query::Query(Device* owner) : DeviceChild(owner)
{
    counter = &counters.emplace_back(0);
}

void Query::Restart(uint64_t epoch, bool pending)
{
    // Counters given only to records of an earlier epoch (all done) can go.
    if (counterUsed != epoch || !pending)
        counters.clear();
    counter = &counters.emplace_back(0);
}

Query::~Query()
{
    // Queued draws may still count into this query.
    if (device->renderer().Epoch() == counterUsed && device->renderer().Pending())
        device->renderer().Flush();
    device->Unbind(this);
}

HRESULT Query::Issue(DWORD flags)
{
    if (flags == D3DISSUE_BEGIN) {
        device->BeginQuery(this);
        return S_OK;
    }
    if (flags == D3DISSUE_END) {
        device->EndQuery(this);
        return S_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT Query::GetData(void* data, DWORD size, DWORD)
{
    if (building)
        return D3DERR_INVALIDCALL;
    if (!issued) {
        // Never issued: nothing counted.
        if (data && size >= sizeof(DWORD)) {
            const DWORD zero = 0;
            std::memcpy(data, &zero, sizeof zero);
        }
        return S_OK;
    }
    Renderer& r = device->renderer();
    if (r.Epoch() == frame)
        r.CountQuery(firstDraw, endDraw);
    if (data && size >= sizeof(DWORD)) {
        const DWORD count = Samples();
        std::memcpy(data, &count, sizeof count);
    } else if (data && size > 0) {
        return D3DERR_INVALIDCALL;
    }
    return S_OK;
}

// ---------------------------------------------------------------- shaders

VertexDeclaration::VertexDeclaration(Device* owner, std::vector<D3DVERTEXELEMENT9> list)
    : DeviceChild(owner), elements(std::move(list))
{}

VertexDeclaration::~VertexDeclaration()
{
    device->Unbind(this);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    if (out)
        std::copy(elements.begin(), elements.end(), out);
    *count = UINT(elements.size());
    return S_OK;
}

VertexShader::VertexShader(Device* owner, std::vector<DWORD> code,
                           std::shared_ptr<ShaderRunner> program)
    : DeviceChild(owner), tokens(std::move(code)), runner(std::move(program))
{}

VertexShader::~VertexShader()
{
    device->Unbind(this);
}

HRESULT VertexShader::GetFunction(void* data, UINT* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    const UINT bytes = UINT(tokens.size() * sizeof(DWORD));
    if (data) {
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, tokens.data(), bytes);
    }
    *size = bytes;
    return S_OK;
}

} // namespace device9
