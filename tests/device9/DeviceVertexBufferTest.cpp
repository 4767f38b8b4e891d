// Vertex buffers keep their contents in columns made at Unlock on the worker
// threads (and textures their tiled copies, made at UnlockRect): locks, draws
// and releases in every order see the bytes last written, a lock gives the
// contents back whatever its flags, and a lock that cannot have the memory of
// its copy changes nothing.

#include "DeviceTestSupport.h"
#include "device9/api/VertexColumns.h"
#include "support/ProcessState.h"

#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace device9test;

namespace {

// A buffer that keeps only its columns (write-only and managed) and those
// that also keep their bytes.
struct Kind {
    DWORD usage;
    D3DPOOL pool;
};
constexpr Kind kKinds[] = {
    {D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED},
    {0, D3DPOOL_MANAGED},
    {D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT},
};

// Enough vertices that a column copy takes a while: small triangles in
// rows over the whole target, each a colour of `salt`.
std::vector<ScreenVertex> Triangles(uint32_t salt, int count = 6000)
{
    std::vector<ScreenVertex> v;
    for (int i = 0; i < count; ++i) {
        const float x = float(i % 100) * 8.0f, y = float(i / 100 % 75) * 8.0f;
        const D3DCOLOR c = 0xFF000000u | ((uint32_t(i) * 2654435761u) ^ salt);
        v.push_back({x, y, 0.5f, 1.0f, c});
        v.push_back({x + 7.0f, y + 1.0f, 0.5f, 1.0f, c});
        v.push_back({x + 2.0f, y + 7.0f, 0.5f, 1.0f, c});
    }
    return v;
}

std::vector<uint8_t> Bytes(const std::vector<ScreenVertex>& v)
{
    std::vector<uint8_t> b(v.size() * sizeof(ScreenVertex));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

class DeviceVertexBufferTest : public DeviceTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        device9::SetWorkerThreads(4); // the copies run beside the caller
        device->SetFVF(kScreenFvf);
    }

    IDirect3DVertexBuffer9* Create(size_t bytes)
    {
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(UINT(bytes), GetParam().usage, kScreenFvf,
                                             GetParam().pool, &buffer, nullptr),
                  S_OK);
        buffers.push_back(buffer);
        return buffer;
    }

    void TearDown() override
    {
        for (IDirect3DVertexBuffer9* buffer : buffers)
            if (buffer)
                buffer->Release();
        DeviceTest::TearDown();
    }

    static void Write(IDirect3DVertexBuffer9* buffer, const std::vector<uint8_t>& bytes,
                      UINT offset = 0, DWORD flags = 0)
    {
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(offset, UINT(bytes.size()), &data, flags), S_OK);
        std::memcpy(data, bytes.data(), bytes.size());
        ASSERT_EQ(buffer->Unlock(), S_OK);
    }

    static std::vector<uint8_t> Contents(IDirect3DVertexBuffer9* buffer)
    {
        D3DVERTEXBUFFER_DESC desc = {};
        buffer->GetDesc(&desc);
        std::vector<uint8_t> out(desc.Size);
        void* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), S_OK);
        if (data)
            std::memcpy(out.data(), data, out.size());
        buffer->Unlock();
        return out;
    }

    std::vector<uint32_t> Picture()
    {
        int pitch = 0;
        const uint32_t* p = device9::testing::BackBuffer(device, &pitch);
        return std::vector<uint32_t>(p, p + size_t(pitch) * size_t(height));
    }

    // The picture of the vertices drawn from memory, as the buffer's draw
    // must give it.
    std::vector<uint32_t> Expected(const std::vector<ScreenVertex>& v)
    {
        Clear(0xFF000000u);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(),
                                sizeof(ScreenVertex));
        return Picture();
    }

    std::vector<uint32_t> Drawn(IDirect3DVertexBuffer9* buffer, UINT triangles, UINT offset = 0,
                                UINT stride = sizeof(ScreenVertex))
    {
        Clear(0xFF000000u);
        device->SetStreamSource(0, buffer, offset, stride);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles), S_OK);
        return Picture();
    }

    ProcessStateGuard processState;
    std::vector<IDirect3DVertexBuffer9*> buffers;
};

