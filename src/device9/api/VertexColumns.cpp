/*
 * Turns interleaved vertices into columns of 32-bit words and back, and keeps a whole buffer's
 * bytes in that form. Allocate fixes the layout, dividing the buffer into a head, whole vertices
 * and a tail; the vertices go to the word array, and the head and tail share the edge array. Write
 * and Read both hand their byte range to Visit, which cuts it along those borders and calls back
 * for each run. Serves must have accepted an offset and stride before Words is asked for them.
 */
#include "device9/api/VertexColumns.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace device9 {

namespace {

// With the word count known, the loops over a vertex's words unroll.
template <size_t Words>
void ToColumnsOf(const uint8_t* vertices, size_t count, uint32_t* columns, size_t pitch)
{
    // Reads vertices packed at exactly Words * 4 bytes. memcpy lets the byte side have any
    // alignment.
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < Words; ++k)
            std::memcpy(&columns[k * pitch + i], vertices + (i * Words + k) * 4, 4);
}

template <size_t Words>
void FromColumnsOf(const uint32_t* columns, size_t pitch, size_t count, uint8_t* vertices)
{
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < Words; ++k)
            std::memcpy(vertices + (i * Words + k) * 4, &columns[k * pitch + i], 4);
}

} // namespace

void ToColumns(const uint8_t* vertices, size_t stride, size_t count, uint32_t* columns,
               size_t pitch, size_t first)
{
    // Moving the base by first shifts every column alike: word k of vertex i then lands at k *
    // pitch + first + i.
    columns += first;
    switch (stride) {
    case 12: // position
        return ToColumnsOf<3>(vertices, count, columns, pitch);
    case 20: // position, texture coordinates
        return ToColumnsOf<5>(vertices, count, columns, pitch);
    case 24: // position, normal
        return ToColumnsOf<6>(vertices, count, columns, pitch);
    case 28: // position, normal, colour
        return ToColumnsOf<7>(vertices, count, columns, pitch);
    default:
        break;
    }
    // Other strides take the same path with a word count known only at run time. The division
    // drops a remainder, hence the need for a multiple of 4.
    const size_t words = stride / 4;
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < words; ++k)
            std::memcpy(&columns[k * pitch + i], vertices + i * stride + 4 * k, 4);
}

void FromColumns(const uint32_t* columns, size_t pitch, size_t first, size_t count, size_t stride,
                 uint8_t* vertices)
{
    // As in ToColumns, one shift of the base selects the starting vertex in every column.
    columns += first;
    switch (stride) {
    case 12:
        return FromColumnsOf<3>(columns, pitch, count, vertices);
    case 20:
        return FromColumnsOf<5>(columns, pitch, count, vertices);
    case 24:
        return FromColumnsOf<6>(columns, pitch, count, vertices);
    case 28:
        return FromColumnsOf<7>(columns, pitch, count, vertices);
    default:
        break;
    }
    const size_t words = stride / 4;
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < words; ++k)
            std::memcpy(vertices + i * stride + 4 * k, &columns[k * pitch + i], 4);
}

// ---------------------------------------------------------------- column store

bool ColumnStore::Allocate(size_t bytes, size_t first, size_t vertexStride)
{
    // Clamping keeps the subtraction below from wrapping when the offset lies past the end;
    // everything is then head.
    first = std::min(first, bytes);
    // With 100 bytes, offset 8 and stride 12, 92 / 12 gives 7 vertices (84 bytes), leaving 16 edge
    // bytes: 8 of head and 8 of tail. Stride 0 gives no vertices and puts all the bytes in the
    // edges.
    const size_t vertices = vertexStride ? (bytes - first) / vertexStride : 0;
    const size_t edgeBytes = bytes - vertices * vertexStride;
    // At least one word is allocated even without vertices, because a null word array is what
    // marks the store as empty.
    std::unique_ptr<uint32_t[]> newWords(
        new (std::nothrow) uint32_t[std::max<size_t>(1, vertices * (vertexStride / 4))]);
    std::unique_ptr<uint8_t[]> newEdges(edgeBytes ? new (std::nothrow) uint8_t[edgeBytes]
                                                  : nullptr);
    if (!newWords || (edgeBytes && !newEdges))
        return false;
    // Members change only once both allocations have succeeded, so a failure leaves the old layout
    // and contents usable.
    words = std::move(newWords);
    edges = std::move(newEdges);
    length = bytes;
    offset = first;
    stride = vertexStride;
    count = vertices;
    return true;
}

void ColumnStore::Release()
{
    words.reset();
    edges.reset();
    length = offset = stride = count = 0;
}

bool ColumnStore::Serves(size_t from, size_t vertexStride) const
{
    // The stride is checked against 0 before it divides. An offset past the last vertex still
    // passes; Words then reports 0 vertices.
    return words && vertexStride != 0 && vertexStride == stride && from >= offset &&
           (from - offset) % stride == 0;
}

