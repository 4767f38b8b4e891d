/*
 * Fills 4 x 4 matrices laid out for row vectors and returns the output pointer, or null if given
 * null.
 */
#include "device9/D3DX9.h"

#include <cmath>
#include <cstring>

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out)
{
    if (!out)
        return out;
    std::memset(out, 0, sizeof(*out));
    for (int i = 0; i < 4; ++i)
        out->m[i][i] = 1.0f;
    return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zNear,
                                       float zFar)
{
    if (!out)
        return out;
    const double ys = 1.0 / std::tan(double(fovY) / 2.0);
    const double xs = ys / aspect;
    // Maps zNear to 0 and zFar to 1 after the division by w = z: for 1 and 101 depth is 1.01, and
    // (101 x 1.01 - 1.01) / 101 = 1.
    const double depth = double(zFar) / (double(zFar) - zNear);
    std::memset(out, 0, sizeof(*out));
    out->m[0][0] = float(xs);
    out->m[1][1] = float(ys);
    out->m[2][2] = float(depth);
    out->m[2][3] = 1.0f;
    out->m[3][2] = float(-double(zNear) * depth);
    return out;
}
