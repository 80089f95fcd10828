// Shared inside the bot library by the navigation layer and the layers above it:
// the navigation world record, the file reader and writer, the world's lifecycle,
// the map's entity text, entity links, the spatial queries, clusters, routing and
// its caches, movement prediction, forecasts, the optimizer, the reachability
// computation and debug drawing.
// May call: the script and support layers; the engine only through the host table.
#pragma once

#if !defined(CORVANE_TESTING) && !(defined(CORVANE_BOTS_LAYER) && CORVANE_BOTS_LAYER >= 3)
#error "bots/nav/local headers are for the bot library's nav layer and the layers above it, tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "bots/bot_library.h"
#include "bots/nav_file.h"
#include "script_internal.h"

// Index
//   World      navWorld_t and its lifecycle
//   File       reader, writer, byte order, validation
//   Bsp        host forwarders and the entity text
//   Entities   entity table, link heap, area links
//   Queries    point, line and box queries over the tree
//   Clusters   clusters and portals
//   Routing    travel flags, route queries and their caches
//   Route cache  the route cache file
//   Movement   movement settings, prediction and the small ground/ladder/jump tests
//   Forecast   route forecasts, detour goals, reachability access
//   Optimizer  dropping the geometry run time does not read before a write
//   Reach      the reachability computation: link store, steps, creators, geometry
//   Debug      navigation debug drawing

// ---- World ------------------------------------------------------------------------

inline constexpr int32_t NAV_MAX_PATH = 64;
inline constexpr int32_t ENTITY_WORLD = 1022;
inline constexpr int32_t NAV_TRACE_STACK = 127;

struct navLink_t {
  int32_t entityNum;
  int32_t areaNum;
  navLink_t* nextInArea;
  navLink_t* prevInArea;
  navLink_t* nextOfEntity;
  navLink_t* prevOfEntity;
};

struct navEntity_t {
  navEntityInfo_t info;
  navLink_t* areaLinks;
  navLink_t* leafLinks;  // always null: entities are not linked into the world's leaves
};

// The physics values and reachability costs, read from library variables at
// every map load; the fields follow the variables of the same names.
struct navMoveSettings_t {
  float phys_gravitydirection[3];
  float phys_friction;
  float phys_stopspeed;
  float phys_gravity;
  float phys_waterfriction;
  float phys_watergravity;
  float phys_maxvelocity;
  float phys_maxwalkvelocity;
  float phys_maxcrouchvelocity;
  float phys_maxswimvelocity;
  float phys_walkaccelerate;
  float phys_airaccelerate;
  float phys_swimaccelerate;
  float phys_maxstep;
  float phys_maxsteepness;
  float phys_maxwaterjump;
  float phys_maxbarrier;
  float phys_jumpvel;
  float phys_falldelta5;
  float phys_falldelta10;
  float rs_waterjump;
  float rs_teleport;
  float rs_barrierjump;
  float rs_startcrouch;
  float rs_startgrapple;
  float rs_startwalkoffledge;
  float rs_startjump;
  float rs_rocketjump;
  float rs_bfgjump;
  float rs_jumppad;
  float rs_aircontrolledjumppad;
  float rs_funcbob;
  float rs_startelevator;
  float rs_falldamage5;
  float rs_falldamage10;
  float rs_maxfallheight;
  float rs_maxjumpfallheight;
};
static_assert(sizeof(navMoveSettings_t) == 39 * sizeof(float));

struct navWorld_t {
  int32_t loaded;
  int32_t ready;
  int32_t mustWrite;
  int32_t bspChecksum;
  float time;
  int32_t frameCount;
  char fileName[NAV_MAX_PATH];
  char mapName[NAV_MAX_PATH];
  // The lumps, in lump order.
  int32_t numBoxes;
  navBox_t* boxes;
  int32_t numVertexes;
  navVertex_t* vertexes;
  int32_t numPlanes;
  navPlane_t* planes;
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
  int32_t numAreaSettings;
  navAreaSettings_t* areaSettings;
  int32_t reachabilitySize;
  navReachability_t* reachability;
  int32_t numNodes;
  navNode_t* nodes;
  int32_t numPortals;
  navPortal_t* portals;
  int32_t portalIndexSize;
  int32_t* portalIndex;
  int32_t numClusters;
  navCluster_t* clusters;
  int32_t reachProgress;
  navMoveSettings_t moveSettings;
  // Entity links.
  navLink_t* linkHeap;
  int32_t linkHeapSize;
  navLink_t* freeLinks;
  int32_t numFreeLinks;
  navLink_t** areaEntityLinks;
  int32_t maxEntities;
  int32_t maxClients;
  navEntity_t* entities;
};

