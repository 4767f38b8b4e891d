#pragma once

#include <cmath>

// Three 32-bit floats. World axes: x along the heightmap columns, z along its
// rows, y up. Arithmetic is carried out in double and each stored component is
// rounded to float once.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

inline Vec3 operator+(Vec3 a, Vec3 b)
{
    return {float(double(a.x) + b.x), float(double(a.y) + b.y), float(double(a.z) + b.z)};
}

inline Vec3 operator-(Vec3 a, Vec3 b)
{
    return {float(double(a.x) - b.x), float(double(a.y) - b.y), float(double(a.z) - b.z)};
}

inline Vec3 operator*(Vec3 a, double s)
{
    return {float(a.x * s), float(a.y * s), float(a.z * s)};
}

inline bool operator==(Vec3 a, Vec3 b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

inline double Dot(Vec3 a, Vec3 b)
{
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

inline Vec3 Cross(Vec3 a, Vec3 b)
{
    return {float(double(a.y) * b.z - double(a.z) * b.y),
            float(double(a.z) * b.x - double(a.x) * b.z),
            float(double(a.x) * b.y - double(a.y) * b.x)};
}

inline double Length(Vec3 v)
{
    return std::sqrt(Dot(v, v));
}

// Unit vector in the direction of v; the zero vector stays zero.
inline Vec3 Normalize(Vec3 v)
{
    const double length = Length(v);
    if (length == 0.0)
        return {};
    return {float(v.x / length), float(v.y / length), float(v.z / length)};
}
