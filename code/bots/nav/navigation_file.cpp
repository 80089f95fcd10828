// The navigation file: reading "maps/<name>.aas" into the world's lump arrays with
// the byte-order conversion and the validation of every stored number, and writing
// the arrays back as a version 5 file.
// May call: the library's memory, variables and print; files only through the host table.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nav_internal.h"
#include "core/kbyteorder.h"

namespace {

// ---- Lump access by index ----

void* lumpData(const navWorld_t& w, int32_t lump) {
  // This switch, the one in lumpCount and the one in setLump must list the same lumps, since loops
  // over the lump numbers pair a pointer from here with a count from there. An unlisted number
  // falls through to the clusters.
  switch (lump) {
    case NAVLUMP_BOXES: return w.boxes;
    case NAVLUMP_VERTEXES: return w.vertexes;
    case NAVLUMP_PLANES: return w.planes;
    case NAVLUMP_EDGES: return w.edges;
    case NAVLUMP_EDGEINDEX: return w.edgeIndex;
    case NAVLUMP_FACES: return w.faces;
    case NAVLUMP_FACEINDEX: return w.faceIndex;
    case NAVLUMP_AREAS: return w.areas;
    case NAVLUMP_AREASETTINGS: return w.areaSettings;
    case NAVLUMP_REACHABILITY: return w.reachability;
    case NAVLUMP_NODES: return w.nodes;
    case NAVLUMP_PORTALS: return w.portals;
    case NAVLUMP_PORTALINDEX: return w.portalIndex;
    default: return w.clusters;
  }
}

// Returns the address of the count, so setLump can store through it while the readers just
// dereference it.
int32_t* lumpCount(navWorld_t& w, int32_t lump) {
  switch (lump) {
    case NAVLUMP_BOXES: return &w.numBoxes;
    case NAVLUMP_VERTEXES: return &w.numVertexes;
    case NAVLUMP_PLANES: return &w.numPlanes;
    case NAVLUMP_EDGES: return &w.numEdges;
    case NAVLUMP_EDGEINDEX: return &w.edgeIndexSize;
    case NAVLUMP_FACES: return &w.numFaces;
    case NAVLUMP_FACEINDEX: return &w.faceIndexSize;
    case NAVLUMP_AREAS: return &w.numAreas;
    case NAVLUMP_AREASETTINGS: return &w.numAreaSettings;
    case NAVLUMP_REACHABILITY: return &w.reachabilitySize;
    case NAVLUMP_NODES: return &w.numNodes;
    case NAVLUMP_PORTALS: return &w.numPortals;
    case NAVLUMP_PORTALINDEX: return &w.portalIndexSize;
    default: return &w.numClusters;
  }
}

// Replaces pointer and count together and does not free the old array. AAS_FreeNavData therefore
// frees each block before it calls this with null and 0.
void setLump(navWorld_t& w, int32_t lump, void* data, int32_t count) {
  *lumpCount(w, lump) = count;
  switch (lump) {
    case NAVLUMP_BOXES: w.boxes = static_cast<navBox_t*>(data); break;
    case NAVLUMP_VERTEXES: w.vertexes = static_cast<navVertex_t*>(data); break;
    case NAVLUMP_PLANES: w.planes = static_cast<navPlane_t*>(data); break;
    case NAVLUMP_EDGES: w.edges = static_cast<navEdge_t*>(data); break;
    case NAVLUMP_EDGEINDEX: w.edgeIndex = static_cast<int32_t*>(data); break;
    case NAVLUMP_FACES: w.faces = static_cast<navFace_t*>(data); break;
    case NAVLUMP_FACEINDEX: w.faceIndex = static_cast<int32_t*>(data); break;
    case NAVLUMP_AREAS: w.areas = static_cast<navArea_t*>(data); break;
    case NAVLUMP_AREASETTINGS: w.areaSettings = static_cast<navAreaSettings_t*>(data); break;
    case NAVLUMP_REACHABILITY: w.reachability = static_cast<navReachability_t*>(data); break;
    case NAVLUMP_NODES: w.nodes = static_cast<navNode_t*>(data); break;
    case NAVLUMP_PORTALS: w.portals = static_cast<navPortal_t*>(data); break;
    case NAVLUMP_PORTALINDEX: w.portalIndex = static_cast<int32_t*>(data); break;
    default: w.clusters = static_cast<navCluster_t*>(data); break;
  }
}

// ---- Byte order ----

void swap32(uint8_t* p) {
  int32_t v;
  // The bytes go through a local because p is a plain byte pointer with no promise of int32_t
  // alignment.
  std::memcpy(&v, p, 4);
  v = K_ByteSwap32(v);
  std::memcpy(p, &v, 4);
}

// Converts count records of a lump in place, field by field: every field is a
// 4-byte value except the reachability's travel time (2 bytes) and its padding.
void swapRecords(int32_t lump, uint8_t* bytes, int32_t count) {
  const int32_t size = NAV_LUMP_RECORD_SIZE[static_cast<size_t>(lump)];
  for (int32_t r = 0; r < count; r++) {
    uint8_t* record = bytes + static_cast<size_t>(r) * static_cast<size_t>(size);
    if (lump == NAVLUMP_REACHABILITY) {
      // Stops at the travel time: swapping that 2-byte field together with the padding after it as
      // one 4-byte value would move the time into the padding on a host where the swap changes
      // bytes.
      for (int32_t off = 0; off < static_cast<int32_t>(offsetof(navReachability_t, travelTime)); off += 4) {
        swap32(record + off);
      }
      int16_t time;
      std::memcpy(&time, record + offsetof(navReachability_t, travelTime), 2);
      time = K_ByteSwap16(time);
      std::memcpy(record + offsetof(navReachability_t, travelTime), &time, 2);
    } else {
      // Assumes a record size that is a multiple of 4. A new lump with a shorter field needs its
      // own branch like the one above.
      for (int32_t off = 0; off < size; off += 4) {
        swap32(record + off);
      }
    }
  }
}

int32_t read32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return K_ByteSwap32(v);
}

