// Writes the rows of the direction table used to send a direction as one byte:
// the 162 vertices of an icosahedron whose faces are subdivided twice (every edge
// cut in four), pushed out to unit length, printed with six decimals.
// Run once when the table's order must change; its output is pasted into
// code/core/kmath.cpp. Calls only the C++ standard library.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using point_t = std::array<double, 3>;

point_t unitLength(const point_t& p) {
  const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return {p[0] / length, p[1] / length, p[2] / length};
}

double distance(const point_t& a, const point_t& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Four entries keep the indices that other programs already give them; the
// rest only has to keep one fixed order.
struct fixedEntry_t {
  int index;
  point_t direction;
};
constexpr fixedEntry_t fixedEntries[] = {
    {0, {-0.525731, 0.0, 0.850651}},
    {1, {-0.442863, 0.238856, 0.864188}},
    {5, {0.0, 0.0, 1.0}},
    {161, {-0.688191, -0.587785, -0.425325}},
};

}  // namespace

int main() {
  // The icosahedron with an edge through (+-1, 0, phi): the orientation in which the
  // fixed entries are vertices of the subdivision.
  const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<point_t> corners;
  for (double s1 : {-1.0, 1.0}) {
    for (double s2 : {-1.0, 1.0}) {
      corners.push_back({s1, 0.0, s2 * phi});
      corners.push_back({0.0, s2 * phi, s1});
      corners.push_back({s2 * phi, s1, 0.0});
    }
  }
  const double edge = 2.0;  // corners at distance 2 are neighbours
  std::vector<point_t> points;
  auto add = [&points](const point_t& p) {
    const point_t unit = unitLength(p);
    for (const point_t& q : points) {
      if (distance(q, unit) < 1e-9) return;
    }
    points.push_back(unit);
  };
  const size_t n = corners.size();
  for (size_t a = 0; a < n; a++) {
    for (size_t b = a + 1; b < n; b++) {
      for (size_t c = b + 1; c < n; c++) {
        if (std::fabs(distance(corners[a], corners[b]) - edge) > 1e-9 ||
            std::fabs(distance(corners[b], corners[c]) - edge) > 1e-9 ||
            std::fabs(distance(corners[a], corners[c]) - edge) > 1e-9) {
          continue;
        }
        // Two halvings of every edge give the points i/4 a + j/4 b + k/4 c.
        for (int i = 0; i <= 4; i++) {
          for (int j = 0; i + j <= 4; j++) {
            const int k = 4 - i - j;
            point_t p;
            for (int axis = 0; axis < 3; axis++) {
              p[axis] = (i * corners[a][axis] + j * corners[b][axis] + k * corners[c][axis]) / 4.0;
            }
            add(p);
          }
        }
      }
    }
  }
  if (points.size() != 162) {
    std::fprintf(stderr, "expected 162 points, made %zu\n", points.size());
    return 1;
  }

  // From the north pole down in rings, each ring by longitude.
  std::sort(points.begin(), points.end(), [](const point_t& a, const point_t& b) {
    if (std::fabs(a[2] - b[2]) > 1e-6) return a[2] > b[2];
    return std::atan2(a[1], a[0]) < std::atan2(b[1], b[0]);
  });
  for (const fixedEntry_t& fixed : fixedEntries) {
    auto found = std::find_if(points.begin(), points.end(), [&fixed](const point_t& p) {
      return distance(p, unitLength(fixed.direction)) < 1e-5;
    });
    if (found == points.end()) {
      std::fprintf(stderr, "fixed entry %d is not a vertex\n", fixed.index);
      return 1;
    }
    std::swap(*found, points[fixed.index]);
  }

  for (size_t i = 0; i < points.size(); i++) {
    std::printf("    {");
    for (int axis = 0; axis < 3; axis++) {
      double v = points[i][axis];
      if (std::fabs(v) < 5e-7) v = 0.0;  // no "-0.000000"
      std::printf("%s%.6ff", axis ? ", " : "", v);
    }
    std::printf("},  // %zu\n", i);
  }
  return 0;
}
