// mknav, our generator of navigation files for tests and the sample maps: a world
// in mkmap's text format to the convex areas a player's origin may occupy, their
// faces, edges and vertexes, plane pairs, the node tree and area settings, then to
// the bytes of a version 4 or 5 file, whole or with one deliberate fault.
// Calls the mkmap library (to know the brushes and checksum the matching map), the
// navigation file format header and the core's byte-order helpers and MD4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bots/nav_file.h"
#include "mkmap/mkmap.h"

// ---- The generated world (host order; the writer converts to little-endian) ----

struct mknavWorld_t {
  int32_t bspChecksum;
  std::vector<navBox_t> boxes;
  std::vector<navVertex_t> vertexes;
  std::vector<navPlane_t> planes;
  std::vector<navEdge_t> edges;
  std::vector<int32_t> edgeIndex;
  std::vector<navFace_t> faces;
  std::vector<int32_t> faceIndex;
  std::vector<navArea_t> areas;
  std::vector<navAreaSettings_t> settings;
  std::vector<navReachability_t> reachability;
  std::vector<navNode_t> nodes;
  std::vector<navPortal_t> portals;
  std::vector<int32_t> portalIndex;
  std::vector<navCluster_t> clusters;
};

// ---- Deliberate faults ---------------------------------------------------------------

enum mknavFaultKind_t : int32_t {
  MKNAV_FAULT_NONE = 0,
  // Header and directory.
  MKNAV_FAULT_BAD_IDENT = 1,
  MKNAV_FAULT_BAD_VERSION = 2,          // version = value (default 3)
  MKNAV_FAULT_WRONG_CHECKSUM = 3,       // the map checksum plus one
  MKNAV_FAULT_TRUNCATED = 4,            // the file cut by value bytes (default 8)
  MKNAV_FAULT_LUMP_LENGTH_NEGATIVE = 5, // the nodes lump's length -12
  MKNAV_FAULT_LUMPS_OUT_OF_ORDER = 6,   // a valid file whose planes are stored before its vertexes
  // Numbers outside their arrays.
  MKNAV_FAULT_NODE_CHILD_RANGE = 7,     // node 1's front child past the nodes
  MKNAV_FAULT_NODE_AREA_RANGE = 8,      // node 1's back child past the areas
  MKNAV_FAULT_NODE_PLANE_RANGE = 9,     // node 1's plane past the planes
  MKNAV_FAULT_NODE_CYCLE = 10,          // the last node's front child is node 1
  MKNAV_FAULT_AREA_FACE_RANGE = 11,     // area 1's faces run past the face index
  MKNAV_FAULT_FACE_INDEX_RANGE = 12,    // face index entry 0 past the faces
  MKNAV_FAULT_FACE_EDGE_RANGE = 13,     // face 1's edges run past the edge index
  MKNAV_FAULT_FACE_PLANE_RANGE = 14,    // face 1's plane past the planes
  MKNAV_FAULT_FACE_AREA_RANGE = 15,     // face 1's front area past the areas
  MKNAV_FAULT_EDGE_INDEX_RANGE = 16,    // edge index entry 0 past the edges
  MKNAV_FAULT_EDGE_VERTEX_RANGE = 17,   // edge 1's second vertex past the vertexes
  MKNAV_FAULT_SETTINGS_COUNT = 18,      // one area setting fewer than areas
  MKNAV_FAULT_REACH_RANGE = 19,         // area 1 claims a reachability past the lump
  MKNAV_FAULT_REACH_AREA = 20,          // a reachability leading to an area past the areas
  MKNAV_FAULT_CLUSTER_RANGE = 21,       // area 1 in a cluster past the clusters
  MKNAV_FAULT_PORTAL_RANGE = 22,        // area 1 a portal past the portals
  MKNAV_FAULT_PORTAL_INDEX_RANGE = 23,  // a cluster whose portal index entry is past the portals
  MKNAV_FAULT_CLUSTER_PORTAL_RANGE = 24,// a cluster whose portals run past the portal index
  MKNAV_FAULT_COUNT = 25,
};

struct mknavFault_t {
  mknavFaultKind_t kind;
  int32_t value;  // 0 = the fault's default
};

// ---- Entry points (false with a message in *error on failure) ---------------------

// Description to navigation world; bspChecksum is stored as given.
bool Mknav_Build(const mkmapDesc_t& desc, int32_t bspChecksum, mknavWorld_t* world, std::string* error);
// World to the file's bytes in version 4 or 5, with the fault applied.
bool Mknav_WriteFile(const mknavWorld_t& world, int32_t version, const mknavFault_t& fault,
                     std::vector<uint8_t>* file, std::string* error);
// The checksum the server keeps for a map file's bytes.
int32_t Mknav_MapChecksum(const std::vector<uint8_t>& bspFile);
// Text to world, with the checksum of the .bsp mkmap writes for the same text.
bool Mknav_FromText(const std::string& text, mknavWorld_t* world, std::string* error);

const char* Mknav_FaultName(mknavFaultKind_t kind);
mknavFaultKind_t Mknav_FaultByName(const std::string& name);  // MKNAV_FAULT_COUNT when unknown