void write32(uint8_t* p, int32_t v) { K_CopyByteSwapped32(p, &v); }

// ---- Validation ----

char validationFault[256];

bool fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Leaves the message in validationFault for AAS_ValidateNavData to print, cut to 255 characters if
// longer. The constant false lets a check report and fail in one return statement.
bool fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(validationFault, sizeof(validationFault), format, args);
  va_end(args);
  return false;
}

// first + count inside an array of size, in 64-bit so no sum wraps.
bool rangeFits(int32_t first, int32_t count, int32_t size) {
  // With size 10, 8+2 fits and so does the empty range 10+0, while 9+2 does not. A first of
  // 2147483647 with count 1 would wrap to a negative sum in 32 bits and pass.
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= size;
}
// A signed index entry whose absolute value lies in 1 .. size - 1.
bool signedEntryFits(int32_t entry, int32_t size) { return entry != 0 && entry > -size && entry < size; }
// A plane number whose pair (number xor 1) is in the array too.
bool planeFits(int32_t plane, int32_t numPlanes) { return plane >= 0 && (plane | 1) < numPlanes; }

// Every node reached from node 1 exactly once: no child outside the arrays, no
// cycle, no node shared by two parents (which would make walks repeat work).
bool validateTree(const navWorld_t& w) {
  // The walk starts at node 1 and a child of 0 means no node, so a usable tree needs at least two
  // entries.
  if (w.numNodes < 2) {
    return fault("no node tree");
  }
  for (int32_t n = 0; n < w.numNodes; n++) {
    const navNode_t& node = w.nodes[n];
    if (!planeFits(node.planeNum, w.numPlanes)) {
      return fault("node %d has plane %d of %d", n, node.planeNum, w.numPlanes);
    }
    for (int32_t child : node.children) {
      // A positive child is a node, a negative one is an area with its sign flipped, and 0 passes
      // as neither. With 50 areas, -49 is accepted and -50 refused. The negation is done in 64
      // bits because the lowest int32_t has no positive counterpart.
      if (child >= w.numNodes || (child < 0 && -static_cast<int64_t>(child) >= w.numAreas)) {
        return fault("node %d has child %d outside %d nodes and %d areas", n, child, w.numNodes, w.numAreas);
      }
    }
  }
  // One block serves both work arrays: 100 nodes take 500 bytes, 400 for the stack and then 100
  // one-byte flags. The stack comes first so that its integers stay aligned.
  const int32_t bytes = w.numNodes * static_cast<int32_t>(sizeof(int32_t) + 1);
  auto* stack = static_cast<int32_t*>(BotMem_Alloc(bytes));
  if (!stack) {
    return fault("no memory to check %d nodes", w.numNodes);
  }
  auto* seen = reinterpret_cast<uint8_t*>(stack + w.numNodes);
  std::memset(seen, 0, static_cast<size_t>(w.numNodes));
  int32_t depth = 0;
  bool ok = true;
  stack[depth++] = 1;
  seen[1] = 1;
  while (ok && depth > 0) {
    const navNode_t& node = w.nodes[stack[--depth]];
    for (int32_t child : node.children) {
      // Areas and empty children end a branch, so only positive children are followed.
      if (child <= 0) {
        continue;
      }
      // A node is marked when it is pushed, not when it is popped. Each node thus enters the stack
      // at most once, depth cannot pass numNodes, and a cyclic tree still ends the walk. Node 1 is
      // marked beforehand, so a link back to the root is caught too.
      if (seen[child]) {
        ok = fault("node %d is reached twice (a cycle or a shared node)", child);
        break;
      }
      seen[child] = 1;
      stack[depth++] = child;
    }
  }
  // The loop is left through ok rather than by a return, so the block is freed on failure as well.
  BotMem_Free(stack);
  return ok;
}