// The one world record (read only for tests).
const navWorld_t& AAS_World();

int32_t AAS_InitWorld();
// 0, or the reader's code; NAVERR_NAME_TOO_LONG for a name that does not fit.
int32_t AAS_LoadWorld(const char* mapName);
int32_t AAS_WorldFrame(float time);
void AAS_FreeWorld();
int32_t AAS_HasNavData();
int32_t AAS_IsReady();
float AAS_WorldTime();

// ---- File ---------------------------------------------------------------------------

// 0 with the world loaded, or a navLoadResult_t (printed).
int32_t AAS_ReadNavFile(const char* path);
// 1 when every byte was written, else 0 (printed).
int32_t AAS_WriteNavFile(const char* path);
void AAS_SwapNavData();
void AAS_FreeNavData();
// 1 when every number in the loaded arrays lies inside its array and the node
// tree has no cycle; else 0 with the first fault printed (kind 4).
int32_t AAS_ValidateNavData(const char* path);
void AAS_ReportFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Bsp ------------------------------------------------------------------------------

inline constexpr int32_t BSP_MAX_ENTITIES = 2048;

botTrace_t AAS_BspTrace(const float start[3], const float mins[3], const float maxs[3], const float end[3],
                        int32_t passEnt, int32_t contentMask);
int32_t AAS_BspContents(const float point[3]);
int32_t AAS_BspTraceEntity(int32_t ent, const float start[3], const float mins[3], const float maxs[3],
                           const float end[3], int32_t contentMask, botTrace_t* trace);
int32_t AAS_BspInPvs(const float a[3], const float b[3]);
int32_t AAS_BspInPhs(const float a[3], const float b[3]);
void AAS_BspModelBounds(int32_t model, const float angles[3], float mins[3], float maxs[3], float origin[3]);
int32_t AAS_BspLoad();
void AAS_BspFree();
int32_t AAS_BspNextEntity(int32_t ent);
int32_t AAS_BspEntityValue(int32_t ent, const char* key, char* value, int32_t size);
int32_t AAS_BspEntityVector(int32_t ent, const char* key, float v[3]);
int32_t AAS_BspEntityFloat(int32_t ent, const char* key, float* value);
int32_t AAS_BspEntityInt(int32_t ent, const char* key, int32_t* value);
int32_t AAS_BspNumEntities();

// ---- Entities ----------------------------------------------------------------------------

int32_t AAS_UpdateEntity(int32_t ent, const botEntityUpdate_t* state);
void AAS_EntityInfo(int32_t ent, navEntityInfo_t* info);
void AAS_EntityOrigin(int32_t ent, float origin[3]);
int32_t AAS_EntityModelindex(int32_t ent);
int32_t AAS_EntityType(int32_t ent);
int32_t AAS_EntityModelNum(int32_t ent);
void AAS_EntitySize(int32_t ent, float mins[3], float maxs[3]);
int32_t AAS_MoverOriginByModel(int32_t modelIndex, float origin[3]);
int32_t AAS_NextValidEntity(int32_t ent);
int32_t AAS_NearestEntityByModel(const float origin[3], int32_t modelIndex);
int32_t AAS_EntityBestArea(int32_t ent);
navLink_t* AAS_LinkEntity(const float absMins[3], const float absMaxs[3], int32_t ent);
navLink_t* AAS_LinkPresenceBox(const float absMins[3], const float absMaxs[3], int32_t ent, int32_t presenceType);
void AAS_UnlinkFromAreas(navLink_t* links);
int32_t AAS_AreasInBox(const float absMins[3], const float absMaxs[3], int32_t* areas, int32_t maxAreas);
void AAS_InitLinkHeap();
void AAS_FreeLinkHeap();
void AAS_InitAreaEntityLists();
void AAS_FreeAreaEntityLists();
void AAS_ResetEntityLinks();
void AAS_InvalidateEntities();
// The frame step's pass over the entities: those no update reached are unlinked,
// and every one is marked not yet updated for the new frame.
void AAS_EndEntityFrame();
void AAS_FreeEntities();
int32_t AAS_AllocEntities(int32_t count);

// ---- Queries --------------------------------------------------------------------------------

// navTrace_t is in bot_library.h: the movement prediction hands it to modules.

