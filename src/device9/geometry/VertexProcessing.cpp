// Fixed-function vertex processing over structure-of-arrays batches.

#include "device9/geometry/VertexProcessing.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace device9 {

namespace {

// The order of the comparisons matters for NaN: v > 0 is false for it, so NaN becomes 0 here and
// never reaches the second test.
inline float Sat(float v)
{
    v = v > 0.0f ? v : 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// Reads word column k of the source for vertices [first, first + n).
inline const uint32_t* Column(const GeometryJob& job, int k)
{
    // The source holds one column per word of the vertex. With column = 100 and first = 10, k = 2
    // starts at word 210. A negative k would turn into a huge offset, so callers test the layout
    // field for >= 0 first.
    return job.source.words + size_t(k) * job.source.column + job.first;
}

// Positions arrive as raw words and are read as floats by bit_cast, without any conversion. The
// processor's clone is picked at run time, and enabling avx2 alone does not bring in fused
// multiply-add.
__attribute__((target_clones("avx2", "default"))) void
Transform(const uint32_t* px, const uint32_t* py, const uint32_t* pz, size_t n, const Mat4& m,
          float* ox, float* oy, float* oz, float* ow)
{
    // Local copies of the elements spare the loop from reloading the matrix, which the float
    // outputs might otherwise alias as far as the compiler knows.
    const float m00 = m.m[0][0], m01 = m.m[0][1], m02 = m.m[0][2], m03 = m.m[0][3];
    const float m10 = m.m[1][0], m11 = m.m[1][1], m12 = m.m[1][2], m13 = m.m[1][3];
    const float m20 = m.m[2][0], m21 = m.m[2][1], m22 = m.m[2][2], m23 = m.m[2][3];
    const float m30 = m.m[3][0], m31 = m.m[3][1], m32 = m.m[3][2], m33 = m.m[3][3];
    for (size_t i = 0; i < n; ++i) {
        const float x = std::bit_cast<float>(px[i]);
        const float y = std::bit_cast<float>(py[i]);
        const float z = std::bit_cast<float>(pz[i]);
        // Row vector times matrix, with an implied w of 1, so row 3 is the translation: an
        // identity matrix with 5 in m30 takes (1, 2, 3) to (6, 2, 3, 1).
        ox[i] = x * m00 + y * m10 + z * m20 + m30;
        oy[i] = x * m01 + y * m11 + z * m21 + m31;
        oz[i] = x * m02 + y * m12 + z * m22 + m32;
        ow[i] = x * m03 + y * m13 + z * m23 + m33;
    }
}

// d = max(0, N_c . L) summed into the light's diffuse, written as the
// per-channel diffuse and ambient light sums.
__attribute__((target_clones("avx2", "default"))) void
LightDirectional(const uint32_t* nx, const uint32_t* ny, const uint32_t* nz, size_t n,
                 const Mat4& nm, const DirectionalLight& light, float* sumR, float* sumG,
                 float* sumB)
{
    // Fold the normal matrix into the light direction: (n . N) . L = n . (N L).
    const float lx =
        nm.m[0][0] * light.dir[0] + nm.m[0][1] * light.dir[1] + nm.m[0][2] * light.dir[2];
    const float ly =
        nm.m[1][0] * light.dir[0] + nm.m[1][1] * light.dir[1] + nm.m[1][2] * light.dir[2];
    const float lz =
        nm.m[2][0] * light.dir[0] + nm.m[2][1] * light.dir[1] + nm.m[2][2] * light.dir[2];
    const float dr = light.diffuse[0], dg = light.diffuse[1], db = light.diffuse[2];
    for (size_t i = 0; i < n; ++i) {
        const float d = std::bit_cast<float>(nx[i]) * lx + std::bit_cast<float>(ny[i]) * ly +
                        std::bit_cast<float>(nz[i]) * lz;
        // The direction is used without negation, so a vertex is lit where its normal points along
        // it. The normal is not renormalised: one of twice the length gives twice the light.
        const float f = d > 0.0f ? d : 0.0f;
        // Adds to what is already there so that several lights accumulate; the caller must zero
        // the sums before the first light. They may exceed 1, as clamping waits until the colour
        // is combined.
        sumR[i] += dr * f;
        sumG[i] += dg * f;
        sumB[i] += db * f;
    }
}

__attribute__((target_clones("avx2", "default"))) void
UnpackColour(const uint32_t* c, size_t n, float* r, float* g, float* b, float* a)
{
    // Multiplying by the rounded reciprocal still takes 255 to exactly 1.0, so full channels stay
    // full.
    constexpr float k = 1.0f / 255.0f;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = c[i];
        // The word is laid out as ARGB from the top byte down: 0xFF804000 gives a = 1, r =
        // 128/255, g = 64/255 and b = 0.
        r[i] = float((v >> 16) & 0xFF) * k;
        g[i] = float((v >> 8) & 0xFF) * k;
        b[i] = float(v & 0xFF) * k;
        a[i] = float(v >> 24) * k;
    }
}

// rgb = sat(C * (ambient + diffuse light)) in place, for the common case
// where the vertex colour is both the ambient and the diffuse reflectance
// and there is no emissive term.
__attribute__((target_clones("avx2", "default"))) void
CombineLit(size_t n, const float* __restrict lr, const float* __restrict lg,
           const float* __restrict lb, const float amb[3], float* __restrict r, float* __restrict g,
           float* __restrict b)
{
    const float a0 = amb[0], a1 = amb[1], a2 = amb[2];
    for (size_t i = 0; i < n; ++i) {
        // The clamp comes after the product, so light sums above 1 can still brighten a dark
        // colour: C = 0.5 with ambient 0.2 and light 1.0 gives 0.6, while C = 1 gives 1.2, cut to
        // 1. Alpha is not touched.
        r[i] = Sat(r[i] * (a0 + lr[i]));
        g[i] = Sat(g[i] * (a1 + lg[i]));
        b[i] = Sat(b[i] * (a2 + lb[i]));
    }
}

// Writes a factor of 1 for no fog down to 0 for full fog. The matrix must lead to view space,
// since distance is measured from its origin; its w column is not needed.
__attribute__((target_clones("avx2", "default"))) void
LinearFog(const uint32_t* px, const uint32_t* py, const uint32_t* pz, size_t n, const Mat4& m,
          bool range, float start, float end, float* fog)
{
    const float m00 = m.m[0][0], m01 = m.m[0][1], m02 = m.m[0][2];
    const float m10 = m.m[1][0], m11 = m.m[1][1], m12 = m.m[1][2];
    const float m20 = m.m[2][0], m21 = m.m[2][1], m22 = m.m[2][2];
    const float m30 = m.m[3][0], m31 = m.m[3][1], m32 = m.m[3][2];
    // Handled apart because the ramp's scale would divide by zero. A vertex exactly at the end
    // counts as fogged.
    if (end == start) {
        // A zero-width ramp: fogged past the end, clear before it.
        for (size_t i = 0; i < n; ++i) {
            const float x = std::bit_cast<float>(px[i]);
            const float y = std::bit_cast<float>(py[i]);
            const float z = std::bit_cast<float>(pz[i]);
            const float cx = x * m00 + y * m10 + z * m20 + m30;
            const float cy = x * m01 + y * m11 + z * m21 + m31;
            const float cz = x * m02 + y * m12 + z * m22 + m32;
            const float d = range ? std::sqrt(cx * cx + cy * cy + cz * cz) : std::fabs(cz);
            fog[i] = d < end ? 1.0f : 0.0f;
        }
        return;
    }
    // With start = 100 and end = 300 the scale is 1/200, so a distance of 150 gives (300 - 150) /
    // 200 = 0.75.
    const float scale = 1.0f / (end - start);
    if (range) {
        for (size_t i = 0; i < n; ++i) {
            const float x = std::bit_cast<float>(px[i]);
            const float y = std::bit_cast<float>(py[i]);
            const float z = std::bit_cast<float>(pz[i]);
            const float cx = x * m00 + y * m10 + z * m20 + m30;
            const float cy = x * m01 + y * m11 + z * m21 + m31;
            const float cz = x * m02 + y * m12 + z * m22 + m32;
            const float d = std::sqrt(cx * cx + cy * cy + cz * cz);
            fog[i] = Sat((end - d) * scale);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const float x = std::bit_cast<float>(px[i]);
            const float y = std::bit_cast<float>(py[i]);
            const float z = std::bit_cast<float>(pz[i]);
            const float cz = x * m02 + y * m12 + z * m22 + m32;
            // Depth fog needs just the view z, and its absolute value makes the result the same
            // whichever way the view looks along z.
            fog[i] = Sat((end - std::fabs(cz)) * scale);
        }
    }
}

} // namespace

