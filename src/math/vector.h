// Fixed-size 32-bit vectors and 4 x 4 matrices that carry viewing directions between frames.
// Plain aggregates passed by value; nothing here allocates or fails.
#pragma once

#include <cmath>

namespace orvel {

struct TVector3f {
    float x = 0, y = 0, z = 0;
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

struct TVector4f {
    float v[4] = {0, 0, 0, 0};
    constexpr float& operator[](int i) { return v[i]; }
    constexpr float operator[](int i) const { return v[i]; }
};

// Row-major: m[i][j] is row i, column j. Vectors are transformed as columns.
struct TMatrix4f {
    TVector4f m[4];
    constexpr TVector4f& operator[](int i) { return m[i]; }
    constexpr const TVector4f& operator[](int i) const { return m[i]; }
};

// Straight ahead in the sky's frame: +Y is up, +X to the right.
inline constexpr TVector3f ForwardVector{0, 0, -1};

inline constexpr double Pi = 3.14159265358979323846;

void LoadIdentity(TMatrix4f& matrix);

// Overwrites `matrix` with the transposed rotation: applied through the vector transform it turns
// a vector by `angle` clockwise as seen from the axis tip. The axis is used as given (unit length).
void Rotate(TMatrix4f& matrix, float angle, const TVector3f& vector);

// C[i][j] = sum over k of A[i][k] * B[k][j], summed left to right.
TMatrix4f operator*(const TMatrix4f& a, const TMatrix4f& b);

// The matrix applied to the column (v, 1); row 3 is never read.
constexpr TVector3f operator*(const TVector3f& v, const TMatrix4f& m) {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + m[0][3],
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + m[1][3],
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z + m[2][3]};
}

// Summed left to right in component order: results are compared bit for bit.
constexpr float DotProduct(const TVector3f& a, const TVector3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline void Normalize(TVector3f& v) {
    const float f = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v.x *= f;
    v.y *= f;
    v.z *= f;
}

// Clamped to [-1, 1] first (a NaN passes), evaluated in double, rounded to float: the clamp
// absorbs dot products of unit vectors that land just outside the range. The comparisons are the
// quiet ones, so a NaN passing through raises no invalid-operation flag on its way to the result.
inline float arcsin(float x) {
    if (std::isgreater(x, 1.0f)) {
        x = 1.0f;
    }
    if (std::isless(x, -1.0f)) {
        x = -1.0f;
    }
    return static_cast<float>(std::asin(static_cast<double>(x)));
}

inline float arccos(float x) {
    if (std::isgreater(x, 1.0f)) {
        x = 1.0f;
    }
    if (std::isless(x, -1.0f)) {
        x = -1.0f;
    }
    return static_cast<float>(std::acos(static_cast<double>(x)));
}

// Degrees to radians as the definition reads them: the product in double, rounded to float.
inline float DegToRad(double degrees) {
    return static_cast<float>(degrees * Pi / 180.0);
}

}  // namespace orvel