// Expects the arrays in host byte order and stops at the first fault. The order of the checks
// matters: later ones index arrays with numbers that earlier ones have already bounded.
bool validateNavData(const navWorld_t& w) {
  if (!validateTree(w)) {
    return false;
  }
  // The area loop below uses one index for both arrays, so unequal counts would let it read past
  // the shorter one.
  if (w.numAreas != w.numAreaSettings) {
    return fault("%d areas but %d area settings", w.numAreas, w.numAreaSettings);
  }
  for (int32_t e = 0; e < w.numEdges; e++) {
    for (int32_t v : w.edges[e].vertex) {
      if (v < 0 || v >= w.numVertexes) {
        return fault("edge %d has vertex %d of %d", e, v, w.numVertexes);
      }
    }
  }
  for (int32_t i = 0; i < w.edgeIndexSize; i++) {
    // The sign is part of the reference and 0 cannot carry one, so edge 0 can never be named here.
    // With 10 edges, -9 to -1 and 1 to 9 pass.
    if (!signedEntryFits(w.edgeIndex[i], w.numEdges)) {
      return fault("edge index %d is edge %d of %d", i, w.edgeIndex[i], w.numEdges);
    }
  }
  for (int32_t f = 0; f < w.numFaces; f++) {
    const navFace_t& face = w.faces[f];
    // Face 0 cannot be named by a face index entry, so its plane is not checked. Its edge range
    // and areas still are.
    if (f > 0 && !planeFits(face.planeNum, w.numPlanes)) {
      return fault("face %d has plane %d of %d", f, face.planeNum, w.numPlanes);
    }
    if (!rangeFits(face.firstEdge, face.numEdges, w.edgeIndexSize)) {
      return fault("face %d has edges %d+%d of %d", f, face.firstEdge, face.numEdges, w.edgeIndexSize);
    }
    if (face.frontArea < 0 || face.frontArea >= w.numAreas || face.backArea < 0 || face.backArea >= w.numAreas) {
      return fault("face %d has areas %d and %d of %d", f, face.frontArea, face.backArea, w.numAreas);
    }
  }
  for (int32_t i = 0; i < w.faceIndexSize; i++) {
    if (!signedEntryFits(w.faceIndex[i], w.numFaces)) {
      return fault("face index %d is face %d of %d", i, w.faceIndex[i], w.numFaces);
    }
  }
  for (int32_t a = 0; a < w.numAreas; a++) {
    const navArea_t& area = w.areas[a];
    if (!rangeFits(area.firstFace, area.numFaces, w.faceIndexSize)) {
      return fault("area %d has faces %d+%d of %d", a, area.firstFace, area.numFaces, w.faceIndexSize);
    }
    const navAreaSettings_t& s = w.areaSettings[a];
    if (!rangeFits(s.firstReach, s.numReach, w.reachabilitySize)) {
      return fault("area %d has reachabilities %d+%d of %d", a, s.firstReach, s.numReach, w.reachabilitySize);
    }
    // A positive value is a cluster, a negative one a portal with its sign flipped, and 0 is
    // neither. With 5 portals, -4 passes and -5 fails.
    if ((s.cluster > 0 && s.cluster >= w.numClusters) || (s.cluster < 0 && -static_cast<int64_t>(s.cluster) >= w.numPortals)) {
      return fault("area %d is in cluster %d of %d clusters and %d portals", a, s.cluster, w.numClusters,
                   w.numPortals);
    }
    // The check above has already bounded s.cluster, so it can index the clusters here. An area
    // that is a portal has a number in each of its two clusters, and the portal loop below checks
    // those.
    if (s.clusterAreaNum < 0 || (s.cluster > 0 && s.clusterAreaNum >= w.clusters[s.cluster].numAreas)) {
      return fault("area %d has cluster area number %d", a, s.clusterAreaNum);
    }
  }
  for (int32_t r = 0; r < w.reachabilitySize; r++) {
    const navReachability_t& reach = w.reachability[r];
    // Entry 0 is exempt because AAS_CommitReachLinks stores its first link at index 1 and leaves
    // entry 0 zeroed.
    if (r > 0 && (reach.areaNum <= 0 || reach.areaNum >= w.numAreas)) {
      return fault("reachability %d leads to area %d of %d", r, reach.areaNum, w.numAreas);
    }
    const int32_t type = reach.travelType & TRAVELTYPE_MASK;
    // AAS_OptimizeNavData leaves the same three types alone, because their face and edge fields do
    // not hold face and edge numbers. A new travel type of that sort has to be added in both
    // places.
    if (type != TT_ELEVATOR && type != TT_JUMP_PAD && type != TT_FUNC_BOB) {
      // 0 means no face. Comparing against both bounds avoids taking the absolute value of the
      // lowest int32_t.
      if (reach.faceNum != 0 && (reach.faceNum <= -w.numFaces || reach.faceNum >= w.numFaces)) {
        return fault("reachability %d crosses face %d of %d", r, reach.faceNum, w.numFaces);
      }
      if (reach.edgeNum != 0 && (reach.edgeNum <= -w.numEdges || reach.edgeNum >= w.numEdges)) {
        return fault("reachability %d uses edge %d of %d", r, reach.edgeNum, w.numEdges);
      }
    }
  }
  for (int32_t p = 0; p < w.numPortals; p++) {
    const navPortal_t& portal = w.portals[p];
    if (portal.areaNum < 0 || portal.areaNum >= w.numAreas) {
      return fault("portal %d is area %d of %d", p, portal.areaNum, w.numAreas);
    }
    if (portal.frontCluster < 0 || portal.frontCluster >= w.numClusters || portal.backCluster < 0 ||
        portal.backCluster >= w.numClusters) {
      return fault("portal %d joins clusters %d and %d of %d", p, portal.frontCluster, portal.backCluster,
                   w.numClusters);
    }
    const int32_t clusters[2] = {portal.frontCluster, portal.backCluster};
    for (int32_t side = 0; side < 2; side++) {
      const int32_t index = portal.clusterAreaNum[side];
      // Cluster 0 on a side has no area count to compare with, so there the number only has to be
      // non-negative. The cluster numbers themselves were bounded just above.
      if (index < 0 || (clusters[side] > 0 && index >= w.clusters[clusters[side]].numAreas)) {
        return fault("portal %d has cluster area number %d", p, index);
      }
    }
  }
  for (int32_t i = 0; i < w.portalIndexSize; i++) {
    // Entry 0 passes even when the file has no portals at all.
    if (w.portalIndex[i] < 0 || (w.portalIndex[i] > 0 && w.portalIndex[i] >= w.numPortals)) {
      return fault("portal index %d is portal %d of %d", i, w.portalIndex[i], w.numPortals);
    }
  }
  for (int32_t c = 0; c < w.numClusters; c++) {
    const navCluster_t& cluster = w.clusters[c];
    // The loops above already compared against numAreas. A negative count could not slip through
    // them, as any index is at or above it.
    if (cluster.numAreas < 0 || cluster.numReachAreas < 0 || cluster.numReachAreas > cluster.numAreas) {
      return fault("cluster %d has %d areas, %d reachable", c, cluster.numAreas, cluster.numReachAreas);
    }
    if (!rangeFits(cluster.firstPortal, cluster.numPortals, w.portalIndexSize)) {
      return fault("cluster %d has portals %d+%d of %d", c, cluster.firstPortal, cluster.numPortals,
                   w.portalIndexSize);
    }
  }
  return true;
}

