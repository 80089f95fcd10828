// Model surfaces on the CPU: an MD3 of 1000 triangles lerped between two frames into
// the batch (microseconds per model per frame), and IQM skinning per vertex, each
// against a plain loop that copies the same vertexes into the batch: the ratio is what
// the frame blend or the skinning costs over touching the vertexes at all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "mkmodel/mkmodel.h"
#include "renderer_bench_host.h"
#include "renderer_internal.h"

namespace {

using renderer_bench::startRenderer;

// Starts the renderer first, so callers need no setup of their own. Any kind other than
// MODKIND_MD3 goes to the IQM loader. Returns null when the loader refuses the bytes. Both callers
// pass a temporary vector, so the bytes are gone soon after the return.
renderModel_t* loadedModel(const std::vector<uint8_t>& bytes, int32_t kind) {
  startRenderer();
  renderModel_t* model = R_AllocModel();
  int32_t loaded = 0;
  if (kind == MODKIND_MD3) {
    // An MD3 is reached through lods[0], whereas benchIQM finds its model through data.
    model->lods[0] = R_LoadMD3(model, bytes.data(), static_cast<int32_t>(bytes.size()), "bench.md3");
    loaded = model->lods[0] != nullptr;
  } else {
    loaded = R_LoadIQM(model, bytes.data(), static_cast<int32_t>(bytes.size()), "bench.iqm");
  }
  return loaded ? model : nullptr;
}

// Resets the counts only; old array contents stay and are overwritten. Needed before each pass:
// copyMD3Vertexes appends its indexes, so without a reset the 3000 indexes of one pass would pile
// up on those of the last.
void emptyBatch() {
  tess.vertexCount = 0;
  tess.indexCount = 0;
}

// 21 x 26 vertexes, 20 x 25 quads: 1000 triangles.
const md3Surface_t* benchMD3() {
  // Built on the first call and kept, and a failed load is kept as null as well. The model has two
  // frames because the lerp needs a pair to blend.
  static renderModel_t* model = loadedModel(Mkmodel_MD3(Mkmodel_GridMD3(20, 25, 2)), MODKIND_MD3);
  return model != nullptr ? R_MD3FirstSurface(model->lods[0]) : nullptr;
}

// The MD3's own frame 0 copied as it is: positions scaled, no normals decoded.
void copyMD3Vertexes(const md3Surface_t* surface) {
  const auto* vertexes = R_MD3SurfaceArray<const md3Vertex_t>(surface, surface->vertexesOffset);
  const auto* triangles = R_MD3SurfaceArray<const int32_t>(surface, surface->trianglesOffset);
  for (int32_t i = 0; i < 3 * surface->triangleCount; i++) {
    // The indexes are taken over without adding a base vertex, and positions are written from slot
    // 0, so the batch must be empty on entry.
    tess.indexes[tess.indexCount++] = triangles[i];
  }
  for (int32_t v = 0; v < surface->vertexCount; v++) {
    for (int32_t k = 0; k < 3; k++) {
      // MD3 stores coordinates as integers in 1/64 units: a stored 96 becomes 1.5.
      tess.positions[v][k] = vertexes[v].xyz[k] * (1.0f / 64);
    }
  }
  tess.vertexCount = surface->vertexCount;
}

// Times the lerp and the copy in turn within each iteration, so both meet the same machine load.
// The triangle count is checked first because the counters are given per model of 1000 triangles.
void BM_MD3LerpAgainstCopy(benchmark::State& state) {
  const md3Surface_t* surface = benchMD3();
  if (surface == nullptr || surface->triangleCount != 1000) {
    state.SkipWithError("the bench model did not load");
    return;
  }
  double lerp = 0, copy = 0;
  for (auto _ : state) {
    emptyBatch();
    auto t0 = std::chrono::steady_clock::now();
    // Two different frames and a fraction between 0 and 1, so neither frame can simply be taken as
    // it is.
    RB_TessMD3Frames(surface, 1, 0, 0.25f);
    // Keeps the compiler from dropping writes whose results are not otherwise read.
    benchmark::DoNotOptimize(tess.positions[0][0]);
    lerp += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    emptyBatch();
    t0 = std::chrono::steady_clock::now();
    copyMD3Vertexes(surface);
    benchmark::DoNotOptimize(tess.positions[0][0]);
    copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Leaves nothing behind in the shared batch for the next benchmark.
  emptyBatch();
  const double n = static_cast<double>(state.iterations());
  state.counters["lerp_us_per_model"] = lerp / n * 1e6;
  state.counters["copy_us_per_model"] = copy / n * 1e6;
  state.counters["lerp_over_copy"] = copy > 0 ? lerp / copy : 0;
}
// The time printed by the library covers both halves of an iteration; the separate costs are in
// the counters.
BENCHMARK(BM_MD3LerpAgainstCopy)->Unit(benchmark::kMicrosecond);

// A grid of 21 x 26 vertexes on four joints in a chain, every vertex on two of them
// with its own weights, so that no two vertexes share an influence.
const iqmSurface_t* benchIQM() {
  static renderModel_t* model = [] {
    mkmodelIqm_t iqm;
    const mkmodelMd3_t grid = Mkmodel_GridMD3(20, 25, 1);
    iqm.positions = grid.surfaces[0].positions[0];
    iqm.normals = grid.surfaces[0].normals[0];
    iqm.texCoords = grid.surfaces[0].texCoords;
    iqm.triangles = grid.surfaces[0].triangles;
    for (size_t v = 0; v < iqm.positions.size(); v++) {
      // v % 3 is at most 2, so joint + 1 stays within the four joints.
      const uint8_t joint = static_cast<uint8_t>(v % 3);
      // The two weights add up to 1. Vertex 100 gets joints 1 and 2 with about 0.524 and 0.476;
      // the last vertex, 545, has a first weight of about 0.633.
      const float w = 0.5f + static_cast<float>(v) / 4096.0f;
      iqm.blendIndexes.push_back({joint, static_cast<uint8_t>(joint + 1), 0, 0});
      iqm.blendWeights.push_back({w, 1 - w, 0, 0});
    }
    iqm.meshes.push_back({"grid", "models/grid/skin", 0, static_cast<int32_t>(iqm.positions.size()), 0,
                          static_cast<int32_t>(iqm.triangles.size())});
    for (int32_t j = 0; j < 4; j++) {
      // The parent is j - 1, so joint 0 gets -1 and is the root; each later joint sits 4 units
      // along z from its parent.
      iqm.joints.push_back({"j" + std::to_string(j), j - 1, {0, 0, j == 0 ? 0.0f : 4.0f}, {0, 0, 0, 1}, {1, 1, 1}});
    }
    for (int32_t f = 0; f < 2; f++) {
      std::vector<mkmodelIqmPose_t> poses;
      for (int32_t j = 0; j < 4; j++) {
        // The turn about z grows along the chain and between frames: 0, 0.1, 0.2, 0.3 in frame 0
        // and 0.1 to 0.4 in frame 1. Each joint therefore differs between the two frames being
        // blended.
        const float s = 0.1f * static_cast<float>(f + j);
        poses.push_back({0, 0, j == 0 ? 0.0f : 4.0f, 0, 0, s, 1, 1, 1, 1});
      }
      iqm.frames.push_back(poses);
    }
    return loadedModel(Mkmodel_IQM(iqm), MODKIND_IQM);
  }();
  // The cast holds because the model was loaded as an IQM.
  return model != nullptr ? &static_cast<const iqmModel_t*>(model->data)->meshSurfaces[0] : nullptr;
}

// Copies stored positions and normals but, unlike the MD3 copy, no indexes. Reading from the start
// of the model's arrays fits this surface because the single mesh begins at vertex 0.
void copyIQMVertexes(const iqmSurface_t* surface) {
  const iqmModel_t* iqm = surface->model;
  for (int32_t v = 0; v < surface->vertexCount; v++) {
    std::memcpy(tess.positions[v], iqm->vertexPositions + 3 * v, 3 * sizeof(float));
    std::memcpy(tess.normals[v], iqm->vertexNormals + 3 * v, 3 * sizeof(float));
  }
  tess.vertexCount = surface->vertexCount;
}

void BM_IQMSkinningAgainstCopy(benchmark::State& state) {
  const iqmSurface_t* surface = benchIQM();
  if (surface == nullptr) {
    state.SkipWithError("the bench model did not load");
    return;
  }
  double skin = 0, copy = 0;
  for (auto _ : state) {
    emptyBatch();
    auto t0 = std::chrono::steady_clock::now();
    // Halfway between the two frames, so the joint poses have to be blended before the vertexes
    // are skinned.
    RB_TessIQMFrames(surface, 1, 0, 0.5f);
    benchmark::DoNotOptimize(tess.positions[0][0]);
    skin += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    emptyBatch();
    t0 = std::chrono::steady_clock::now();
    copyIQMVertexes(surface);
    benchmark::DoNotOptimize(tess.positions[0][0]);
    copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  emptyBatch();
  // Costs are per vertex here, not per model: 1000 iterations over 546 vertexes taking 0.0546 s in
  // total would give 100 ns.
  const double vertexes = static_cast<double>(state.iterations()) * surface->vertexCount;
  state.counters["skin_ns_per_vertex"] = skin / vertexes * 1e9;
  state.counters["copy_ns_per_vertex"] = copy / vertexes * 1e9;
  state.counters["skin_over_copy"] = copy > 0 ? skin / copy : 0;
}
BENCHMARK(BM_IQMSkinningAgainstCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
