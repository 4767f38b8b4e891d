#pragma once

#include "math/Vec3.h"

// 16 32-bit floats, row-major, row-vector convention (a point p transforms as
// p x M), left-handed, clip depth 0 to 1. The same memory order is OpenGL's
// column-major order for column vectors, so OpenGL loads these arrays unchanged.
struct Matrix4 {
    float m[4][4] = {};

    float* data() { return &m[0][0]; }
    const float* data() const { return &m[0][0]; }

    static Matrix4 Identity();
    static Matrix4 Translation(float x, float y, float z);
    static Matrix4 RotationX(float angle);
    static Matrix4 RotationY(float angle);
    static Matrix4 RotationZ(float angle);
    // Roll about z first, then pitch about x, then yaw about y.
    static Matrix4 RotationYawPitchRoll(float yaw, float pitch, float roll);
    // Left-handed perspective: rows (xs,0,0,0), (0,ys,0,0), (0,0,f/(f-n),1),
    // (0,0,-n*f/(f-n),0) with ys = cot(fovY/2) and xs = ys / aspect.
    static Matrix4 PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
};

bool operator==(const Matrix4& a, const Matrix4& b);

// a x b in the row-vector convention: a is applied first.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
Matrix4 Transpose(const Matrix4& m);
// The inverse, or the identity when m is singular (*invertible set to false).
Matrix4 Inverse(const Matrix4& m, bool* invertible = nullptr);
// (p, 1) x m, then x, y and z divided by the resulting w.
Vec3 TransformCoord(Vec3 p, const Matrix4& m);