// ---- Reading ----

struct navReader_t {
  int32_t handle;
  int32_t fileLength;
  // Where the next read starts if no seek is made. 64 bits keep the running sum from wrapping.
  int64_t position;
};

// One lump into a zeroed hunk block of length + 1 bytes; NAVERR codes on failure.
int32_t readLump(navReader_t* r, int32_t lump, int32_t offset, int32_t length, const char* path) {
  navWorld_t& w = aasWorld();
  const int32_t size = NAV_LUMP_RECORD_SIZE[static_cast<size_t>(lump)];
  if (offset < 0 || length < 0) {
    AAS_ReportFatal("aas file %s has lump %d at %d with length %d\n", path, lump, offset, length);
    return NAVERR_BAD_DATA;
  }
  // An empty lump still gets one zeroed record, so its pointer is not null and record 0 can be
  // read although the count is 0. Its offset is not compared with the file length.
  if (length == 0) {
    void* block = BotMem_HunkAllocZeroed(size + 1);
    if (!block) {
      AAS_ReportFatal("no memory for aas lump %d\n", lump);
      return NAVERR_BAD_DATA;
    }
    setLump(w, lump, block, 0);
    return 0;
  }
  // Checked before allocating, so a wrong length cannot ask for more memory than the file could
  // fill. Offset 1000 with length 200 fails in a file of 1100 bytes.
  if (static_cast<int64_t>(offset) + length > r->fileLength) {
    AAS_ReportFatal("aas file %s is truncated: lump %d ends at %lld of %d bytes\n", path, lump,
                    static_cast<long long>(offset) + length, r->fileLength);
    return NAVERR_BAD_DATA;
  }
  if (offset != r->position) {
    botPrint(BOTPRINT_WARNING, "AAS file not sequentially read\n");
    // Mode 2 counts from the start of the file, as the rewind to 0 in AAS_WriteNavFile also relies
    // on.
    if (botHost().FileSeek(r->handle, offset, 2) != 0) {
      AAS_ReportFatal("can't seek to aas lump\n");
      return NAVERR_BAD_SEEK;
    }
    r->position = offset;
  }
  auto* block = static_cast<uint8_t*>(BotMem_HunkAllocZeroed(length + 1));
  if (!block) {
    AAS_ReportFatal("no memory for aas lump %d of %d bytes\n", lump, length);
    return NAVERR_BAD_DATA;
  }
  const int32_t got = botHost().FileRead(block, length, r->handle);
  r->position += length;
  if (got != length) {
    AAS_ReportFatal("aas file %s is truncated: lump %d gave %d of %d bytes\n", path, lump, got, length);
    return NAVERR_BAD_DATA;
  }
  // The division drops an incomplete last record: 100 bytes of 12-byte records give 8 records, and
  // the last 4 bytes are ignored. The data is still in file byte order at this point.
  setLump(w, lump, block, length / size);
  return 0;
}

