// The face convention of cube maps in the shape graphics APIs share: which direction each pixel
// of each face shows, and back. Faces in the order +X, -X, +Y, -Y, +Z, -Z; in a face N pixels
// wide, column c and row r (row 0 at the top of the stored picture) sit at a = 2 (c + 0.5) / N - 1
// and b = 2 (r + 0.5) / N - 1. Directions here are the file's; CubeForward turns them into the
// sky's frame for engines whose straight ahead is +Z.
#pragma once

#include <cmath>
#include <cstdint>

#include "math/vector.h"

namespace orvel {

// What a cube-map file calls straight ahead. cfMinusZ: the file's directions are ours; cfPlusZ:
// the file's (x, y, z) is our (x, y, -z).
enum class TCubeForward : std::int32_t { cfMinusZ = 0, cfPlusZ = 1 };

// The suffixes of the six face files, in face order.
inline constexpr const char* CubeApiSuffixes[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};

// The cell (column, row) of each face in the cross picture (4 x 3 cells of the face size).
inline constexpr std::int32_t CubeCrossCells[6][2] = {{2, 1}, {0, 1}, {1, 0},
                                                      {1, 2}, {1, 1}, {3, 1}};

// The file suffixes of the q3_cube_map faces: front, left, right, back, up, down.
inline constexpr const char* Q3CubeSuffixes[6] = {"_ft", "_lf", "_rt", "_bk", "_up", "_dn"};

// The ray of a q3_cube_map face point before it is turned and normalised: (sine, sine, -depth).
// Its first two components are sines of angles spaced evenly from pi/4 at the first pixel to
// -pi/4 at the last (a and b run from 0.5 to -0.5: no half-pixel offset, the first and last
// pixels lie on the cube's edges). The depth is the 32-bit float nearest to sqrt(2) / 2, so that
// at a face's edges and corners the ray points exactly 45 degrees from the face centre.
inline constexpr double Q3Depth = 0.70710677;
inline double Q3Sine(double a) {
    return std::sin(a * (Pi / 2));
}

// The turn of each q3_cube_map face: its pixel rays are turned by it into the sky's frame.
inline TMatrix4f Q3FaceMatrix(std::int32_t num) {
    // Angles are formed from pi in double and rounded to float, as the faces were rendered.
    const auto angle = [](double turns_of_pi) { return static_cast<float>(turns_of_pi * Pi); };
    constexpr TVector3f Down{0, -1, 0}, Right{1, 0, 0}, Back{0, 0, -1};
    TMatrix4f matrix, rotation;
    LoadIdentity(matrix);
    switch (num) {
        case 1:
            Rotate(matrix, angle(0.5), Down);
            break;
        case 2:
            Rotate(matrix, angle(-0.5), Down);
            break;
        case 3:
            Rotate(matrix, angle(1), Down);
            break;
        case 4:
            Rotate(rotation, angle(-0.5), Right);
            matrix = matrix * rotation;
            Rotate(rotation, angle(0.5), Back);
            matrix = matrix * rotation;
            break;
        case 5:
            Rotate(rotation, angle(0.5), Right);
            matrix = matrix * rotation;
            Rotate(rotation, angle(-0.5), Back);
            matrix = matrix * rotation;
            break;
        default:
            break;
    }
    return matrix;
}

// The unnormalised file direction through the point (a, b) of `face`, a and b in [-1, 1] on the
// face (beyond it on the face's plane extended).
constexpr TVector3f CubeFaceDirection(std::int32_t face, double a, double b) {
    switch (face) {
        case 0:
            return {1, static_cast<float>(-b), static_cast<float>(-a)};
        case 1:
            return {-1, static_cast<float>(-b), static_cast<float>(a)};
        case 2:
            return {static_cast<float>(a), 1, static_cast<float>(b)};
        case 3:
            return {static_cast<float>(a), -1, static_cast<float>(-b)};
        case 4:
            return {static_cast<float>(a), static_cast<float>(-b), 1};
        default:
            return {static_cast<float>(-a), static_cast<float>(-b), -1};
    }
}

// The face a file direction lands on, and its (a, b) there, in [-1, 1]. Ties between faces go to
// the X faces, then the Y faces; the zero vector lands on +X.
inline void CubeFaceOf(const TVector3f& v, std::int32_t& face, double& a, double& b) {
    const double x = static_cast<double>(v.x), y = static_cast<double>(v.y),
                 z = static_cast<double>(v.z);
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az) {
        const double m = ax > 0 ? ax : 1;
        face = x >= 0 ? 0 : 1;
        a = x >= 0 ? -z / m : z / m;
        b = -y / m;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3;
        a = x / ay;
        b = y >= 0 ? z / ay : -z / ay;
    } else {
        face = z >= 0 ? 4 : 5;
        a = z >= 0 ? x / az : -x / az;
        b = -y / az;
    }
}

// File direction to ours and back: the same mirror both ways.
constexpr TVector3f CubeForwardTurn(const TVector3f& v, TCubeForward forward) {
    return forward == TCubeForward::cfPlusZ ? TVector3f{v.x, v.y, -v.z} : v;
}

// As CubeForwardTurn, and with `mirror` the file's x is our -x as well: for engines that look a
// cube map up at (-x, y, z) of their world direction. Both mirrors are their own inverses and
// commute, so this too maps either way.
constexpr TVector3f CubeFileTurn(const TVector3f& v, TCubeForward forward, bool mirror) {
    const TVector3f turned = CubeForwardTurn(v, forward);
    return mirror ? TVector3f{-turned.x, turned.y, turned.z} : turned;
}

}  // namespace orvel
