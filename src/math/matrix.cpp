/*
 * Builds the 4 x 4 matrices that turn viewing directions: the identity, an axis-angle rotation and
 * the product of two matrices.
 */
#include "math/vector.h"

namespace orvel {

void LoadIdentity(TMatrix4f& matrix) {
    matrix = TMatrix4f{};
    for (int i = 0; i < 4; ++i) {
        matrix[i][i] = 1;
    }
}

void Rotate(TMatrix4f& matrix, float angle, const TVector3f& vector) {
    // Sine and cosine are evaluated in double and rounded once to float.
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float k = 1 - c;
    const float x = vector.x, y = vector.y, z = vector.z;
    // Zeroing first leaves row 3 and column 3 empty apart from [3][3], so the rotation carries no
    // translation.
    matrix = TMatrix4f{};
    matrix[0][0] = k * (x * x) + c;
    matrix[0][1] = k * (x * y) + z * s;
    matrix[0][2] = k * (x * z) - y * s;
    matrix[1][0] = k * (x * y) - z * s;
    matrix[1][1] = k * (y * y) + c;
    matrix[1][2] = k * (y * z) + x * s;
    matrix[2][0] = k * (x * z) + y * s;
    matrix[2][1] = k * (y * z) - x * s;
    matrix[2][2] = k * (z * z) + c;
    matrix[3][3] = 1;
}

// Since vectors are transformed as columns, (a * b) applied to v is a applied to (b applied to v):
// the right operand turns first.
TMatrix4f operator*(const TMatrix4f& a, const TMatrix4f& b) {
    TMatrix4f c;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    return c;
}

}  // namespace orvel