// The map's checksum as the server left it: a signed decimal integer (the
// library's own number parser refuses a sign, and checksums are often negative).
int32_t mapChecksum() {
  // Parsing in 64 bits and then narrowing gives the same bits for either spelling of a checksum:
  // "-1" and "4294967295" both become -1. Text without digits gives 0.
  return static_cast<int32_t>(std::strtoll(BotVar_GetString("sv_mapChecksum"), nullptr, 10));
}

// On failure this returns with the file open and with the lumps read so far still in the world.
// AAS_ReadNavFile closes the one and frees the others.
int32_t readNavFile(const char* path, int32_t handle, int32_t fileLength) {
  navWorld_t& w = aasWorld();
  uint8_t header[NAV_HEADER_SIZE];
  if (fileLength < NAV_HEADER_SIZE || botHost().FileRead(header, NAV_HEADER_SIZE, handle) != NAV_HEADER_SIZE) {
    AAS_ReportFatal("aas file %s is truncated: no header\n", path);
    return NAVERR_BAD_DATA;
  }
  if (std::memcmp(header, NAV_IDENT, 4) != 0) {
    AAS_ReportFatal("%s is not an AAS file\n", path);
    return NAVERR_BAD_IDENT;
  }
  // Read before unscrambling, because the version decides whether the header is scrambled at all.
  // Nav_ScrambleHeader must therefore leave the first 8 bytes readable.
  const int32_t version = read32(header + 4);
  if (version != NAV_VERSION_OLD && version != NAV_VERSION) {
    AAS_ReportFatal("aas file %s is version %i, not %i\n", path, version, NAV_VERSION);
    return NAVERR_BAD_VERSION;
  }
  if (version == NAV_VERSION) {
    // The writer calls this same routine to scramble, so applying it twice has to restore the
    // header. The checksum and the lump directory make sense only after this step.
    Nav_ScrambleHeader(header);
  }
  // Stored in the world and not just compared, because AAS_WriteNavFile later puts this value into
  // the header.
  w.bspChecksum = mapChecksum();
  if (read32(header + 8) != w.bspChecksum) {
    AAS_ReportFatal("aas file %s is out of date\n", path);
    return NAVERR_BAD_VERSION;
  }
  navReader_t reader = {handle, fileLength, NAV_HEADER_SIZE};
  for (int32_t lump = 0; lump < NAV_NUM_LUMPS; lump++) {
    // The directory starts at byte 12 with 8 bytes per lump, offset first: lump 3 has its offset
    // at byte 36 and its length at byte 40.
    const int32_t offset = read32(header + 12 + lump * 8);
    const int32_t length = read32(header + 16 + lump * 8);
    const int32_t code = readLump(&reader, lump, offset, length, path);
    if (code != 0) {
      return code;
    }
  }
  // Must run once, after all lumps are in and before validation. A second pass would turn the
  // values back on a host where the swap changes bytes.
  AAS_SwapNavData();
  if (!AAS_ValidateNavData(path)) {
    return NAVERR_BAD_DATA;
  }
  return 0;
}