TEST_P(DeviceVertexBufferTest, DrawsRightAfterUnlockSeeTheNewVertices)
{
    const std::vector<ScreenVertex> a = Triangles(0x00123456), b = Triangles(0x00ABCDEF);
    const UINT triangles = UINT(a.size() / 3);
    const std::vector<uint32_t> pictureA = Expected(a), pictureB = Expected(b);
    ASSERT_NE(pictureA, pictureB);
    IDirect3DVertexBuffer9* buffer = Create(a.size() * sizeof(ScreenVertex));
    for (int round = 0; round < 3; ++round) {
        Write(buffer, Bytes(a));
        EXPECT_EQ(Drawn(buffer, triangles), pictureA) << round;
        // Locked while the draw of a may still be queued, then drawn at once.
        Clear(0xFF000000u);
        device->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
        Write(buffer, Bytes(b));
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
        EXPECT_EQ(Picture(), pictureB) << round;
    }
}

TEST_P(DeviceVertexBufferTest, LocksWhileACopyIsMadeGiveTheLastBytesBack)
{
    const std::vector<uint8_t> a = Bytes(Triangles(1)), b = Bytes(Triangles(2));
    IDirect3DVertexBuffer9* buffer = Create(a.size());
    EXPECT_EQ(Contents(buffer), std::vector<uint8_t>(a.size(), 0)); // a new buffer holds 0
    Write(buffer, a);
    EXPECT_EQ(Contents(buffer), a);
    Write(buffer, b);
    Write(buffer, a);
    Write(buffer, b);
    EXPECT_EQ(Contents(buffer), b);
}

TEST_P(DeviceVertexBufferTest, EveryFlagGivesTheContentsBack)
{
    const std::vector<uint8_t> a = Bytes(Triangles(1, 50)), b = Bytes(Triangles(2, 50));
    const bool columnsOnly = GetParam().usage == D3DUSAGE_WRITEONLY;
    const struct {
        DWORD flags;
        bool kept; // what is written through the lock stays
    } cases[] = {
        {0, true},
        {D3DLOCK_DISCARD, true},
        {D3DLOCK_NOOVERWRITE, true},
        {D3DLOCK_READONLY, !columnsOnly}, // the copy of a write-only buffer is not put back
    };
    for (const auto& c : cases) {
        IDirect3DVertexBuffer9* buffer = Create(a.size());
        Write(buffer, a);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, c.flags), S_OK) << c.flags;
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, a.data(), a.size()), 0) << c.flags;
        std::memcpy(data, b.data(), b.size());
        ASSERT_EQ(buffer->Unlock(), S_OK);
        EXPECT_EQ(Contents(buffer), c.kept ? b : a) << c.flags;
        const std::vector<uint8_t>& now = c.kept ? b : a;
        std::vector<ScreenVertex> v(now.size() / sizeof(ScreenVertex));
        std::memcpy(v.data(), now.data(), now.size());
        EXPECT_EQ(Drawn(buffer, UINT(v.size() / 3)), Expected(v)) << c.flags;
    }
}

TEST_P(DeviceVertexBufferTest, PartialLocksKeepTheRest)
{
    const std::vector<uint8_t> a = Bytes(Triangles(3, 40));
    const size_t n = a.size();
    const struct {
        UINT offset, size;
    } cases[] = {
        {0, 0},           // the whole buffer
        {40, 0},          // from a vertex to the end
        {20, 60},         // whole vertices
        {7, 1},           // one byte inside a vertex
        {13, 51},         // from inside one vertex to inside another
        {UINT(n) - 3, 3}, // the last bytes
        {0, UINT(n) - 1}, // all but the last byte
        {UINT(n), 0},     // nothing at the end
    };
    for (const auto& c : cases) {
        IDirect3DVertexBuffer9* buffer = Create(n);
        Write(buffer, a);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(c.offset, c.size, &data, 0), S_OK) << c.offset;
        const size_t size = c.size ? c.size : n - c.offset;
        EXPECT_EQ(std::memcmp(data, a.data() + c.offset, size), 0) << c.offset;
        std::vector<uint8_t> expected = a;
        for (size_t i = 0; i < size; ++i)
            static_cast<uint8_t*>(data)[i] = expected[c.offset + i] = uint8_t(0xA0 + i);
        ASSERT_EQ(buffer->Unlock(), S_OK);
        EXPECT_EQ(Contents(buffer), expected) << c.offset << " " << c.size;
    }
    IDirect3DVertexBuffer9* buffer = Create(n);
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(1, UINT(n), &data, 0), D3DERR_INVALIDCALL); // past the end
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
}