void AAS_PresenceTypeBoundingBox(int32_t presenceType, float mins[3], float maxs[3]);
int32_t AAS_PointAreaNum(const float point[3]);
int32_t AAS_ReachAreaIndexAtPoint(const float point[3]);
int32_t AAS_TraceAreas(const float start[3], const float end[3], int32_t* areas, float (*points)[3],
                       int32_t maxAreas);
int32_t AAS_AreaInfo(int32_t area, navAreaInfo_t* info);
navTrace_t AAS_TraceBoundingBox(const float start[3], const float end[3], int32_t presenceType, int32_t passEnt);
int32_t AAS_AreaCluster(int32_t area);
int32_t AAS_AreaPresenceType(int32_t area);
int32_t AAS_PointPresenceType(const float point[3]);
int32_t AAS_AreaEntityCollision(int32_t area, const float start[3], const float end[3], int32_t presenceType,
                                int32_t passEnt, navTrace_t* trace);
int32_t AAS_PointInsideFace(int32_t faceNum, const float normal[3], const float point[3], float epsilon);
int32_t AAS_InsideFace(int32_t faceNum, const float point[3], float epsilon);
const navFace_t* AAS_AreaGroundFace(int32_t area, const float point[3]);
const navFace_t* AAS_TraceEndFace(const navTrace_t* trace);
void AAS_FacePlane(int32_t faceNum, float normal[3], float* dist);
const navPlane_t* AAS_PlaneFromNum(int32_t planeNum);
float AAS_BoxOriginDistanceFromPlane(const float normal[3], const float mins[3], const float maxs[3], int32_t side);
float AAS_ProjectOntoLine(const float point[3], const float lineStart[3], const float lineEnd[3],
                          float projection[3]);

// ---- Clusters -------------------------------------------------------------------------------

// Builds clusters and portals when the world has none, or when "forceclustering" or
// "forcereachability" is set; marks the world to be written when it did.
void AAS_BuildClusters();

// ---- Routing ----------------------------------------------------------------------------------

// Travel flags: the moves and area contents a route query allows.
inline constexpr int32_t TF_INVALID = 0x1;
inline constexpr int32_t TF_WALK = 0x2;
inline constexpr int32_t TF_CROUCH = 0x4;
inline constexpr int32_t TF_BARRIER_JUMP = 0x8;
inline constexpr int32_t TF_JUMP = 0x10;
inline constexpr int32_t TF_LADDER = 0x20;
inline constexpr int32_t TF_LEDGE_DROP = 0x80;
inline constexpr int32_t TF_SWIM = 0x100;
inline constexpr int32_t TF_WATER_JUMP = 0x200;
inline constexpr int32_t TF_TELEPORT = 0x400;
inline constexpr int32_t TF_ELEVATOR = 0x800;
inline constexpr int32_t TF_ROCKET_JUMP = 0x1000;
inline constexpr int32_t TF_BFG_JUMP = 0x2000;
inline constexpr int32_t TF_GRAPPLE = 0x4000;
inline constexpr int32_t TF_JUMP_PAD = 0x40000;
inline constexpr int32_t TF_AIR = 0x80000;
inline constexpr int32_t TF_WATER = 0x100000;
inline constexpr int32_t TF_SLIME = 0x200000;
inline constexpr int32_t TF_LAVA = 0x400000;
inline constexpr int32_t TF_NO_ENTRY = 0x800000;
inline constexpr int32_t TF_FUNC_BOB = 0x1000000;
inline constexpr int32_t TF_BRIDGE = 0x4000000;
inline constexpr int32_t TF_NOT_TEAM1 = 0x8000000;
inline constexpr int32_t TF_NOT_TEAM2 = 0x10000000;
inline constexpr int32_t TF_DEFAULT = TF_WALK | TF_CROUCH | TF_BARRIER_JUMP | TF_JUMP | TF_LADDER | TF_LEDGE_DROP |
                                      TF_SWIM | TF_WATER_JUMP | TF_TELEPORT | TF_ELEVATOR | TF_JUMP_PAD | TF_AIR |
                                      TF_WATER | TF_FUNC_BOB;
static_assert(TF_DEFAULT == 0x11C0FBE);

int32_t AAS_TravelTypeFlags(int32_t travelType);
int32_t AAS_AreaContentsTravelFlags(int32_t area);
// Hundredths of a second from one point to another inside area, at least 1.
uint16_t AAS_InAreaTravelTime(int32_t area, const float from[3], const float to[3]);
void AAS_SetupRouting();
void AAS_TeardownRouting();
int32_t AAS_RoutingReady();
// 1 with the time and the first reachability (0 when area is the goal), else 0.
int32_t AAS_RouteToGoalArea(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags,
                            int32_t* travelTime, int32_t* reachNum);
