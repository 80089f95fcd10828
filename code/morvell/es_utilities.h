// 4 × 4 matrix helpers for OpenGL ES 2 programs: 16 floats, the element in row i and
// column j at index 4i + j; every transform multiplies from the left (m = T × m).
// Degenerate input (a zero axis, a non-positive near or far distance, a zero extent)
// leaves the matrix unchanged.
#pragma once

struct esMatrix_t {
  float m[16];
};

void esMatrixMultiply(esMatrix_t* result, const esMatrix_t* a, const esMatrix_t* b);
void esMatrixLoadIdentity(esMatrix_t* m);
void esLookAt(esMatrix_t* m, float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
              float upX, float upY, float upZ);
void esRotate(esMatrix_t* m, float degrees, float x, float y, float z);
void esScale(esMatrix_t* m, float sx, float sy, float sz);
void esTranslate(esMatrix_t* m, float tx, float ty, float tz);
void esFrustum(esMatrix_t* m, float left, float right, float bottom, float top, float nearZ, float farZ);
void esPerspective(esMatrix_t* m, float fovyDegrees, float aspect, float nearZ, float farZ);
void esOrtho(esMatrix_t* m, float left, float right, float bottom, float top, float nearZ, float farZ);
void esMatrixTranspose(esMatrix_t* destination, const esMatrix_t* source);
void esNormalMatrix(esMatrix_t* destination, const esMatrix_t* source);

namespace morvell {
// The same view as esLookAt with unconditional normalisation, then a translation by
// minus the eye.
void gluLookAt(esMatrix_t* m, float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ,
               float upX, float upY, float upZ);
}  // namespace morvell