TEST_P(DeviceVertexBufferTest, DrawsOfOtherLayoutsReadTheSameBytes)
{
    // A 12-byte header, then vertices padded to 24 bytes.
    const std::vector<ScreenVertex> v = Triangles(4, 600);
    std::vector<uint8_t> bytes(12 + v.size() * 24, 0);
    for (size_t i = 0; i < v.size(); ++i)
        std::memcpy(&bytes[12 + i * 24], &v[i], sizeof(ScreenVertex));
    IDirect3DVertexBuffer9* buffer = Create(bytes.size());
    Write(buffer, bytes);
    const std::vector<uint32_t> whole = Expected(v);
    EXPECT_EQ(Drawn(buffer, UINT(v.size() / 3), 12, 24), whole);
    // From a later vertex of the same layout, then back to the buffer's
    // format at offset 0 (vertices that straddle the padding: not drawn,
    // only laid out again), then the padded layout once more.
    const std::vector<ScreenVertex> rest(v.begin() + 300, v.end());
    EXPECT_EQ(Drawn(buffer, UINT(rest.size() / 3), 12 + 300 * 24, 24), Expected(rest));
    device->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    EXPECT_EQ(Drawn(buffer, UINT(v.size() / 3), 12, 24), whole);
    EXPECT_EQ(Contents(buffer), bytes);
    // Past the vertices the layout holds.
    device->SetStreamSource(0, buffer, 12, 24);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, UINT(v.size() / 3)), D3DERR_INVALIDCALL);
}

TEST_P(DeviceVertexBufferTest, ReleasesWhileCopiesRunAndDrawsAreQueued)
{
    const std::vector<ScreenVertex> v = Triangles(5);
    const std::vector<uint8_t> bytes = Bytes(v);
    for (int round = 0; round < 8; ++round) {
        IDirect3DVertexBuffer9* buffer = Create(bytes.size());
        Write(buffer, bytes);
        if (round % 2) {
            device->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(v.size() / 3));
        }
        buffer->Release(); // the copy (and the draw) may still be running
        buffers.back() = nullptr;
    }
    // The device goes on: a stream whose buffer went is empty.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(Picture().size(), size_t(width) * height);
}

TEST_P(DeviceVertexBufferTest, ALockWithoutMemoryChangesNothing)
{
    const std::vector<ScreenVertex> v = Triangles(6, 100);
    IDirect3DVertexBuffer9* buffer = Create(v.size() * sizeof(ScreenVertex));
    Write(buffer, Bytes(v));
    device9::testing::SetFailures(device9::testing::kFailVertexCopy);
    void* data = nullptr;
    const HRESULT locked = buffer->Lock(0, 0, &data, 0);
    device9::testing::SetFailures(0);
    if (GetParam().usage == D3DUSAGE_WRITEONLY) {
        EXPECT_EQ(locked, E_OUTOFMEMORY);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL); // not locked
    } else {
        EXPECT_EQ(locked, S_OK); // its bytes are the lock: no copy to have
        buffer->Unlock();
    }
    EXPECT_EQ(Contents(buffer), Bytes(v));
    EXPECT_EQ(Drawn(buffer, UINT(v.size() / 3)), Expected(v));
}

TEST_P(DeviceVertexBufferTest, BuffersAreFilledFromSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4, kEach = 6;
    std::vector<std::vector<uint8_t>> contents;
    std::vector<IDirect3DVertexBuffer9*> filled;
    for (int k = 0; k < kThreads * kEach; ++k) {
        contents.push_back(Bytes(Triangles(uint32_t(k), 300)));
        filled.push_back(Create(contents.back().size()));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int k = t; k < kThreads * kEach; k += kThreads)
                    Write(filled[size_t(k)], contents[size_t((k + round) % (kThreads * kEach))]);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < kThreads * kEach; ++k) {
        const std::vector<uint8_t>& last = contents[size_t((k + 2) % (kThreads * kEach))];
        EXPECT_EQ(Contents(filled[size_t(k)]), last) << k;
    }
    std::vector<ScreenVertex> v(contents[2].size() / sizeof(ScreenVertex));
    std::memcpy(v.data(), contents[2].data(), contents[2].size());
    EXPECT_EQ(Drawn(filled[0], UINT(v.size() / 3)), Expected(v));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceVertexBufferTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param.usage == D3DUSAGE_WRITEONLY ? "ColumnsOnly"
                                    : info.param.pool == D3DPOOL_MANAGED   ? "Managed"
                                                                           : "Dynamic";
                         });

