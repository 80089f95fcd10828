// The navigation data optimizer: before a computed world is written, every area
// keeps only its ladder faces (the only faces the library still reads at run
// time), and the faces, edges and vertexes nothing uses any more are dropped and
// the rest renumbered, the reachabilities' face and edge numbers with them.
// May call: the navigation world record, the library's memory and print.
#include <cstdlib>
#include <cstring>

#include "nav_internal.h"

namespace {

struct navOptimized_t {
  int32_t numVertexes;
  navVertex_t* vertexes;
  int32_t numEdges;
  navEdge_t* edges;
  int32_t edgeIndexSize;
  int32_t* edgeIndex;
  int32_t numFaces;
  navFace_t* faces;
  int32_t faceIndexSize;
  int32_t* faceIndex;
  int32_t numAreas;
  navArea_t* areas;
  int32_t* vertexMap;  // old number to new; 0 (or -1 for vertexes) means not copied yet
  int32_t* edgeMap;
  int32_t* faceMap;
  // Set when a file's faces or areas share index ranges, so the copies would
  // need more index entries than the arrays they came from hold.
  bool overfull;
};

template <typename T>
T* zeroedCopy(int32_t count) {
  const int64_t bytes = static_cast<int64_t>(count < 1 ? 1 : count) * static_cast<int64_t>(sizeof(T));
  if (bytes > INT32_MAX) {
    return nullptr;
  }
  return static_cast<T*>(BotMem_AllocZeroed(static_cast<int32_t>(bytes)));
}

void releaseMaps(navOptimized_t& o) {
  BotMem_Free(o.vertexMap);
  BotMem_Free(o.edgeMap);
  BotMem_Free(o.faceMap);
}

void releaseArrays(navOptimized_t& o) {
  BotMem_Free(o.vertexes);
  BotMem_Free(o.edges);
  BotMem_Free(o.edgeIndex);
  BotMem_Free(o.faces);
  BotMem_Free(o.faceIndex);
  BotMem_Free(o.areas);
}

bool allocate(const navWorld_t& w, navOptimized_t& o) {
  o = {};
  o.vertexes = zeroedCopy<navVertex_t>(w.numVertexes);
  o.edges = zeroedCopy<navEdge_t>(w.numEdges);
  o.edgeIndex = zeroedCopy<int32_t>(w.edgeIndexSize);
  o.faces = zeroedCopy<navFace_t>(w.numFaces);
  o.faceIndex = zeroedCopy<int32_t>(w.faceIndexSize);
  o.areas = zeroedCopy<navArea_t>(w.numAreas);
  o.vertexMap = zeroedCopy<int32_t>(w.numVertexes);
  o.edgeMap = zeroedCopy<int32_t>(w.numEdges);
  o.faceMap = zeroedCopy<int32_t>(w.numFaces);
  if (!o.vertexes || !o.edges || !o.edgeIndex || !o.faces || !o.faceIndex || !o.areas || !o.vertexMap ||
      !o.edgeMap || !o.faceMap) {
    releaseArrays(o);
    releaseMaps(o);
    return false;
  }
  // New vertexes count from 0, so the vertex map marks "not copied" with -1.
  for (int32_t v = 0; v < w.numVertexes; v++) {
    o.vertexMap[v] = -1;
  }
  o.numVertexes = 0;
  o.numEdges = 1;
  o.numFaces = 1;
  o.numAreas = w.numAreas;
  return true;
}

int32_t copyVertex(const navWorld_t& w, navOptimized_t& o, int32_t old) {
  if (o.vertexMap[old] < 0) {
    o.vertexes[o.numVertexes] = w.vertexes[old];
    o.vertexMap[old] = o.numVertexes++;
  }
  return o.vertexMap[old];
}

int32_t copyEdge(const navWorld_t& w, navOptimized_t& o, int32_t old) {
  if (!o.edgeMap[old]) {
    navEdge_t& edge = o.edges[o.numEdges];
    edge.vertex[0] = copyVertex(w, o, w.edges[old].vertex[0]);
    edge.vertex[1] = copyVertex(w, o, w.edges[old].vertex[1]);
    o.edgeMap[old] = o.numEdges++;
  }
  return o.edgeMap[old];
}

int32_t copyFace(const navWorld_t& w, navOptimized_t& o, int32_t old) {
  if (o.faceMap[old]) {
    return o.faceMap[old];
  }
  const navFace_t& from = w.faces[old];
  navFace_t face = {};
  face.planeNum = from.planeNum;
  face.faceFlags = from.faceFlags;
  face.frontArea = from.frontArea;
  face.backArea = from.backArea;
  if (from.numEdges > w.edgeIndexSize - o.edgeIndexSize) {
    o.overfull = true;
    return 0;
  }
  face.numEdges = 0;
  face.firstEdge = o.edgeIndexSize;
  for (int32_t i = 0; i < from.numEdges; i++) {
    const int32_t entry = w.edgeIndex[from.firstEdge + i];
    const int32_t edge = copyEdge(w, o, std::abs(entry));
    o.edgeIndex[o.edgeIndexSize++] = entry < 0 ? -edge : edge;
    face.numEdges++;
  }
  o.faces[o.numFaces] = face;
  o.faceMap[old] = o.numFaces++;
  return o.faceMap[old];
}

// A signed number through a map; out of range or dropped gives 0.
int32_t remapped(const int32_t* map, int32_t count, int32_t value) {
  const int32_t old = std::abs(value);
  if (old >= count) {
    return 0;
  }
  return value < 0 ? -map[old] : map[old];
}

}  // namespace