const uint32_t* ColumnStore::Words(size_t from, size_t* pitch, size_t* vertices) const
{
    // The pitch stays the full count, since skipping vertices does not shorten the columns. With
    // offset 8, stride 12 and 7 vertices, from = 32 skips 2 and leaves 5.
    const size_t skipped = std::min((from - offset) / stride, count);
    *pitch = count;
    *vertices = count - skipped;
    return words.get() + skipped;
}

void ColumnStore::ReadVertex(size_t index, uint8_t* vertex) const
{
    FromColumns(words.get(), count, index, 1, stride, vertex);
}

void ColumnStore::WriteVertex(size_t index, const uint8_t* vertex)
{
    ToColumns(vertex, stride, 1, words.get(), count, index);
}

// The range must lie within the buffer, as nothing here checks it against length. Runs may come
// out of buffer order, since the tail is visited before the vertices.
template <class Edge, class Whole, class Part>
void ColumnStore::Visit(size_t first, size_t size, Edge edge, Whole whole, Part part) const
{
    if (size == 0)
        return;
    const size_t end = first + size;
    const size_t begin = offset, stop = offset + count * stride; // the vertices' bytes
    // The head and the tail as they are.
    if (first < begin)
        edge(first, first, std::min(end, begin) - first);
    // The tail follows the head in the edge array, so its first byte has index offset. With offset
    // 8 and the vertices ending at 92, buffer byte 95 is edge byte 11.
    if (end > stop) {
        const size_t from = std::max(first, stop);
        edge(from, offset + (from - stop), end - from);
    }
    const size_t a = std::max(first, begin), b = std::min(end, stop);
    // This also covers a layout without vertices, where begin equals stop, so the divisions below
    // never see a stride of 0.
    if (a >= b)
        return;
    // Whole vertices at once, the vertices at the ends of the run one by one
    // where it takes only part of them.
    const size_t firstVertex = (a - offset) / stride, lastVertex = (b - offset - 1) / stride;
    // Clips to both ends of the range, so a range inside a single vertex is handled in one call.
    const auto partOf = [&](size_t index) {
        const size_t at = offset + index * stride;
        const size_t from = std::max(a, at), to = std::min(b, at + stride);
        part(index, from - at, from, to - from);
    };
    // With offset 8 and stride 12, bytes 14 to 49 give 6 bytes of vertex 0, vertices 1 and 2
    // whole, then 6 bytes of vertex 3.
    size_t i = firstVertex;
    if ((a - offset) % stride != 0)
        partOf(i++);
    // The first vertex was also the last; going on would visit it twice.
    if (i > lastVertex)
        return;
    const size_t wholeEnd = (b - offset) / stride; // one past the last whole vertex
    if (wholeEnd > i)
        whole(i, wholeEnd - i, offset + i * stride);
    // True only when the range stops inside the last vertex.
    if (wholeEnd <= lastVertex)
        partOf(lastVertex);
}

void ColumnStore::Write(const uint8_t* bytes, size_t first, size_t size)
{
    // Scratch space for one vertex, sized only if the range cuts through one.
    std::vector<uint8_t> vertex;
    Visit(
        first, size,
        [&](size_t at, size_t edgeIndex, size_t n) {
            std::memcpy(edges.get() + edgeIndex, bytes + (at - first), n);
        },
        [&](size_t index, size_t n, size_t at) {
            ToColumns(bytes + (at - first), stride, n, words.get(), count, index);
        },
        [&](size_t index, size_t within, size_t at, size_t n) {
            vertex.resize(stride);
            // A partly covered vertex is read out, patched and written back, so its bytes outside
            // the range keep their values.
            ReadVertex(index, vertex.data());
            std::memcpy(vertex.data() + within, bytes + (at - first), n);
            WriteVertex(index, vertex.data());
        });
}

void ColumnStore::Read(uint8_t* bytes, size_t first, size_t size) const
{
    std::vector<uint8_t> vertex;
    Visit(
        first, size,
        [&](size_t at, size_t edgeIndex, size_t n) {
            std::memcpy(bytes + (at - first), edges.get() + edgeIndex, n);
        },
        [&](size_t index, size_t n, size_t at) {
            FromColumns(words.get(), count, index, n, stride, bytes + (at - first));
        },
        [&](size_t index, size_t within, size_t at, size_t n) {
            // The whole vertex is gathered from its columns first, then only the requested bytes
            // are copied out.
            vertex.resize(stride);
            ReadVertex(index, vertex.data());
            std::memcpy(bytes + (at - first), vertex.data() + within, n);
        });
}

void ColumnStore::Clear()
{
    std::fill_n(words.get(), count * (stride / 4), 0u);
    // Head and tail together are what the vertices leave of length; when that is 0 the edge
    // pointer may be null and nothing is written.
    std::fill_n(edges.get(), length - count * stride, uint8_t(0));
}

} // namespace device9