// A texture's tiled copy is made at UnlockRect on the worker threads too.
class DeviceTextureUploadTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        device9::SetWorkerThreads(4);
    }

    static void Fill(IDirect3DTexture9* texture, uint32_t salt)
    {
        D3DLOCKED_RECT locked = {};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
        auto* texels = static_cast<uint32_t*>(locked.pBits);
        for (uint32_t i = 0; i < 256 * 256; ++i)
            texels[i] = 0xFF000000u | ((i / 7 + salt) % 5) * 0x00334455u;
        ASSERT_EQ(texture->UnlockRect(0), S_OK);
    }

    std::vector<uint32_t> Draw(IDirect3DTexture9* texture)
    {
        struct TexturedVertex {
            float x, y, z, rhw, u, v;
        };
        const TexturedVertex quad[4] = {{0, 0, 0.5f, 1, 0, 0},
                                        {256, 0, 0.5f, 1, 1, 0},
                                        {0, 256, 0.5f, 1, 0, 1},
                                        {256, 256, 0.5f, 1, 1, 1}};
        Clear(0xFF000000u);
        device->SetTexture(0, texture);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex));
        int pitch = 0;
        const uint32_t* p = device9::testing::BackBuffer(device, &pitch);
        return std::vector<uint32_t>(p, p + size_t(pitch) * size_t(height));
    }

    IDirect3DTexture9* Create()
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                        nullptr),
                  S_OK);
        return texture;
    }

    ProcessStateGuard processState;
};

TEST_F(DeviceTextureUploadTest, DrawsAndLocksRightAfterUnlockSeeTheNewTexels)
{
    IDirect3DTexture9* once = Create();
    Fill(once, 2);
    const std::vector<uint32_t> expected = Draw(once);
    once->Release();

    IDirect3DTexture9* texture = Create();
    Fill(texture, 1);
    const std::vector<uint32_t> first = Draw(texture);
    EXPECT_NE(first, expected);
    Fill(texture, 2); // locked at once: the copy of the first fill may still run
    EXPECT_EQ(Draw(texture), expected);
    Fill(texture, 1);
    Fill(texture, 2);
    EXPECT_EQ(Draw(texture), expected);
    device->SetTexture(0, nullptr);
    Fill(texture, 1);
    texture->Release(); // while its copy may run
}

// The column store against plain bytes: any run of writes and reads of any
// ranges, in any layout, reads back what was written last.
TEST(ColumnStoreTest, KeepsEveryByteInEveryLayout)
{
    std::mt19937 random(11);
    const struct {
        size_t length, offset, stride;
    } layouts[] = {
        {280, 0, 28}, {283, 0, 28}, {300, 13, 28}, {97, 5, 12}, {40, 0, 4}, {30, 30, 8}, {9, 2, 16},
    };
    for (const auto& l : layouts) {
        device9::ColumnStore store;
        ASSERT_TRUE(store.Allocate(l.length, l.offset, l.stride));
        store.Clear();
        std::vector<uint8_t> reference(l.length, 0);
        for (int step = 0; step < 300; ++step) {
            const size_t first = random() % (l.length + 1);
            const size_t size = random() % (l.length - first + 1);
            std::vector<uint8_t> bytes(size);
            if (random() % 2) {
                for (uint8_t& b : bytes)
                    b = uint8_t(random());
                store.Write(bytes.data(), first, size);
                if (size)
                    std::memcpy(reference.data() + first, bytes.data(), size);
            } else {
                store.Read(bytes.data(), first, size);
                ASSERT_TRUE(size == 0 ||
                            std::memcmp(bytes.data(), reference.data() + first, size) == 0)
                    << l.length << " " << l.offset << " " << l.stride << " step " << step;
            }
        }
        // The columns a draw reads: word k of vertex i at k * pitch + i.
        size_t pitch = 0, vertices = 0;
        const uint32_t* words = store.Words(l.offset, &pitch, &vertices);
        ASSERT_EQ(vertices, (l.length - l.offset) / l.stride);
        for (size_t i = 0; i < vertices; ++i)
            for (size_t k = 0; k < l.stride / 4; ++k) {
                uint32_t expected;
                std::memcpy(&expected, &reference[l.offset + i * l.stride + 4 * k], 4);
                ASSERT_EQ(words[k * pitch + i], expected);
            }
        EXPECT_TRUE(store.Serves(l.offset + l.stride, l.stride));
        if (l.stride != 4) {
            EXPECT_FALSE(store.Serves(l.offset + 4, l.stride));
        }
        EXPECT_FALSE(store.Serves(l.offset, l.stride + 4));
    }
}

} // namespace
