// The sample game's events in the server with one player of the tests' own over
// UDP: the footsteps, the pickup and the shots in the player's state and on its
// entity, the door's start and stop on the door's entity, and the short-lived entity
// that carries a shot's line into the snapshots and is freed after it. The level's
// music in its configuration string. The server's frames run on the fixture's clock.
#include <gtest/gtest.h>

#include <vector>

#include "server/client_script.h"

namespace {

using namespace svtest;

// The sample game's event numbers (game/shared/game_events.h) and the rest it uses.
enum : int32_t {
  EVENT_FOOTSTEP = 1,
  EVENT_SHOT = 2,
  EVENT_PICKUP = 3,
  EVENT_DOOR_START = 4,
  EVENT_DOOR_STOP = 5,
  EVENT_SHOT_LINE = 6,
  ET_EVENTS = 16,
  CS_MUSIC = 3,
  EVENT_NUMBER_MASK = 0xff,
  EVENT_REPEAT_MASK = 0x300,
};
constexpr int32_t WP_NAILER = 1;
constexpr int32_t RIVETER_ITEM = 3;
constexpr int32_t DOOR_ENTITY = 64;
constexpr int32_t FRAME_MSEC = 50;

struct Event {
  int32_t event, parm;
  bool operator==(const Event& other) const { return event == other.event && parm == other.parm; }
};
void PrintTo(const Event& e, std::ostream* os) { *os << "{" << e.event << ", " << e.parm << "}"; }

class GameEvents : public NetServerTest {
 protected:
  // One command and one server frame; the player state's new events join events_,
  // and every event word the player's and the door's entities showed joins theirs.
  void frame(ScriptedClient& player, int8_t forward, int32_t buttons = 0, int32_t yaw = 0) {
    time_ += FRAME_MSEC;
    userCmd_t cmd{};
    cmd.serverTime = time_;
    cmd.moveForward = forward;
    cmd.buttons = buttons;
    cmd.angles[1] = yaw;
    player.sendMessage({}, {cmd}, svLevel().serverId);
    pump();
    PrintedBy([] { SV_AdvanceFrame(FRAME_MSEC); });
    const playerState_t* ps = SV_GameClientByNum(0);
    for (; seen_ < ps->eventSequence; seen_++) events_.push_back({ps->events[seen_ & 1], ps->eventParms[seen_ & 1]});
    const gameEntity_t* self = SV_GameEntityByNum(0);
    if (self->s.event != lastPlayerWord_) playerWords_.push_back(self->s.event);
    lastPlayerWord_ = self->s.event;
    const gameEntity_t* door = SV_GameEntityByNum(DOOR_ENTITY);
    if (door->s.event != lastDoorWord_) doorWords_.push_back(door->s.event);
    lastDoorWord_ = door->s.event;
  }
  std::vector<int32_t> eventsOf(int32_t kind) const {
    std::vector<int32_t> parms;
    for (const Event& e : events_) {
      if (e.event == kind) parms.push_back(e.parm);
    }
    return parms;
  }
  // The event entities of a shot's line in the module's table.
  static std::vector<int32_t> shotLines() {
    std::vector<int32_t> found;
    for (int32_t n = 64; n < 256; n++) {
      if (SV_GameEntityByNum(n)->s.eType == ET_EVENTS + EVENT_SHOT_LINE) found.push_back(n);
    }
    return found;
  }