// ---- Writing ----

// Writes one lump converted to little-endian, a chunk at a time so the arrays stay
// in host order; false on a short or failed write.
bool storeLump(int32_t handle, int32_t lump, const void* data, int32_t count) {
  const int32_t size = NAV_LUMP_RECORD_SIZE[static_cast<size_t>(lump)];
  uint8_t chunk[4096];
  // Only whole records go into a chunk, so none is split between two writes. Records of 12 bytes
  // give 341 per chunk, and 700 of them go out as 341, 341 and 18.
  const int32_t perChunk = static_cast<int32_t>(sizeof(chunk)) / size;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int32_t done = 0; done < count;) {
    const int32_t n = count - done < perChunk ? count - done : perChunk;
    std::memcpy(chunk, bytes + static_cast<size_t>(done) * static_cast<size_t>(size),
                static_cast<size_t>(n) * static_cast<size_t>(size));
    // Converts the copy in the chunk, never the world's own array, which stays usable during and
    // after a write.
    swapRecords(lump, chunk, n);
    if (botHost().FileWrite(chunk, n * size, handle) != n * size) {
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

// The text is formatted here and handed on through "%s", so a percent sign in a path is not read
// as a format again. Callers in this file follow it with their own error return.
void AAS_ReportFatal(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  botPrint(BOTPRINT_FATAL, "%s", text);
}

void AAS_SwapNavData() {
  navWorld_t& w = aasWorld();
  for (int32_t lump = 0; lump < NAV_NUM_LUMPS; lump++) {
    swapRecords(lump, static_cast<uint8_t*>(lumpData(w, lump)), *lumpCount(w, lump));
  }
}

void AAS_FreeNavData() {
  navWorld_t& w = aasWorld();
  for (int32_t lump = 0; lump < NAV_NUM_LUMPS; lump++) {
    // Pointers and counts are cleared as each lump is freed, so calling this on an empty or partly
    // loaded world is harmless.
    if (void* data = lumpData(w, lump)) {
      BotMem_Free(data);
    }
    setLump(w, lump, nullptr, 0);
  }
  // With loaded at 0, AAS_StepReachability returns at once, so a running computation does not
  // touch the freed arrays.
  w.loaded = 0;
  w.ready = 0;
  w.mustWrite = 0;
}

int32_t AAS_ValidateNavData(const char* path) {
  if (validateNavData(aasWorld())) {
    return 1;
  }
  AAS_ReportFatal("aas file %s is broken: %s\n", path, validationFault);
  return 0;
}

int32_t AAS_ReadNavFile(const char* path) {
  botPrint(BOTPRINT_MESSAGE, "trying to load %s\n", path);
  // The old world goes before the new file is even opened, so a failed load leaves no navigation
  // data rather than the previous map's.
  AAS_FreeNavData();
  int32_t handle = 0;
  const int32_t fileLength = botHost().FileOpen(path, &handle, 0);
  // Success is judged by the handle. The length is checked later, against the header size.
  if (!handle) {
    AAS_ReportFatal("can't open %s\n", path);
    return NAVERR_CANNOT_OPEN;
  }
  const int32_t code = readNavFile(path, handle, fileLength);
  botHost().FileClose(handle);
  if (code != 0) {
    AAS_FreeNavData();
    return code;
  }
  // Set last, so code that tests loaded never sees arrays that are unconverted or unchecked.
  aasWorld().loaded = 1;
  return 0;
}

// Returns 1 on success and 0 on failure, the reverse of AAS_ReadNavFile, where 0 means success.
int32_t AAS_WriteNavFile(const char* path) {
  const navWorld_t& w = aasWorld();
  botPrint(BOTPRINT_MESSAGE, "writing %s\n", path);
  uint8_t header[NAV_HEADER_SIZE] = {};
  std::memcpy(header, NAV_IDENT, 4);
  write32(header + 4, NAV_VERSION);
  write32(header + 8, w.bspChecksum);
  int32_t handle = 0;
  botHost().FileOpen(path, &handle, 1);
  if (!handle) {
    botPrint(BOTPRINT_ERROR, "error opening %s\n", path);
    return 0;
  }
  // This first header only reserves the space, as its directory is still zero. The finished one
  // overwrites it once every lump has been written.
  bool ok = botHost().FileWrite(header, NAV_HEADER_SIZE, handle) == NAV_HEADER_SIZE;
  int32_t offset = NAV_HEADER_SIZE;
  for (int32_t lump = 0; ok && lump < NAV_NUM_LUMPS; lump++) {
    const int32_t count = *lumpCount(const_cast<navWorld_t&>(w), lump);
    const int32_t length = count * NAV_LUMP_RECORD_SIZE[static_cast<size_t>(lump)];
    // Lumps are laid end to end in number order, so reading the file back needs no seek and prints
    // no warning about it.
    write32(header + 12 + lump * 8, offset);
    write32(header + 16 + lump * 8, length);
    ok = storeLump(handle, lump, lumpData(w, lump), count);
    offset += length;
  }
  if (ok) {
    // Scrambling has to wait until the directory is complete, since plain values written into a
    // scrambled header would be garbled when it is read.
    Nav_ScrambleHeader(header);
    ok = botHost().FileSeek(handle, 0, 2) == 0 && botHost().FileWrite(header, NAV_HEADER_SIZE, handle) == NAV_HEADER_SIZE;
  }
  // The file is closed on failure too. What was already written stays on disk, and the caller
  // learns of it only through the return value.
  botHost().FileClose(handle);
  if (!ok) {
    botPrint(BOTPRINT_ERROR, "error writing %s\n", path);
    return 0;
  }
  return 1;
}
