// Navigation worlds the bot tests, the server's bot glue tests and the route cache
// fuzz target build with mknav: walk reachabilities between the areas that share a
// face, and the line of four areas the route cache file is written for.
// Header only, over mknav-lib (which the programs that include it link).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bots/nav_file.h"
#include "mknav/mknav.h"

namespace nav_worlds {

// Two rooms joined by a hole in the wall between them, a player start in the first.
inline const char* const TWO_ROOMS =
    "room -256 -256 0 0 256 128\nroom 16 -256 0 272 256 128\nhole -4 -64 0 20 64 96\n"
    "entity info_player_start origin \"-128 0 40\"\n";

// Walk reachabilities (travel type 2) between every two areas that share a face
// without FF_SOLID and that keep returns true for, from centre to centre with
// time 100: mknav leaves reachabilities to the library, routing and clustering
// tests need some.
template <typename Keep>
inline void connectAreas(mknavWorld_t* world, Keep keep) {
  world->reachability.assign(1, navReachability_t{});
  for (size_t a = 1; a < world->areas.size(); a++) {
    navAreaSettings_t& s = world->settings[a];
    s.firstReach = static_cast<int32_t>(world->reachability.size());
    s.numReach = 0;
    const navArea_t& area = world->areas[a];
    for (int32_t f = 0; f < area.numFaces; f++) {
      const int32_t faceNum = std::abs(world->faceIndex[static_cast<size_t>(area.firstFace + f)]);
      const navFace_t& face = world->faces[static_cast<size_t>(faceNum)];
      const int32_t other = face.frontArea == static_cast<int32_t>(a) ? face.backArea : face.frontArea;
      if ((face.faceFlags & FF_SOLID) || other <= 0 || !keep(static_cast<int32_t>(a), other)) {
        continue;
      }
      navReachability_t r = {};
      r.areaNum = other;
      r.faceNum = faceNum;
      for (int k = 0; k < 3; k++) {
        r.start[k] = area.center[k];
        r.end[k] = world->areas[static_cast<size_t>(other)].center[k];
      }
      r.travelType = 2;
      r.travelTime = 100;
      world->reachability.push_back(r);
      s.numReach++;
    }
  }
}

inline void connectAreas(mknavWorld_t* world) {
  connectAreas(world, [](int32_t, int32_t) { return true; });
}

// One hand-made reachability: from area, to area, travel type and time.
struct handReach_t {
  int32_t from;
  int32_t to;
  int32_t type;
  int32_t time;
};

// Each reachability followed by its way back.
inline std::vector<handReach_t> bothWays(const std::vector<handReach_t>& reaches) {
  std::vector<handReach_t> all;
  for (const handReach_t& r : reaches) {
    all.push_back(r);
    all.push_back({r.to, r.from, r.type, r.time});
  }
  return all;
}

// Replaces every area's reachabilities by the given ones (each area's in the order
// given) and takes AF_GROUNDED off every area (so clustering finds no portal but
// the forced ones). They start and end at the world origin, or with atCentres at
// the centres of their areas.
inline void setReaches(mknavWorld_t* world, const std::vector<handReach_t>& reaches, bool atCentres) {
  world->reachability.assign(1, navReachability_t{});
  for (size_t a = 1; a < world->areas.size(); a++) {
    navAreaSettings_t& s = world->settings[a];
    s.areaFlags &= ~AF_GROUNDED;
    s.firstReach = static_cast<int32_t>(world->reachability.size());
    s.numReach = 0;
    for (const handReach_t& r : reaches) {
      if (r.from != static_cast<int32_t>(a)) {
        continue;
      }
      navReachability_t reach = {};
      reach.areaNum = r.to;
      reach.travelType = r.type;
      reach.travelTime = static_cast<uint16_t>(r.time);
      if (atCentres) {
        for (int32_t k = 0; k < 3; k++) {
          reach.start[k] = world->areas[a].center[k];
          reach.end[k] = world->areas[static_cast<size_t>(r.to)].center[k];
        }
      }
      world->reachability.push_back(reach);
      s.numReach++;
    }
  }
}

// Walks of travelTime between the areas of each pair, both ways for twoWay and
// from first to second for oneWay (the one-way walks first), at the origin.
inline void linkAreas(mknavWorld_t* world, const std::vector<std::pair<int32_t, int32_t>>& twoWay,
                      const std::vector<std::pair<int32_t, int32_t>>& oneWay, int32_t travelTime) {
  std::vector<handReach_t> reaches;
  for (const auto& [from, to] : oneWay) {
    reaches.push_back({from, to, TT_WALK, travelTime});
  }
  std::vector<handReach_t> pairs;
  for (const auto& [from, to] : twoWay) {
    pairs.push_back({from, to, TT_WALK, travelTime});
  }
  for (const handReach_t& r : bothWays(pairs)) {
    reaches.push_back(r);
  }
  setReaches(world, reaches, false);
}

// On a world of TWO_ROOMS: areas 1-2-3-4 joined in a line by walks of stepTime
// each way, area 3 a forced portal.
inline void joinAreasInLine(mknavWorld_t* world, int32_t stepTime) {
  linkAreas(world, {{1, 2}, {2, 3}, {3, 4}}, {}, stepTime);
  world->settings[3].contents |= AC_VIEW_PORTAL;
}

}  // namespace nav_worlds