void AAS_OptimizeNavData() {
  navWorld_t& w = aasWorld();
  navOptimized_t o;
  if (!allocate(w, o)) {
    botPrint(BOTPRINT_WARNING, "no memory to optimize the AAS data\n");
    return;
  }
  for (int32_t a = 1; a < w.numAreas; a++) {
    const navArea_t& from = w.areas[a];
    navArea_t& area = o.areas[a];
    area = from;
    area.numFaces = 0;
    area.firstFace = o.faceIndexSize;
    for (int32_t i = 0; i < from.numFaces; i++) {
      const int32_t entry = w.faceIndex[from.firstFace + i];
      const int32_t old = std::abs(entry);
      if (!(w.faces[old].faceFlags & FF_LADDER)) {
        continue;
      }
      const int32_t face = o.faceIndexSize < w.faceIndexSize ? copyFace(w, o, old) : 0;
      if (!face) {
        o.overfull = true;
        break;
      }
      o.faceIndex[o.faceIndexSize++] = entry < 0 ? -face : face;
      area.numFaces++;
    }
    if (o.overfull) {
      botPrint(BOTPRINT_WARNING, "AAS data not optimized: faces or areas share index ranges\n");
      releaseArrays(o);
      releaseMaps(o);
      return;
    }
  }
  for (int32_t r = 0; r < w.reachabilitySize; r++) {
    navReachability_t& reach = w.reachability[r];
    const int32_t type = reach.travelType & TRAVELTYPE_MASK;
    // These moves keep a mover's model or similar in the face and edge fields.
    if (type == TT_ELEVATOR || type == TT_JUMP_PAD || type == TT_FUNC_BOB) {
      continue;
    }
    reach.faceNum = remapped(o.faceMap, w.numFaces, reach.faceNum);
    reach.edgeNum = remapped(o.edgeMap, w.numEdges, reach.edgeNum);
  }
  BotMem_Free(w.vertexes);
  BotMem_Free(w.edges);
  BotMem_Free(w.edgeIndex);
  BotMem_Free(w.faces);
  BotMem_Free(w.faceIndex);
  BotMem_Free(w.areas);
  w.numVertexes = o.numVertexes;
  w.vertexes = o.vertexes;
  w.numEdges = o.numEdges;
  w.edges = o.edges;
  w.edgeIndexSize = o.edgeIndexSize;
  w.edgeIndex = o.edgeIndex;
  w.numFaces = o.numFaces;
  w.faces = o.faces;
  w.faceIndexSize = o.faceIndexSize;
  w.faceIndex = o.faceIndex;
  w.numAreas = o.numAreas;
  w.areas = o.areas;
  releaseMaps(o);
  botPrint(BOTPRINT_MESSAGE, "AAS data optimized.\n");
}
