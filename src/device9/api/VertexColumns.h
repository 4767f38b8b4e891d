#pragma once

// Vertex data as the vertex stage reads it (VertexSource): 32-bit words in
// columns, word k of vertex i at words[k * pitch + i], and the copies
// between that and interleaved vertices of `stride` bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace device9 {

// Vertices [first, first + count) of columns with `pitch` words a column
// from `count` interleaved vertices of `stride` bytes (a multiple of 4).
void ToColumns(const uint8_t* vertices, size_t stride, size_t count, uint32_t* columns,
               size_t pitch, size_t first);
// The reverse: vertices [first, first + count) of the columns, interleaved.
void FromColumns(const uint32_t* columns, size_t pitch, size_t first, size_t count, size_t stride,
                 uint8_t* vertices);

// The whole contents of a vertex buffer of `length` bytes held in columns
// for one layout: the vertices of `stride` bytes from byte `offset` on, the
// bytes before them and the bytes after the last whole vertex kept as they
// are. Every byte is kept once, so any layout holds the same contents.
class ColumnStore {
public:
    ColumnStore() = default;
    ColumnStore(ColumnStore&&) = default;
    ColumnStore& operator=(ColumnStore&&) = default;

    // Room for the layout, contents undefined; false when the memory cannot
    // be had (the store is then left as it was).
    bool Allocate(size_t length, size_t offset, size_t stride);
    void Release();
    bool Empty() const { return !words; }
    // Whether vertices of `stride` bytes from byte `offset` are columns of
    // this layout (at a whole number of vertices from its first).
    bool Serves(size_t offset, size_t stride) const;
    // Their first word, the column pitch and how many there are.
    const uint32_t* Words(size_t offset, size_t* pitch, size_t* vertices) const;

    // Bytes [first, first + size) of the buffer from `bytes`, or into it.
    void Write(const uint8_t* bytes, size_t first, size_t size);
    void Read(uint8_t* bytes, size_t first, size_t size) const;
    // Every byte 0.
    void Clear();

private:
    // One vertex from or to `vertex` (stride bytes) through its columns.
    void ReadVertex(size_t index, uint8_t* vertex) const;
    void WriteVertex(size_t index, const uint8_t* vertex);
    // Cuts bytes [first, first + size) of the buffer into runs: of the head
    // or the tail, edge(buffer byte, edge byte, n); of whole vertices,
    // whole(first vertex, n, buffer byte); of part of one vertex,
    // part(vertex, byte within it, buffer byte, n).
    template <class Edge, class Whole, class Part>
    void Visit(size_t first, size_t size, Edge edge, Whole whole, Part part) const;

    std::unique_ptr<uint32_t[]> words;
    std::unique_ptr<uint8_t[]> edges; // the head, then the tail
    size_t length = 0, offset = 0, stride = 0, count = 0;
};

} // namespace device9