void RunFixedFunction(const GeometryJob& job, PostVertices& out)
{
    const size_t n = job.count;
    const VertexLayout& L = job.layout;
    const FixedFunction& ff = job.ff;
    // Must come before the data() pointers below are taken, as resizing can move the arrays.
    out.Resize(n);
    float* r = out.attr[kAttrR].data();
    float* g = out.attr[kAttrG].data();
    float* b = out.attr[kAttrB].data();
    float* a = out.attr[kAttrA].data();
    float* fog = out.attr[kAttrFog].data();

    // A negative layout field means the vertex lacks that element. Without a position, every
    // vertex lands on the clip-space origin with w = 1.
    if (L.position < 0) {
        std::fill(out.x.begin(), out.x.end(), 0.0f);
        std::fill(out.y.begin(), out.y.end(), 0.0f);
        std::fill(out.z.begin(), out.z.end(), 0.0f);
        std::fill(out.w.begin(), out.w.end(), 1.0f);
    } else if (L.rhw) {
        // Pre-transformed: map screen positions back to clip space so that
        // the common path reproduces them.
        const uint32_t* px = Column(job, L.position);
        const uint32_t* py = Column(job, L.position + 1);
        const uint32_t* pz = Column(job, L.position + 2);
        const uint32_t* pw = Column(job, L.position + 3);
        const D3DVIEWPORT9& vp = job.viewport;
        const float hw = float(vp.Width) * 0.5f, hh = float(vp.Height) * 0.5f;
        const float zr = vp.MaxZ - vp.MinZ;
        for (size_t i = 0; i < n; ++i) {
            const float rhw = std::bit_cast<float>(pw[i]);
            // A zero rhw has no reciprocal, so w falls back to 1 rather than infinity.
            const float w = rhw != 0.0f ? 1.0f / rhw : 1.0f;
            const float sx = std::bit_cast<float>(px[i]), sy = std::bit_cast<float>(py[i]);
            const float sz = std::bit_cast<float>(pz[i]);
            // Inverts the viewport mapping, then multiplies by w to cancel the later division.
            // With X = 0, Width = 800, sx = 600 and rhw = 0.5, this gives (600 / 400 - 1) * 2 = 1,
            // which maps back to 400 + 1 * 0.5 * 400 = 600.
            out.x[i] = ((sx - float(vp.X)) / hw - 1.0f) * w;
            out.y[i] = (1.0f - (sy - float(vp.Y)) / hh) * w;
            // When MinZ equals MaxZ, any z maps back to MinZ, so 0 serves and the division is
            // avoided.
            out.z[i] = (zr != 0.0f ? (sz - vp.MinZ) / zr : 0.0f) * w;
            out.w[i] = w;
        }
    } else {
        Transform(Column(job, L.position), Column(job, L.position + 1), Column(job, L.position + 2),
                  n, ff.worldViewProjection, out.x.data(), out.y.data(), out.z.data(),
                  out.w.data());
    }

    // Vertex diffuse colour, or opaque white.
    if (L.diffuse >= 0) {
        UnpackColour(Column(job, L.diffuse), n, r, g, b, a);
    } else {
        std::fill(r, r + n, 1.0f);
        std::fill(g, g + n, 1.0f);
        std::fill(b, b + n, 1.0f);
        std::fill(a, a + n, 1.0f);
    }

    // Lighting rewrites r, g and b in place, so it has to follow the colour unpacking.
    // Pre-transformed vertices keep their colour unlit.
    if (ff.lighting && !L.rhw) {
        // Kept per thread so that later draws reuse the capacity and threads do not share sums.
        // The contents are stale from the previous draw until assign zeroes them.
        thread_local std::vector<float> light[3];
        for (auto& v : light)
            v.assign(n, 0.0f);
        // Ambient light is the same for every vertex, so it is summed once per draw. A light's
        // ambient part counts even when the vertices have no normals; only its diffuse part is
        // then skipped.
        float ambient[3] = {ff.ambient[0], ff.ambient[1], ff.ambient[2]};
        for (const DirectionalLight& l : ff.lights) {
            for (int c = 0; c < 3; ++c)
                ambient[c] += l.ambient[c];
            if (L.normal >= 0)
                LightDirectional(Column(job, L.normal), Column(job, L.normal + 1),
                                 Column(job, L.normal + 2), n, ff.normalMatrix, l, light[0].data(),
                                 light[1].data(), light[2].data());
        }
        const bool vertexColour = L.diffuse >= 0;
        // True only if a vertex colour exists and feeds both diffuse and ambient, with a zero
        // material emissive. Alpha then needs no work, as the unpacked value is already the
        // diffuse alpha within 0 to 1.
        const bool simple = ff.diffuseFromVertex == vertexColour &&
                            ff.ambientFromVertex == vertexColour && vertexColour &&
                            !ff.emissiveFromVertex && ff.matEmissive[0] == 0.0f &&
                            ff.matEmissive[1] == 0.0f && ff.matEmissive[2] == 0.0f;
        if (simple) {
            CombineLit(n, light[0].data(), light[1].data(), light[2].data(), ambient, r, g, b);
        } else {
            for (size_t i = 0; i < n; ++i) {
                // Copied first because the results overwrite the same arrays.
                const float vc[4] = {r[i], g[i], b[i], a[i]};
                const bool hasVertex = vertexColour;
                float cd[4], ca[3], ce[3];
                for (int c = 0; c < 4; ++c)
                    cd[c] = ff.diffuseFromVertex && hasVertex ? vc[c] : ff.matDiffuse[c];
                for (int c = 0; c < 3; ++c) {
                    // A source set to the vertex colour falls back to the material when the layout
                    // has none, so the white filled in above is not used here.
                    ca[c] = ff.ambientFromVertex && hasVertex ? vc[c] : ff.matAmbient[c];
                    ce[c] = ff.emissiveFromVertex && hasVertex ? vc[c] : ff.matEmissive[c];
                }
                r[i] = Sat(ca[0] * ambient[0] + cd[0] * light[0][i] + ce[0]);
                g[i] = Sat(ca[1] * ambient[1] + cd[1] * light[1][i] + ce[1]);
                b[i] = Sat(ca[2] * ambient[2] + cd[2] * light[2][i] + ce[2]);
                // Alpha comes from the diffuse source alone; light does not scale it.
                a[i] = Sat(cd[3]);
            }
        }
    }

    // Fog starts again from the source positions with the world-view matrix, because the clip
    // positions in `out` already include the projection.
    if (ff.fog && L.position >= 0 && !L.rhw) {
        LinearFog(Column(job, L.position), Column(job, L.position + 1), Column(job, L.position + 2),
                  n, ff.worldView, ff.rangeFog, ff.fogStart, ff.fogEnd, fog);
    } else {
        std::fill(fog, fog + n, 1.0f);
    }

    float* u = out.attr[kAttrU].data();
    float* v = out.attr[kAttrV].data();
    if (L.texcoord >= 0) {
        const uint32_t* cu = Column(job, L.texcoord);
        const uint32_t* cv = Column(job, L.texcoord + 1);
        for (size_t i = 0; i < n; ++i) {
            u[i] = std::bit_cast<float>(cu[i]);
            v[i] = std::bit_cast<float>(cv[i]);
        }
    } else {
        std::fill(u, u + n, 0.0f);
        std::fill(v, v + n, 0.0f);
    }
}

} // namespace device9
