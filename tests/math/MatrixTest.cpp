/*
 * Checks the 4x4 matrix functions against values worked out by hand or built from simpler
 * matrices. Points are row vectors, so in a product the left matrix acts first, and the expected
 * values depend on this. Comparisons are exact where the result must match to the last bit, and
 * use a tolerance where rounded angles or inverses come in. The tests share no state, only two
 * helpers: one fills a matrix from a list, the other compares element by element.
 */
#include "math/Matrix4.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Value k goes to row k / 4, column k % 4, so the list reads like the written matrix: values[6]
// lands in m[1][2].
Matrix4 FromRows(const float (&values)[16])
{
    Matrix4 m;
    for (int k = 0; k < 16; ++k)
        m.m[k / 4][k % 4] = values[k];
    return m;
}

void ExpectNear(const Matrix4& a, const Matrix4& b, double tolerance)
{
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // element that is off.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << "element " << i << "," << j;
}

TEST(MatrixTest, ProductTakesRowsOfTheFirstAndColumnsOfTheSecond)
{
    const Matrix4 a = FromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Matrix4 b = FromRows({2, 0, 0, 1, 0, 3, 1, 0, 1, 0, 4, 0, 0, 1, 0, 5});
    // Top left: row (1, 2, 3, 4) times column (2, 0, 1, 0) is 2 + 3 = 5. With the factors swapped
    // it would be 2 + 13 = 15.
    const Matrix4 expected =
        FromRows({5, 10, 14, 21, 17, 26, 34, 45, 29, 42, 54, 69, 41, 58, 74, 93});
    EXPECT_EQ(Multiply(a, b), expected);
    EXPECT_EQ(Multiply(a, Matrix4::Identity()), a);
    EXPECT_EQ(Multiply(Matrix4::Identity(), a), a);
}

TEST(MatrixTest, ProductAppliesTheFirstMatrixFirst)
{
    // Row vectors: p x (T x R) translates, then rotates.
    const Matrix4 t = Matrix4::Translation(1.0f, 0.0f, 0.0f);
    const Matrix4 r = Matrix4::RotationY(1.5707964f); // +x turns to -z, left-handed
    const Vec3 p = TransformCoord({0.0f, 0.0f, 0.0f}, Multiply(t, r));
    EXPECT_NEAR(p.x, 0.0, 1e-6);
    EXPECT_NEAR(p.y, 0.0, 1e-6);
    EXPECT_NEAR(p.z, -1.0, 1e-6);
    // Rotating first leaves the origin where it is, so only the translation shows and the result
    // is exact.
    const Vec3 q = TransformCoord({0.0f, 0.0f, 0.0f}, Multiply(r, t));
    EXPECT_EQ(q, (Vec3{1.0f, 0.0f, 0.0f}));
}