int32_t AAS_AreaTravelTimeToGoalArea(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags);
int32_t AAS_ReachabilityToGoalArea(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags);
// State 1 enables, 0 disables, -1 asks; 1 when the area was enabled before.
int32_t AAS_EnableRoutingArea(int32_t area, int32_t enable);
int32_t AAS_AreaReachability(int32_t area);
void AAS_PrintCacheStats();
// Fills the caches between every two areas with reachabilities (nothing calls it).
void AAS_CreateAllRoutingCache();
void AAS_ResetFrameRoutingUpdates();
int32_t AAS_RoutingCacheCount();

// ---- Route cache file ---------------------------------------------------------------------------

// Writes "maps/<map>.rcd" with every cache; 1 when written.
int32_t AAS_DumpRouteCacheFile();
// Reads the file when it fits the loaded world; 1 when its caches were taken, else 0
// (the whole file is ignored, with a warning when it is damaged).
int32_t AAS_LoadRouteCacheFile();

// ---- Movement -----------------------------------------------------------------------------------

void AAS_LoadMoveSettings();
// 1 when a stop event happened or the frames ran out, 0 when one frame's move needed
// more than 21 traces; mins/maxs name the box of STOP_TOUCH_BOX (may be null).
int32_t PredictMovement(navMovePrediction_t* move, int32_t entNum, const float origin[3], int32_t presenceType,
                        int32_t onGround, const float velocity[3], const float cmdMove[3], int32_t cmdFrames,
                        float frameTime, int32_t maxFrames, int32_t stopEvent, int32_t stopAreaNum,
                        const float mins[3], const float maxs[3], int32_t visualize);
int32_t AAS_PredictEntityMovement(navMovePrediction_t* move, int32_t entNum, const float origin[3],
                                  int32_t presenceType, int32_t onGround, const float velocity[3],
                                  const float cmdMove[3], int32_t cmdFrames, float frameTime, int32_t maxFrames,
                                  int32_t stopEvent, int32_t stopAreaNum, int32_t visualize);
int32_t AAS_PredictMovementToBox(navMovePrediction_t* move, int32_t entNum, const float origin[3],
                                 int32_t presenceType, int32_t onGround, const float velocity[3],
                                 const float cmdMove[3], int32_t cmdFrames, float frameTime, int32_t maxFrames,
                                 const float mins[3], const float maxs[3], int32_t visualize);
int32_t AAS_ClipMoveToBox(navTrace_t* trace, const float start[3], const float end[3], int32_t presenceType,
                          const float mins[3], const float maxs[3]);
int32_t AAS_SettleOnFloor(float point[3], const float mins[3], const float maxs[3]);
int32_t AAS_NearLadder(const float point[3]);
int32_t AAS_StandsOnGround(const float origin[3], int32_t presenceType, int32_t passEnt);
int32_t AAS_InLiquid(const float origin[3]);
float AAS_RocketJumpUpSpeed(const float origin[3]);
int32_t AAS_JumpRunUpPoint(const navReachability_t* reach, float point[3]);
int32_t AAS_JumpHorizontalSpeed(const float start[3], const float end[3], float upSpeed, float* speed);

// ---- Forecast -----------------------------------------------------------------------------------

int32_t AAS_ForecastRoute(navRouteForecast_t* forecast, int32_t area, const float origin[3], int32_t goal,
                          int32_t travelFlags, int32_t maxAreas, int32_t maxTime, int32_t stopEvent,
                          int32_t stopContents, int32_t stopTravelFlags, int32_t stopArea);
int32_t AAS_FindDetourGoals(const float startOrigin[3], int32_t startArea, const float goalOrigin[3],
                            int32_t goalArea, int32_t travelFlags, navDetourGoal_t* goals, int32_t maxGoals,
                            int32_t kindMask);
void AAS_CopyReachability(int32_t reachNum, navReachability_t* reach);
int32_t AAS_NextAreaReachability(int32_t area, int32_t reachNum);
int32_t AAS_NextMoverReachability(int32_t reachNum, int32_t modelNum);
int32_t AAS_RandomGoalArea(int32_t area, int32_t travelFlags, int32_t* goalArea, float goalOrigin[3]);
int32_t AAS_NearestHideArea(int32_t ownEnt, const float origin[3], int32_t area, int32_t enemyEnt,
                            const float enemyOrigin[3], int32_t enemyArea, int32_t travelFlags);

