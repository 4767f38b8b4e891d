/*
 * Builds, multiplies, inverts and applies 4 x 4 transforms for row vectors, so row i is the image
 * of axis i and row 3 holds the translation. The builders start from a zero or identity matrix and
 * write only the elements that differ. The trigonometry, products and elimination run in double,
 * and a computed element is rounded to float when it is stored.
 */
#include "math/Matrix4.h"

#include <cmath>

Matrix4 Matrix4::Identity()
{
    // The member initialiser zeroes a new Matrix4, so only the diagonal has to be written.
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

Matrix4 Matrix4::Translation(float x, float y, float z)
{
    Matrix4 r = Identity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

Matrix4 Matrix4::RotationX(float angle)
{
    const double c = std::cos(double(angle));
    const double s = std::sin(double(angle));
    Matrix4 r = Identity();
    r.m[1][1] = float(c);
    r.m[1][2] = float(s);
    // A positive angle turns +y towards +z: a quarter turn sends (0, 1, 0) to (0, 0, 1) and (0, 0,
    // 1) to (0, -1, 0).
    r.m[2][1] = float(-s);
    r.m[2][2] = float(c);
    return r;
}

Matrix4 Matrix4::RotationY(float angle)
{
    const double c = std::cos(double(angle));
    const double s = std::sin(double(angle));
    Matrix4 r = Identity();
    r.m[0][0] = float(c);
    // The minus sign sits in row 0 here, unlike the other two axes: a quarter turn sends +z to +x
    // and +x to -z.
    r.m[0][2] = float(-s);
    r.m[2][0] = float(s);
    r.m[2][2] = float(c);
    return r;
}

Matrix4 Matrix4::RotationZ(float angle)
{
    const double c = std::cos(double(angle));
    const double s = std::sin(double(angle));
    Matrix4 r = Identity();
    r.m[0][0] = float(c);
    r.m[0][1] = float(s);
    r.m[1][0] = float(-s);
    r.m[1][1] = float(c);
    return r;
}

Matrix4 Matrix4::RotationYawPitchRoll(float yaw, float pitch, float roll)
{
    // Closed form of RotationZ(roll) x RotationX(pitch) x RotationY(yaw), in double.
    const double cy = std::cos(double(yaw)), sy = std::sin(double(yaw));
    const double cp = std::cos(double(pitch)), sp = std::sin(double(pitch));
    const double cr = std::cos(double(roll)), sr = std::sin(double(roll));
    Matrix4 r;
    // Each element is rounded once, whereas two calls to Multiply would also round the factors and
    // the intermediate product. With pitch and roll 0 the terms reduce to RotationY(yaw).
    r.m[0][0] = float(cr * cy + sr * sp * sy);
    r.m[0][1] = float(sr * cp);
    r.m[0][2] = float(-cr * sy + sr * sp * cy);
    r.m[1][0] = float(-sr * cy + cr * sp * sy);
    r.m[1][1] = float(cr * cp);
    r.m[1][2] = float(sr * sy + cr * sp * cy);
    r.m[2][0] = float(cp * sy);
    r.m[2][1] = float(-sp);
    r.m[2][2] = float(cp * cy);
    r.m[3][3] = 1.0f;
    return r;
}

Matrix4 Matrix4::PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar)
{
    // Needs fovY strictly between 0 and pi, a non-zero aspect and zFar different from zNear. A
    // fovY of pi/2 gives ys = 1.
    const double ys = 1.0 / std::tan(double(fovY) / 2.0);
    const double xs = ys / aspect;
    const double depth = double(zFar) / (double(zFar) - zNear);
    Matrix4 r;
    r.m[0][0] = float(xs);
    r.m[1][1] = float(ys);
    r.m[2][2] = float(depth);
    // Copies view z into w, so that the later division by w shrinks distant points; m[3][3] must
    // stay 0 for this.
    r.m[2][3] = 1.0f;
    // Puts the near plane at depth 0 and the far plane at 1. With zNear 1 and zFar 3, depth is
    // 1.5: z = 1 gives (1.5 - 1.5) / 1 = 0, and z = 3 gives (4.5 - 1.5) / 3 = 1.
    r.m[3][2] = float(-double(zNear) * depth);
    return r;
}

bool operator==(const Matrix4& a, const Matrix4& b)
{
    // The comparison is exact, without a tolerance, and a matrix holding a NaN is not even equal
    // to itself.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (a.m[i][j] != b.m[i][j])
                return false;
    return true;
}

Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += double(a.m[i][k]) * b.m[k][j];
            r.m[i][j] = float(sum);
        }
    }
    return r;
}

Matrix4 Transpose(const Matrix4& m)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m.m[j][i];
    return r;
}

Matrix4 Inverse(const Matrix4& m, bool* invertible)
{
    // Gauss-Jordan elimination with partial pivoting, in double.
    double a[4][8];
    // The left half starts as m and the right half as the identity; the row operations that turn
    // the left into the identity turn the right into the inverse.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m.m[i][j];
            a[i][j + 4] = (i == j) ? 1.0 : 0.0;
        }
    }
    for (int col = 0; col < 4; ++col) {
        // Taking the largest remaining entry keeps rounding errors small and copes with a zero on
        // the diagonal of an invertible matrix.
        int pivot = col;
        for (int row = col + 1; row < 4; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col]))
                pivot = row;
        // Only an exact zero counts as singular; a nearly singular matrix with a tiny pivot is
        // still inverted.
        if (a[pivot][col] == 0.0) {
            if (invertible)
                *invertible = false;
            return Matrix4::Identity();
        }
        if (pivot != col)
            for (int j = 0; j < 8; ++j)
                std::swap(a[col][j], a[pivot][j]);
        const double scale = 1.0 / a[col][col];
        for (int j = 0; j < 8; ++j)
            a[col][j] *= scale;
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed.
        for (int row = 0; row < 4; ++row) {
            if (row == col || a[row][col] == 0.0)
                continue;
            // Copied first, because the loop overwrites a[row][col] when j reaches col.
            const double factor = a[row][col];
            for (int j = 0; j < 8; ++j)
                a[row][j] -= factor * a[col][j];
        }
    }
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = float(a[i][j + 4]);
    if (invertible)
        *invertible = true;
    return r;
}

Vec3 TransformCoord(Vec3 p, const Matrix4& m)
{
    double out[4];
    // The point's own w is taken as 1, so row 3 is added unscaled.
    for (int j = 0; j < 4; ++j)
        out[j] =
            double(p.x) * m.m[0][j] + double(p.y) * m.m[1][j] + double(p.z) * m.m[2][j] + m.m[3][j];
    return {float(out[0] / out[3]), float(out[1] / out[3]), float(out[2] / out[3])};
}
