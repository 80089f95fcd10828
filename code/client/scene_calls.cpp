// The scene calls both bytecode modules make, over their records' fixed layouts: an
// entity, polygons and a scene view read from the module's memory (word fields as
// words, byte fields through the byte accessors) and handed to the renderer.
// May call: the VM's accessors, the error routine and printing, and the renderer's
// table.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "vm/vm.h"

namespace {

constexpr int32_t REF_ENTITY_BYTES = 140;
constexpr int32_t REF_ENTITY_TINT = 116;  // uint8[4]
constexpr int32_t SCENE_VIEW_BYTES = 368;
constexpr int32_t SCENE_VIEW_BYTE_FIELDS = 80;  // areamask, then the eight text lines
constexpr int32_t POLY_VERT_BYTES = 24;
constexpr int32_t POLY_VERT_COLOR = 20;  // uint8[4]
// Vertices copied per call into the renderer; more arrive in further calls.
constexpr int32_t POLY_VERT_BATCH = 4096;

// Module addresses wrap as the module's own pointer sums do (the accessors mask them).
int32_t moduleOffset(int32_t address, int64_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(address) + static_cast<uint32_t>(offset));
}

// bytes of a record at address into out, checked over the whole record; the byte
// fields from byteStart to byteEnd in the module's byte order.
void readMixedRecord(vm_t* vm, int32_t address, uint8_t* out, int32_t bytes, int32_t byteStart, int32_t byteEnd,
                     const char* call) {
  const auto* words = static_cast<const uint8_t*>(VM_RecordPointer(vm, address, bytes, call));
  std::memcpy(out, words, static_cast<size_t>(bytes));
  if (vm->bytesMirrored) {
    VM_ReadBytes(vm, moduleOffset(address, byteStart), out + byteStart, byteEnd - byteStart, call);
  }
}

}  // namespace

void CL_ModuleAddEntity(vm_t* vm, int32_t address, const char* call) {
  alignas(4) uint8_t entity[REF_ENTITY_BYTES];
  readMixedRecord(vm, address, entity, REF_ENTITY_BYTES, REF_ENTITY_TINT, REF_ENTITY_TINT + 4, call);
  if (clRenderer().RE_AddRefEntityToScene != nullptr) {
    clRenderer().RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(entity));
  }
}

void CL_ModuleAddPolygons(vm_t* vm, int32_t shader, int32_t vertexCount, int32_t address, int32_t polygonCount,
                          const char* call) {
  if (vertexCount < 0 || polygonCount < 0) {
    Com_RaiseError(ERRKIND_DROP, "%s: bad counts %i x %i", call, polygonCount, vertexCount);
  }
  VM_RecordPointer(vm, address, int64_t{vertexCount} * polygonCount * POLY_VERT_BYTES, call);
  if (vertexCount == 0 || polygonCount == 0) {
    return;
  }
  if (vertexCount > POLY_VERT_BATCH) {
    Com_PrintMessage("^3WARNING: %s: %i vertices in one polygon, at most %i\n", call, vertexCount, POLY_VERT_BATCH);
    return;
  }
  static uint8_t batch[POLY_VERT_BATCH * POLY_VERT_BYTES];
  const int32_t perBatch = POLY_VERT_BATCH / vertexCount;
  for (int32_t done = 0; done < polygonCount;) {
    const int32_t polygons = polygonCount - done < perBatch ? polygonCount - done : perBatch;
    const int32_t vertices = polygons * vertexCount;
    const int32_t first = moduleOffset(address, int64_t{done} * vertexCount * POLY_VERT_BYTES);
    std::memcpy(batch, VM_RecordPointer(vm, first, int64_t{vertices} * POLY_VERT_BYTES, call),
                static_cast<size_t>(vertices) * POLY_VERT_BYTES);
    if (vm->bytesMirrored) {
      for (int32_t i = 0; i < vertices; i++) {
        VM_ReadBytes(vm, moduleOffset(first, i * POLY_VERT_BYTES + POLY_VERT_COLOR), batch + i * POLY_VERT_BYTES + POLY_VERT_COLOR,
                     4, call);
      }
    }
    if (clRenderer().RE_AddPolyToScene != nullptr) {
      clRenderer().RE_AddPolyToScene(shader, vertexCount, reinterpret_cast<const polyVert_t*>(batch), polygons);
    }
    done += polygons;
  }
}

void CL_ModuleRenderScene(vm_t* vm, int32_t address, const char* call) {
  alignas(4) uint8_t view[SCENE_VIEW_BYTES];
  readMixedRecord(vm, address, view, SCENE_VIEW_BYTES, SCENE_VIEW_BYTE_FIELDS, SCENE_VIEW_BYTES, call);
  if (clRenderer().RE_RenderScene != nullptr) {
    clRenderer().RE_RenderScene(reinterpret_cast<const sceneView_t*>(view));
  }
}
