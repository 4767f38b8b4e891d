/*
 * Does the matrix arithmetic for row-vector transforms and sets the starting values of a device's
 * state. Matrices cross to and from the Direct3D type bit for bit, while products and normal
 * matrices are worked out in double and narrowed to float only when stored. The DeviceState
 * constructor zeroes each state table first and then writes the defaults over it, so a state not
 * named there reads 0. Nothing here keeps data between calls.
 */
#include "device9/api/State.h"

#include <cmath>

namespace device9 {

Mat4 Mat4::Identity()
{
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

Mat4 Mat4::From(const D3DMATRIX& d)
{
    Mat4 r;
    // Both types hold sixteen floats row by row, so a plain copy is enough and no transpose is
    // needed.
    std::memcpy(r.m, d.m, sizeof r.m);
    return r;
}

D3DMATRIX Mat4::ToD3D() const
{
    D3DMATRIX d;
    std::memcpy(d.m, m, sizeof m);
    return d;
}

Mat4 Multiply(const Mat4& a, const Mat4& b)
{
    // The product is built apart from the inputs, so a caller may assign it back to a or b.
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The product of two floats is exact in double, so only the additions and the last
            // narrowing can round.
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += double(a.m[i][k]) * double(b.m[k][j]);
            r.m[i][j] = float(s);
        }
    return r;
}

Mat4 NormalMatrix(const Mat4& m)
{
    const double a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const double d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const double g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // Cofactors of the 3 x 3 block, with the alternating signs already applied.
    const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const double c10 = -(b * i - c * h), c11 = a * i - c * g, c12 = -(a * h - b * g);
    const double c20 = b * f - c * e, c21 = -(a * f - c * d), c22 = a * e - b * d;
    // Expanding along the first row reuses the cofactors c00 to c02.
    const double det = a * c00 + b * c01 + c * c02;
    // Starting from the identity leaves the fourth row and column at 0, 0, 0, 1, so a translation
    // in m never reaches the normals.
    Mat4 r = Mat4::Identity();
    // A NaN or infinite element ends here too, before the division; a tiny but non-zero
    // determinant is still inverted.
    if (det == 0.0 || !std::isfinite(det))
        return r;
    // (M^-1)^T = cofactor matrix / det.
    const double s = 1.0 / det;
    // For a scale of (2, 1, 1), det is 2, c00 is 1 and c11 is 2, so the diagonal becomes 0.5, 1,
    // 1.
    r.m[0][0] = float(c00 * s);
    r.m[0][1] = float(c01 * s);
    r.m[0][2] = float(c02 * s);
    r.m[1][0] = float(c10 * s);
    r.m[1][1] = float(c11 * s);
    r.m[1][2] = float(c12 * s);
    r.m[2][0] = float(c20 * s);
    r.m[2][1] = float(c21 * s);
    r.m[2][2] = float(c22 * s);
    return r;
}

DeviceState::DeviceState()
{
    std::memset(renderStates, 0, sizeof renderStates);
    DWORD* rs = renderStates;
    rs[D3DRS_ZENABLE] = D3DZB_TRUE; // an automatic depth buffer exists
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_ALPHATESTENABLE] = FALSE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGENABLE] = FALSE;
    rs[D3DRS_FOGCOLOR] = 0;
    rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    // Float-valued states sit in DWORD slots as bit patterns: 1.0f is stored as 0x3F800000, not as
    // the integer 1. Readers must go back through BitsFloat.
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_AMBIENT] = 0;
    rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_NORMALIZENORMALS] = FALSE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_COLORWRITEENABLE1] = 0xF;
    rs[D3DRS_COLORWRITEENABLE2] = 0xF;
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (auto& s : samplerStates) {
        // s is a reference to a whole row, so sizeof covers all of one sampler's states.
        std::memset(s, 0, sizeof s);
        s[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        s[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (DWORD stage = 0; stage < D3DMAX_TEXTURE_STAGES; ++stage) {
        DWORD* t = stageStates[stage];
        // t is only a pointer, so the size has to come from the array itself.
        std::memset(t, 0, sizeof stageStates[stage]);
        // Only stage 0 starts active, multiplying texture and current colour; a disabled colour
        // operation ends the stage cascade.
        t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage starts with the texture coordinate set of its own number.
        t[D3DTSS_TEXCOORDINDEX] = stage;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    // The material and viewport are zeroed by their member initialisers, and the light list starts
    // empty.
    world = view = projection = Mat4::Identity();
}

} // namespace device9