  int32_t time_ = 500;
  int32_t seen_ = 0;
  std::vector<Event> events_;
  int32_t lastPlayerWord_ = 0, lastDoorWord_ = 0;
  std::vector<int32_t> playerWords_, doorWords_;
};

TEST_F(GameEvents, WalkingThroughTheHallStepsPicksUpAndOpensTheDoor) {
  ScriptedClient player("127.0.0.1", port_);
  ASSERT_NE(connectAndLoad(player), nullptr);
  seen_ = SV_GameClientByNum(0)->eventSequence;
  // East from the spawn point over the riveter (x -160) and through the door (x 0).
  for (int32_t t = 0; t < 1500; t += FRAME_MSEC) frame(player, 127);

  // Footsteps at a steady stride, the four sounds in turn; standing makes none.
  const std::vector<int32_t> steps = eventsOf(EVENT_FOOTSTEP);
  ASSERT_GE(steps.size(), 4u) << testing::PrintToString(events_);
  for (size_t i = 1; i < steps.size(); i++) EXPECT_EQ(steps[i], (steps[i - 1] + 1) % 4);
  EXPECT_EQ(eventsOf(EVENT_PICKUP), std::vector<int32_t>{RIVETER_ITEM});
  const size_t walked = events_.size();
  for (int32_t t = 0; t < 500; t += FRAME_MSEC) frame(player, 0);
  EXPECT_TRUE(eventsOf(EVENT_FOOTSTEP).size() == steps.size()) << "steps while standing";
  EXPECT_GE(events_.size(), walked);

  // The player's entity showed the events for the others; each one's word differs
  // from the one before by its repeat bits even when the event is the same, and the
  // word is cleared (its repeat bits kept) once held long enough.
  ASSERT_GE(playerWords_.size(), 2u);
  bool sawPickup = false;
  for (size_t i = 0; i < playerWords_.size(); i++) {
    sawPickup = sawPickup || (playerWords_[i] & EVENT_NUMBER_MASK) == EVENT_PICKUP;
    if (i > 0) {
      EXPECT_NE(playerWords_[i], playerWords_[i - 1]);
    }
  }
  EXPECT_TRUE(sawPickup) << testing::PrintToString(playerWords_);
  EXPECT_EQ(SV_GameEntityByNum(0)->s.event & EVENT_NUMBER_MASK, 0) << "held past its time";

  // The door started when the player came near and stopped at the top, on its own
  // entity; once the player had gone on, it started down and stopped shut.
  for (int32_t t = 0; t < 1500; t += FRAME_MSEC) frame(player, 0);
  std::vector<int32_t> doorEvents;
  for (const int32_t word : doorWords_) {
    if (word & EVENT_NUMBER_MASK) doorEvents.push_back(word & EVENT_NUMBER_MASK);
  }
  EXPECT_EQ(doorEvents, (std::vector<int32_t>{EVENT_DOOR_START, EVENT_DOOR_STOP, EVENT_DOOR_START, EVENT_DOOR_STOP}))
      << testing::PrintToString(doorWords_);
  EXPECT_EQ(SV_GameEntityByNum(DOOR_ENTITY)->link.worldOrigin[2], 0.0f);
  EXPECT_EQ(SV_GameEntityByNum(DOOR_ENTITY)->s.event & EVENT_NUMBER_MASK, 0);
}

TEST_F(GameEvents, AShotSoundsAndLeavesItsLineForAWhile) {
  ScriptedClient player("127.0.0.1", port_);
  ASSERT_NE(connectAndLoad(player), nullptr);
  frame(player, 0);
  seen_ = SV_GameClientByNum(0)->eventSequence;
  const playerState_t* ps = SV_GameClientByNum(0);
  ASSERT_TRUE(shotLines().empty());

  // A shot east along the hall: the shot in the player's state, and an entity from
  // the eye to the wall it struck, linked over the whole line.
  frame(player, 0, 1);
  EXPECT_EQ(eventsOf(EVENT_SHOT), std::vector<int32_t>{WP_NAILER});
  std::vector<int32_t> lines = shotLines();
  ASSERT_EQ(lines.size(), 1u);
  const gameEntity_t* line = SV_GameEntityByNum(lines[0]);
  EXPECT_EQ(line->link.isLinked, 1);
  EXPECT_NEAR(line->s.pos.trBase[0], ps->origin[0], 0.01f);
  EXPECT_NEAR(line->s.pos.trBase[2], ps->origin[2] + static_cast<float>(ps->viewheight), 0.01f);
  // The shut door at x 0 stops it.
  EXPECT_NEAR(line->s.origin2[0], 0.0f, 1.0f);
  EXPECT_NEAR(line->s.origin2[1], line->s.pos.trBase[1], 0.01f);
  EXPECT_EQ(line->s.eventParm, WP_NAILER);
  EXPECT_EQ(line->s.otherEntityNum, 0);
  EXPECT_EQ(line->s.otherEntityNum2, DOOR_ENTITY);
  EXPECT_NEAR(line->link.boundsMax[0], line->s.origin2[0] - line->s.pos.trBase[0], 0.01f);
  EXPECT_EQ(line->link.contentMask, 0) << "nothing collides with it";
  const int32_t madeAt = line->s.time;

  // It reaches the player's snapshots while it lives, and is freed after.
  bool inSnapshot = false;
  for (int32_t t = 0; t < 250; t += FRAME_MSEC) {
    frame(player, 0);
    player.replies();
    const Snapshot* snap = player.latest();
    if (snap && snap->entities.count(lines[0]) && snap->entities.at(lines[0]).time == madeAt) inSnapshot = true;
  }
  EXPECT_TRUE(inSnapshot);
  for (int32_t t = 0; t < 200; t += FRAME_MSEC) frame(player, 0);
  EXPECT_TRUE(shotLines().empty());
  EXPECT_EQ(line->link.isLinked, 0);

  // The refire time holds the shot after the next.
  frame(player, 0, 1);
  frame(player, 0, 1);
  EXPECT_EQ(eventsOf(EVENT_SHOT).size(), 2u) << "the nailer fires twice a second";
  EXPECT_EQ(shotLines().size(), 1u) << "a new line, its number not yet the freed one's";
  EXPECT_NE(shotLines()[0], lines[0]);
}

TEST_F(GameEvents, TheMapsMusicIsInItsConfigurationString) {
  EXPECT_STREQ(svLevel().configStrings[CS_MUSIC], "music/undertow.wav");
}

}  // namespace