// ---- Optimizer ----------------------------------------------------------------------------------

// Keeps only the ladder faces of every area and the edges and vertexes they use,
// renumbered, with the reachabilities' face and edge numbers to match; the world is
// left as it was (with a warning) when the zone cannot hold the new arrays.
void AAS_OptimizeNavData();

// ---- Reach --------------------------------------------------------------------------------------

inline constexpr int32_t AAS_MAX_REACHABILITYSIZE = 65536;

// One working reachability, in the list of the area it leaves (newest first).
struct navReachLink_t {
  int32_t areaNum;
  int32_t faceNum;
  int32_t edgeNum;
  float start[3];
  float end[3];
  int32_t travelType;
  uint16_t travelTime;
  navReachLink_t* next;
};

void AAS_StartReachability();
// Non-zero while something remains to be done.
int32_t AAS_StepReachability();
// A free link, or null once the heap is spent.
navReachLink_t* AAS_TakeReachLink();
void AAS_ReturnReachLink(navReachLink_t* link);
// Prepends link to the list of the area the move leaves.
void AAS_AddReachLink(int32_t fromArea, navReachLink_t* link);
// The area's working list (newest first), null when none or no computation runs.
navReachLink_t* AAS_ReachLinkList(int32_t area);
int32_t AAS_HasReachLink(int32_t fromArea, int32_t toArea);
void AAS_SetupReachLinkHeap();
void AAS_ShutdownReachLinkHeap();
void AAS_CommitReachLinks();
int32_t AAS_FirstUsableLinkArea(const navLink_t* links);
int32_t AAS_BestReachableArea(const float origin[3], const float mins[3], const float maxs[3], float goalOrigin[3]);
int32_t AAS_AreaNoStanding(int32_t area);
int32_t AAS_AreaIsLiquid(int32_t area);
int32_t AAS_TestJumpPadContents(int32_t area);
int32_t AAS_TestNoEntryContents(int32_t area);
int32_t AAS_AreaHasLava(int32_t area);
int32_t AAS_AreaHasSlime(int32_t area);
int32_t AAS_AreaIsGrounded(int32_t area);
int32_t AAS_AreaHasLadder(int32_t area);
int32_t AAS_AreaIsTeleporter(int32_t area);
int32_t AAS_AreaIsClusterPortal(int32_t area);

// Geometry shared by the creators.
float AAS_FaceSurface(const navFace_t* face);
float AAS_ComputeAreaVolume(int32_t area);
void AAS_FaceMidpoint(int32_t faceEntry, float point[3]);
float AAS_AreaGroundSurface(int32_t area);
float AAS_NearestEdgePair(const float p1[3], const float p2[3], const float p3[3], const float p4[3],
                          const navPlane_t* plane1, const navPlane_t* plane2, float bestStart1[3],
                          float bestEnd1[3], float bestDist, float bestStart2[3], float bestEnd2[3]);
float AAS_LandingDelta(float height);
float AAS_PointDistance(const float a[3], const float b[3]);
float AAS_VectorLen(const float v[3]);
// Jump and point measures no creator uses at present.
int32_t AAS_FixedJumpApex();
float AAS_RiseHeight(float speed);
float AAS_MaxJumpReach(float speed);
uint16_t AAS_JumpApexTime();
int32_t AAS_PointBetween(const float p[3], const float a[3], const float b[3]);
void AAS_PointMidway(const float a[3], const float b[3], float m[3]);
int32_t AAS_GapBeyondLanding(const float start[3], const float end[3]);

// Pair creators, in the order the pair pass runs them; 1 when a link was made.
int32_t AAS_MakeSwimReach(int32_t area1, int32_t area2);
int32_t AAS_MakeFloorWalkReach(int32_t area1, int32_t area2);
int32_t AAS_MakeStepReach(int32_t area1, int32_t area2);
int32_t AAS_MakeLadderReach(int32_t area1, int32_t area2);
int32_t AAS_MakeJumpReach(int32_t area1, int32_t area2);
int32_t AAS_MakeGrappleReach(int32_t area1, int32_t area2);
int32_t AAS_MakeRocketJumpReach(int32_t area1, int32_t area2);
// Per-area and entity creators of the storing step.
void AAS_MakeLedgeDropReaches(int32_t area);
void AAS_FlagWeaponJumpTargets();
int32_t AAS_NotTeamBits(int32_t ent);
void AAS_MakeJumpPadReaches();
void AAS_MakeTeleportReaches();
void AAS_MakeElevatorReaches();
void AAS_MakeFuncBobReaches();
int32_t AAS_JumpPadBestArea(const float origin[3], const float mins[3], const float maxs[3]);
// A trigger_push's take-off origin, absolute box and throw velocity; 1 when usable.
int32_t AAS_ReadJumpPad(int32_t ent, float origin[3], float absMins[3], float absMaxs[3], float velocity[3]);
// Working links (not in any area's list, chained through next) from the areas whose
// ground comes near the platform outline points[0..numPoints-1], towards it (1) or
// away from it (0); the caller hands them back with AAS_ReturnReachLink.
navReachLink_t* AAS_FindPlatformLinks(const float (*points)[3], int32_t numPoints, const navPlane_t* plane,
                                      int32_t towards);

