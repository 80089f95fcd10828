// Writes a generated navigation world as the bytes of a version 4 or 5 file,
// little-endian on every host, whole or with one deliberate fault; computes the
// checksum of the matching map and runs the whole text-to-world path.
// Calls the navigation file format header, the mkmap library, the core's
// byte-order helpers and MD4.
#include <cstring>

#include "core/digest.h"
#include "core/kbyteorder.h"
#include "mknav/mknav.h"

namespace {

// The position in this table is the fault's enum value, and both lookups rely on it. A new kind
// needs its name in the same slot; a missing entry would be a null pointer, which
// Mknav_FaultByName cannot compare with.
constexpr const char* faultNames[MKNAV_FAULT_COUNT] = {
    "none",
    "bad-ident",
    "bad-version",
    "wrong-checksum",
    "truncated",
    "lump-length-negative",
    "lumps-out-of-order",
    "node-child-range",
    "node-area-range",
    "node-plane-range",
    "node-cycle",
    "area-face-range",
    "face-index-range",
    "face-edge-range",
    "face-plane-range",
    "face-area-range",
    "edge-index-range",
    "edge-vertex-range",
    "settings-count",
    "reach-range",
    "reach-area",
    "cluster-range",
    "portal-range",
    "portal-index-range",
    "cluster-portal-range",
};

// Overwrites four bytes in place and does not grow the vector, so at + 4 must already lie within
// it.
void put32(std::vector<uint8_t>* out, size_t at, int32_t v) { K_CopyByteSwapped32(out->data() + at, &v); }

// Appends count records of a lump, every 4-byte field little-endian and the
// reachability's travel time as 2 bytes.
template <typename T>
void appendLump(std::vector<uint8_t>* out, const std::vector<T>& records) {
  for (const T& r : records) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &r, sizeof(T));
    size_t words = sizeof(T) / 4;
    if constexpr (std::is_same_v<T, navReachability_t>) {
      words = offsetof(navReachability_t, travelTime) / 4;
      K_CopyByteSwapped16(bytes + offsetof(navReachability_t, travelTime), &r.travelTime);
    }
    // Converts each word in place. For a reachability the loop stops in front of travelTime, which
    // was converted as 2 bytes above; swapping it as part of a 4-byte word would misplace it on a
    // big-endian host.
    for (size_t w = 0; w < words; w++) {
      K_CopyByteSwapped32(bytes + w * 4, bytes + w * 4);
    }
    out->insert(out->end(), bytes, bytes + sizeof(T));
  }
}