TEST(MatrixTest, ProductSumsInDoubleAndRoundsOnce)
{
    // 1 + 2^-24 - 1: a float running sum loses the small term.
    const Matrix4 a = FromRows({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Matrix4 b;
    b.m[0][0] = 1.0f;
    b.m[1][0] = std::ldexp(1.0f, -24);
    b.m[2][0] = -1.0f;
    // In float, 1 + 2^-24 is a tie that rounds back to 1, and adding -1 then gives 0. Double holds
    // the sum exactly.
    EXPECT_EQ(Multiply(a, b).m[0][0], std::ldexp(1.0f, -24));
}

TEST(MatrixTest, Transpose)
{
    const Matrix4 a = FromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const Matrix4 t = Transpose(a);
    EXPECT_EQ(t.m[0][1], 5.0f);
    EXPECT_EQ(t.m[3][0], 4.0f);
    EXPECT_EQ(Transpose(t), a);
}

TEST(MatrixTest, InverseUndoesAViewProjection)
{
    const Matrix4 view = Multiply(Matrix4::Translation(-20.75f, -0.4f, -20.75f),
                                  Matrix4::RotationYawPitchRoll(3.1415927f, 0.2f, -0.1f));
    const Matrix4 projection = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
    // (The product of the two is too ill-conditioned in float, with near 0.001
    // and far 200, for an element-wise check; its use is tested with the frustum.)
    for (const Matrix4& m : {view, projection}) {
        // Starts at the opposite of the expected answer, so the check fails if Inverse leaves the
        // flag alone.
        bool invertible = false;
        const Matrix4 inverse = Inverse(m, &invertible);
        EXPECT_TRUE(invertible);
        ExpectNear(Multiply(m, inverse), Matrix4::Identity(), 1e-5);
    }
    // Exact for a translation.
    EXPECT_EQ(Inverse(Matrix4::Translation(2.0f, -3.0f, 0.5f)),
              Matrix4::Translation(-2.0f, 3.0f, -0.5f));
}

TEST(MatrixTest, SingularInverseIsTheIdentity)
{
    Matrix4 flat = Matrix4::Identity();
    // Without its z scale the matrix maps different depths to one, so its determinant is 0.
    flat.m[2][2] = 0.0f;
    bool invertible = true;
    EXPECT_EQ(Inverse(flat, &invertible), Matrix4::Identity());
    EXPECT_FALSE(invertible);
    EXPECT_EQ(Inverse(Matrix4{}), Matrix4::Identity());
}

TEST(MatrixTest, TransformDividesByW)
{
    Matrix4 m = Matrix4::Translation(1.0f, 2.0f, 3.0f);
    m.m[3][3] = 2.0f;
    // (1, 2, 3) moves to (2, 4, 6) and w is 2, so the division gives back the start.
    EXPECT_EQ(TransformCoord({1.0f, 2.0f, 3.0f}, m), (Vec3{1.0f, 2.0f, 3.0f}));
    m.m[2][3] = 1.0f; // w = z + 2
    // w is 2 + 2 = 4 here, and the translated (2, 4, 5) over 4 gives (0.5, 1, 1.25).
    EXPECT_EQ(TransformCoord({1.0f, 2.0f, 2.0f}, m), (Vec3{0.5f, 1.0f, 1.25f}));
}

TEST(MatrixTest, PerspectiveValues)
{
    const Matrix4 p = Matrix4::PerspectiveFovLH(0.7853982f, 1.3333334f, 0.001f, 200.0f);
    EXPECT_EQ(p.m[0][0], 1.8106600f);
    // This is cot(pi/8); the x scale above is the same value divided by the aspect ratio 4/3.
    EXPECT_EQ(p.m[1][1], 2.4142134f);
    // The near distance is widened from float, so the expected value starts from the same number
    // the function gets.
    EXPECT_EQ(p.m[2][2], float(200.0 / (200.0 - double(0.001f))));
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_EQ(p.m[3][2], float(-double(0.001f) * 200.0 / (200.0 - double(0.001f))));
    EXPECT_EQ(p.m[3][3], 0.0f);
    EXPECT_EQ(p.m[0][1], 0.0f);
    // Depth 0 at the near plane and 1 at the far plane.
    EXPECT_NEAR(TransformCoord({0.0f, 0.0f, 0.001f}, p).z, 0.0, 1e-6);
    EXPECT_NEAR(TransformCoord({0.0f, 0.0f, 200.0f}, p).z, 1.0, 1e-6);
    // The top of the view at distance 1 is tan(pi/8) up.
    EXPECT_NEAR(TransformCoord({0.0f, 0.41421357f, 1.0f}, p).y, 1.0, 1e-6);
}

TEST(MatrixTest, SingleAxisRotationsAreLeftHanded)
{
    // This float is not exactly pi/2, so the cosine is not exactly 0 and the checks need a
    // tolerance.
    const float quarter = 1.5707964f;
    const auto near = [](Vec3 a, Vec3 b) {
        EXPECT_NEAR(a.x, b.x, 1e-6);
        EXPECT_NEAR(a.y, b.y, 1e-6);
        EXPECT_NEAR(a.z, b.z, 1e-6);
    };
    near(TransformCoord({0, 1, 0}, Matrix4::RotationX(quarter)), {0, 0, 1});
    near(TransformCoord({0, 0, 1}, Matrix4::RotationY(quarter)), {1, 0, 0});
    near(TransformCoord({1, 0, 0}, Matrix4::RotationZ(quarter)), {0, 1, 0});
}

TEST(MatrixTest, YawPitchRollIsRollThenPitchThenYaw)
{
    // The first two rows turn about at most one axis and would pass in any order; the others mix
    // three angles, so a wrong order shows.
    const float angles[][3] = {
        {0.0f, 0.0f, 0.0f},
        {3.1415927f, 0.0f, 0.0f},
        {0.7f, -0.4f, 0.25f},
        {-2.5f, 1.2f, -0.9f},
        {1.0f, 0.3f * std::cos(1.0f), 0.3f * std::sin(1.0f)},
    };
    for (const auto& a : angles) {
        const float yaw = a[0], pitch = a[1], roll = a[2];
        SCOPED_TRACE(testing::Message() << yaw << " " << pitch << " " << roll);
        const Matrix4 expected = Multiply(
            Multiply(Matrix4::RotationZ(roll), Matrix4::RotationX(pitch)), Matrix4::RotationY(yaw));
        ExpectNear(Matrix4::RotationYawPitchRoll(yaw, pitch, roll), expected, 1e-6);
    }
}

} // namespace