// ---- Debug --------------------------------------------------------------------------------------

// Drawing goes through the host's debug line and polygon slots; colours are 1 to 5.
// Pooled lines keep their slot until AAS_ClearDebugLines; lasting lines are never released.
void AAS_ClearDebugPolygons();
void AAS_AddDebugPolygon(int32_t colour, int32_t numPoints, const float (*points)[3]);
void AAS_ClearDebugLines();
void AAS_DrawDebugLine(const float start[3], const float end[3], int32_t colour);
void AAS_DrawLastingLine(const float start[3], const float end[3], int32_t colour);
void AAS_DrawAxisCross(const float point[3], int32_t colour, float size);
void AAS_DrawLastingCross(const float point[3], int32_t colour, float size);
void AAS_DrawPlaneSign(const float point[3], int32_t axis, const float normal[3], float dist, int32_t colour);
void AAS_DrawBoxOutline(const float origin[3], const float mins[3], const float maxs[3]);
void AAS_DrawArrowLine(const float start[3], const float end[3], int32_t lineColour, int32_t headColour);
void AAS_DrawFaceEdges(int32_t faceNum);
void AAS_DrawFacePolygon(int32_t faceNum, int32_t colour, int32_t flipped);
void AAS_DrawAreaEdges(int32_t area, int32_t groundOnly);
void AAS_DrawAreaPolygons(int32_t area, int32_t colour, int32_t groundOnly);
void AAS_DrawReachability(const navReachability_t* reach);
void AAS_CycleAreaReaches(int32_t area);
void AAS_ShowClusterFlood(const float point[3]);

// ---- The writable world and what the navigation files hand each other ----


// The one navigation world (file-static in world.cpp).
navWorld_t& aasWorld();

// ---- Route caches (routing.cpp), shared with the route cache file ----

inline constexpr int32_t RC_PORTAL = 0;
inline constexpr int32_t RC_AREA = 1;
inline constexpr int32_t ROUTE_CACHE_RECORD_SIZE = 64;  // bytes a cache counts before its 3 n entry bytes

struct navRouteCache_t {
  int32_t type;
  float time;
  int32_t size;  // 64 + 3 n, the size the statistics, the bound and the file count
  int32_t cluster;
  int32_t areaNum;
  float origin[3];
  float startTravelTime;
  int32_t travelFlags;
  int32_t numEntries;
  navRouteCache_t* prev;
  navRouteCache_t* next;
  navRouteCache_t* timePrev;
  navRouteCache_t* timeNext;
  uint16_t* travelTimes;
  uint8_t* reachIndex;
};

// A zeroed cache of entries entries, counted in the cache size; null without memory.
navRouteCache_t* routeCacheAlloc(int32_t entries);
// Puts a filled cache at the head of its goal's list and at the newest end of the use order.
void routeCacheAdopt(navRouteCache_t* cache);
// Every cache of the type: portal caches by goal area, area caches by cluster and cluster area.
void routeCacheVisit(int32_t type, void (*visit)(const navRouteCache_t*, void*), void* context);
// The areas a reachability passes through on its way (*areas gets them); 0 when it
// passes none or routing is not set up.
int32_t routeReachAreas(int32_t reachNum, const int32_t** areas);

// ---- Forecasts and detours (forecast.cpp) ----

// Sizes the detour work arrays for the loaded map and drops the hide-area table.
void forecastLoadMap();
// Releases every forecast and detour array.
void forecastShutdown();

// ---- Reachability geometry (reachability_geometry.cpp), shared by the creators ----

// The first and second vertex of a signed edge entry, as seen from the face listing it.
void reachEdgeVertices(int32_t edgeEntry, float first[3], float second[3]);