// The record-level faults: the world changed so one stored number leaves its array.
bool applyRecordFault(mknavWorld_t* w, mknavFaultKind_t kind, std::string* error) {
  // Valid indices run from 0 to size - 1, so a size used as an index is the smallest one out of
  // range. Most cases below store just that: with 10 planes, the plane number becomes 10. They
  // change entry 1 of several arrays without checking, so the world must have one.
  const int32_t numAreas = static_cast<int32_t>(w->areas.size());
  switch (kind) {
    case MKNAV_FAULT_NODE_CHILD_RANGE: w->nodes[1].children[0] = static_cast<int32_t>(w->nodes.size()); break;
    // A negative child names an area by its negated number, so this is the area just past the
    // last.
    case MKNAV_FAULT_NODE_AREA_RANGE: w->nodes[1].children[1] = -numAreas; break;
    case MKNAV_FAULT_NODE_PLANE_RANGE: w->nodes[1].planeNum = static_cast<int32_t>(w->planes.size()); break;
    case MKNAV_FAULT_NODE_CYCLE:
      // Entry 0 is not counted as a node here, so two nodes mean a size of 3. Then node 2, the
      // last, gets node 1 as its child.
      if (w->nodes.size() < 3) {
        *error = "node-cycle needs two nodes";
        return false;
      }
      w->nodes.back().children[0] = 1;
      break;
    case MKNAV_FAULT_AREA_FACE_RANGE: w->areas[1].firstFace = static_cast<int32_t>(w->faceIndex.size()); break;
    case MKNAV_FAULT_FACE_INDEX_RANGE: w->faceIndex[0] = static_cast<int32_t>(w->faces.size()); break;
    // Here the start itself is valid and the run leaves the array: with 12 entries a face of 4
    // edges starts at 11 and would end at 14.
    case MKNAV_FAULT_FACE_EDGE_RANGE: w->faces[1].firstEdge = static_cast<int32_t>(w->edgeIndex.size()) - 1; break;
    case MKNAV_FAULT_FACE_PLANE_RANGE: w->faces[1].planeNum = static_cast<int32_t>(w->planes.size()); break;
    case MKNAV_FAULT_FACE_AREA_RANGE: w->faces[1].frontArea = numAreas; break;
    case MKNAV_FAULT_EDGE_INDEX_RANGE: w->edgeIndex[0] = -static_cast<int32_t>(w->edges.size()); break;
    case MKNAV_FAULT_EDGE_VERTEX_RANGE: w->edges[1].vertex[1] = static_cast<int32_t>(w->vertexes.size()); break;
    case MKNAV_FAULT_SETTINGS_COUNT: w->settings.pop_back(); break;
    case MKNAV_FAULT_REACH_RANGE:
      // Only entry 0 remains, so area 1's run of one, starting at 1, begins just past the end.
      w->reachability.resize(1);
      w->settings[1].firstReach = 1;
      w->settings[1].numReach = 1;
      break;
    case MKNAV_FAULT_REACH_AREA: {
      // Entry 1 exists this time, so the run is in range and only the area it leads to is not.
      w->reachability.resize(2);
      w->reachability[1].areaNum = numAreas;
      w->settings[1].firstReach = 1;
      w->settings[1].numReach = 1;
      break;
    }
    case MKNAV_FAULT_CLUSTER_RANGE: w->settings[1].cluster = 1; break;
    case MKNAV_FAULT_PORTAL_RANGE: w->settings[1].cluster = -1; break;
    case MKNAV_FAULT_PORTAL_INDEX_RANGE:
      // Cluster 1 and its run of one index entry are valid; the entry holds portal number 1, and
      // the portals themselves stay as they were.
      w->clusters.resize(2);
      w->portalIndex = {0, 1};
      w->clusters[1].firstPortal = 1;
      w->clusters[1].numPortals = 1;
      break;
    case MKNAV_FAULT_CLUSTER_PORTAL_RANGE:
      w->clusters.resize(2);
      w->clusters[1].firstPortal = 0;
      w->clusters[1].numPortals = 1;
      break;
    // No fault, and the faults of the header, the lump table and the file length, leave the world
    // alone; Mknav_WriteFile applies those itself.
    default: break;
  }
  return true;
}

}  // namespace

const char* Mknav_FaultName(mknavFaultKind_t kind) {
  return kind >= 0 && kind < MKNAV_FAULT_COUNT ? faultNames[kind] : nullptr;
}

mknavFaultKind_t Mknav_FaultByName(const std::string& name) {
  for (int32_t k = 0; k < MKNAV_FAULT_COUNT; k++) {
    if (name == faultNames[k]) {
      return static_cast<mknavFaultKind_t>(k);
    }
  }
  return MKNAV_FAULT_COUNT;
}

bool Mknav_WriteFile(const mknavWorld_t& source, int32_t version, const mknavFault_t& fault,
                     std::vector<uint8_t>* file, std::string* error) {
  if (version != NAV_VERSION_OLD && version != NAV_VERSION) {
    *error = "version must be 4 or 5";
    return false;
  }
  // Faults go into a copy, so the caller's world stays intact and can be written again.
  mknavWorld_t w = source;
  if (!applyRecordFault(&w, fault.kind, error)) {
    return false;
  }
  std::vector<uint8_t> lumps[NAV_NUM_LUMPS];
  appendLump(&lumps[NAVLUMP_BOXES], w.boxes);
  appendLump(&lumps[NAVLUMP_VERTEXES], w.vertexes);
  appendLump(&lumps[NAVLUMP_PLANES], w.planes);
  appendLump(&lumps[NAVLUMP_EDGES], w.edges);
  appendLump(&lumps[NAVLUMP_EDGEINDEX], w.edgeIndex);
  appendLump(&lumps[NAVLUMP_FACES], w.faces);
  appendLump(&lumps[NAVLUMP_FACEINDEX], w.faceIndex);
  appendLump(&lumps[NAVLUMP_AREAS], w.areas);
  appendLump(&lumps[NAVLUMP_AREASETTINGS], w.settings);
  appendLump(&lumps[NAVLUMP_REACHABILITY], w.reachability);
  appendLump(&lumps[NAVLUMP_NODES], w.nodes);
  appendLump(&lumps[NAVLUMP_PORTALS], w.portals);
  appendLump(&lumps[NAVLUMP_PORTALINDEX], w.portalIndex);
  appendLump(&lumps[NAVLUMP_CLUSTERS], w.clusters);

  // The header is reserved as zeros first, because put32 needs the bytes to exist and the lump
  // offsets are known only as the lumps are appended.
  file->assign(NAV_HEADER_SIZE, 0);
  std::memcpy(file->data(), NAV_IDENT, 4);
  // A fault value of 0 counts as not given and selects the default, 3 here and 8 bytes for the
  // truncation below.
  put32(file, 4, fault.kind == MKNAV_FAULT_BAD_VERSION ? (fault.value ? fault.value : 3) : version);
  put32(file, 8, fault.kind == MKNAV_FAULT_WRONG_CHECKSUM ? w.bspChecksum + 1 : w.bspChecksum);
  // Lumps go into the file in index order, except that the out-of-order fault
  // stores the planes in front of the vertexes (a valid file all the same).
  int32_t order[NAV_NUM_LUMPS];
  for (int32_t i = 0; i < NAV_NUM_LUMPS; i++) {
    order[i] = i;
  }
  if (fault.kind == MKNAV_FAULT_LUMPS_OUT_OF_ORDER) {
    order[NAVLUMP_VERTEXES] = NAVLUMP_PLANES;
    order[NAVLUMP_PLANES] = NAVLUMP_VERTEXES;
  }
  for (int32_t i : order) {
    const auto& bytes = lumps[i];
    // The table slot follows the lump's index, not its place in the file: lump 2 has its offset at
    // byte 28 and its length at byte 32 in either order. The offset is the current file size, so
    // it must be taken before the lump's bytes are appended.
    put32(file, static_cast<size_t>(12 + i * 8), static_cast<int32_t>(file->size()));
    int32_t length = static_cast<int32_t>(bytes.size());
    if (fault.kind == MKNAV_FAULT_LUMP_LENGTH_NEGATIVE && i == NAVLUMP_NODES) {
      // Only the stated length changes; the node bytes still follow. Minus one whole record is
      // still a multiple of the record size, so a check of the remainder alone would let it pass.
      length = -NAV_LUMP_RECORD_SIZE[NAVLUMP_NODES];
    }
    put32(file, static_cast<size_t>(16 + i * 8), length);
    file->insert(file->end(), bytes.begin(), bytes.end());
  }
  if (fault.kind == MKNAV_FAULT_BAD_IDENT) {
    (*file)[0] = 'X';
  }
  // Runs after the last header field is set, as put32 stores plain values. It goes by the version
  // asked for, so a bad-version file is still scrambled when version 5 was requested.
  if (version == NAV_VERSION) {
    Nav_ScrambleHeader(file->data());
  }
  // Cuts the finished file, so the lump table still describes the full length: 1000 bytes become
  // 992 by default. A cut as long as the file or longer leaves it empty, and so does a negative
  // value, which turns into a huge size_t.
  if (fault.kind == MKNAV_FAULT_TRUNCATED) {
    const size_t cut = static_cast<size_t>(fault.value ? fault.value : 8);
    file->resize(file->size() > cut ? file->size() - cut : 0);
  }
  return true;
}

// Covers every byte of the map file, so the result matches only a map written with exactly the
// same bytes.
int32_t Mknav_MapChecksum(const std::vector<uint8_t>& bspFile) {
  return K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(bspFile.data(), static_cast<int32_t>(bspFile.size()))));
}

bool Mknav_FromText(const std::string& text, mknavWorld_t* world, std::string* error) {
  mkmapDesc_t desc;
  mkmapCompiled_t compiled;
  std::vector<uint8_t> bsp;
  // The map is written to memory without a fault, only to take its checksum; the navigation world
  // itself is built from the parsed description. The first step that fails ends the chain, so
  // error holds that step's message.
  if (!Mkmap_ParseText(text, &desc, error) || !Mkmap_Compile(desc, &compiled, error) ||
      !Mkmap_WriteFile(compiled, {MKMAP_FAULT_NONE, 0, 0}, &bsp, error)) {
    return false;
  }
  return Mknav_Build(desc, Mknav_MapChecksum(bsp), world, error);
}
