// RoQ cinematics: films written by tools/mkroq played through the slots, frame by
// frame against what the writer says a correct player shows (exactly) and against the
// writer's source pictures (within the codec's error); the slot rules (the same path
// twice, 16 open, looping, holding, stopping, switching between videos), broken files
// stopping with a message, the sound through raw stream 0 of the real mixer, the
// "cinematic" command's hold on the connection, and bad handles at every entry.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "client_testing.h"
#include "mkroq/mkroq.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

using namespace cltest;

// The client clock at which frame `index` (0 first) is due.
int32_t dueAt(int32_t index) { return ((index + 1) * 100 + 2) / 3; }

// Built from the iterator pair, so zero bytes inside a film survive; the fixture's file writer
// takes its content as a string.
std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Mean absolute difference per colour byte, in steps of 0 to 255. The second picture must hold at
// least as many bytes as the first, and the first at least one pixel, since the sum is divided by
// the count of colour bytes.
double meanError(const std::vector<uint8_t>& a, const uint8_t* b) {
  int64_t sum = 0;
  int64_t count = 0;
  for (size_t i = 0; i < a.size(); i++) {
    // Bytes 3, 7, 11 and so on are alpha; counting them would pull the mean down, as opaque
    // pictures agree there.
    if ((i & 3) == 3) continue;
    sum += std::abs(static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]));
    count++;
  }
  return static_cast<double>(sum) / static_cast<double>(count);
}

// Picture i is the writer's test pattern number i, so the index alone sets what differs between
// the frames of one film.
std::vector<mkroq::picture_t> film(int32_t width, int32_t height, int32_t frames) {
  std::vector<mkroq::picture_t> out;
  for (int32_t i = 0; i < frames; i++) out.push_back(mkroq::TestPattern(width, height, i));
  return out;
}

// Shared ground for the film tests: putFilm writes a file, play opens it, stepAt sets the clock
// and runs the player, and frameOf reads the picture it holds. The client clock is global and
// moves only when a test sets it, so each decoded frame follows from the times given to stepAt.
class ClientCinematics : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Cvar_Get("r_inGameVideo", "1", 0);
    Cvar_Get("nextmap", "", 0);
    Cvar_AssignString("developer", "1");
    // A clock at zero lets dueAt values serve as absolute times for a video opened before the
    // clock moves.
    clHost().realTime = 0;
    clLink().state = CONN_DISCONNECTED;
  }
  void TearDown() override {
    // Closes whatever a test left playing, so that the next test finds slot 0 free, as several of
    // them expect.
    PrintedBy([] { CIN_CloseAll(); });
    ClientTest::TearDown();
  }
  // Writes a film into the game directory's video folder.
  void put(const std::string& name, const std::vector<uint8_t>& file) { files_.write("video/" + name, bytesOf(file)); }
  // The returned result carries the pictures a correct player shows, which the tests compare with
  // the decoded frames.
  mkroq::result_t putFilm(const std::string& name, int32_t w, int32_t h, int32_t frames,
                          mkroq::options_t options = {}) {
    mkroq::result_t r = mkroq::WriteRoq(film(w, h, frames), options);
    put(name, r.file);
    return r;
  }
  // Opens a video and runs it once at the same clock: that run takes the info chunk,
  // which starts the video's clock, so frame i is due at dueAt(i) after it.
  static int32_t play(const std::string& name, int32_t flags, std::string* printed = nullptr) {
    // Neither a slot nor the -1 of a refused open, so a call that never assigned the handle can be
    // told from both.
    int32_t handle = -2;
    const std::string text = PrintedBy([&] {
      handle = CIN_PlayCinematic(name.c_str(), 0, 0, 320, 240, flags);
      // A refused open is not stepped, which leaves the text with nothing but the messages of the
      // open itself.
      if (handle >= 0) CIN_StepPlayback(handle);
    });
    if (printed != nullptr) *printed = text;
    return handle;
  }
  // Sets the clock to an absolute time, not a step forward, and runs the video once. Text is
  // appended here while play overwrites it, so passing one string to play and then to several
  // steps gathers the messages of the whole run.
  static int32_t stepAt(int32_t handle, int32_t clock, std::string* printed = nullptr) {
    clHost().realTime = clock;
    int32_t status = -1;
    const std::string text = PrintedBy([&] { status = CIN_StepPlayback(handle); });
    if (printed != nullptr) *printed += text;
    return status;
  }
  // Null once the slot is free. Otherwise the pointer leads to the stream's current picture, so a
  // test that needs the bytes later copies them.
  static const uint8_t* frameOf(int32_t handle) {
    const roqStream_t* s = CIN_StreamOf(handle);
    return s == nullptr ? nullptr : Roq_CurrentFrame(*s);
  }
};

TEST_F(ClientCinematics, FramesMatchTheWriterExactlyAndTheSourceWithinTheCodecsError) {
  struct filmCase_t {
    const char* what;
    int32_t width, height, frames;
    bool packets;
    int32_t motionRange;
  };
  const filmCase_t cases[] = {
      {"square with motion", 128, 128, 8, false, 4},
      {"chunks in packets", 64, 64, 5, true, 4},
      // Four times as wide as high: motion vectors count double.
      {"wide", 256, 64, 6, false, 8},
      {"without motion", 96, 48, 4, false, 0},
      {"largest", 512, 512, 1, false, 0},
  };
  for (const filmCase_t& f : cases) {
    SCOPED_TRACE(f.what);
    mkroq::options_t options;
    options.packets = f.packets;
    options.motionRange = f.motionRange;
    const std::vector<mkroq::picture_t> source = film(f.width, f.height, f.frames);
    const mkroq::result_t written = mkroq::WriteRoq(source, options);
    // The cases share one path. That works because the previous case ran its film to the end and
    // freed the slot; a path still open would give back its old slot instead of opening the new
    // film.
    put("film.roq", written.file);
    clHost().realTime = 0;
    const int32_t handle = play("film.roq", 0);
    ASSERT_GE(handle, 0);
    // One step per frame, at 34, 67, 100 ms and so on: thirds of 100 ms rounded up, so that the
    // frame is due and the next is not. The decoded count must then be exactly i + 1.
    for (int32_t i = 0; i < f.frames; i++) {
      EXPECT_EQ(stepAt(handle, dueAt(i)), CIN_PLAYING) << "frame " << i;
      const roqStream_t* s = CIN_StreamOf(handle);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->framesDecoded, i + 1);
      EXPECT_EQ(s->frameWidth, f.width);
      EXPECT_EQ(s->frameHeight, f.height);
      const uint8_t* shown = frameOf(handle);
      ASSERT_NE(shown, nullptr);
      // The writer's picture already includes the coding loss, so it must match byte for byte. All
      // frames of a film have one size, which is why the size of the first serves for each.
      EXPECT_EQ(std::memcmp(shown, written.shown[static_cast<size_t>(i)].rgba.data(), written.shown[0].rgba.size()), 0)
          << "frame " << i << " differs from what the writer shows";
      // The source was not coded, so it is held to a mean error below 6 of 255 per colour byte.
      EXPECT_LT(meanError(source[static_cast<size_t>(i)].rgba, shown), 6.0) << "frame " << i;
    }
    // Past the end: stopped, and the slot freed.
    EXPECT_EQ(stepAt(handle, dueAt(f.frames + 2)), CIN_STOPPED);
    EXPECT_EQ(CIN_StreamOf(handle), nullptr);
  }
}

// The test counts on the lowest free slot being handed out, and keeps slot 0 taken by a.roq from
// start to end.
TEST_F(ClientCinematics, SlotRulesSamePathSixteenOpenAndTheSeventeenthDrops) {
  putFilm("a.roq", 32, 32, 2);
  const int32_t first = play("a.roq", 0);
  ASSERT_EQ(first, 0);
  EXPECT_EQ(play("a.roq", 0), first) << "the same path gives the same slot";
  EXPECT_EQ(play("video/a.roq", 0), first) << "a name with a folder is taken as it is";
  // The full-screen flag always opens a slot of its own.
  const int32_t full = play("a.roq", CIN_FULLSCREEN);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(clLink().state, CONN_CINEMATIC);
  // Halting the full-screen video gives slot 1 back as well as the old connection state; the loop
  // below needs that slot free to start at 1.
  PrintedBy([full] { CIN_HaltCinematic(full); });
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  // With a.roq in slot 0, opening v1 to v15 fills the remaining slots, so the next new path has
  // nowhere to go.
  for (int32_t i = 1; i < MAX_CINEMATICS; i++) {
    putFilm("v" + std::to_string(i) + ".roq", 32, 32, 1);
    EXPECT_EQ(play("v" + std::to_string(i) + ".roq", 0), i);
  }
  putFilm("extra.roq", 32, 32, 1);
  EXPECT_EQ(DropTextOf([] { CIN_PlayCinematic("extra.roq", 0, 0, 10, 10, 0); }), "CIN_HandleForVideo: none free");
  // Closing one frees its slot for the next.
  PrintedBy([] { CIN_HaltCinematic(7); });
  EXPECT_EQ(play("extra.roq", 0), 7);
}

TEST_F(ClientCinematics, MissingEmptyAndForeignFilesGiveNoHandle) {
  files_.write("video/empty.roq", "");
  // Text that is not empty gets past the size check and fails on the file's signature, a different
  // refusal from the two cases of no data.
  files_.write("video/text.roq", "this is not a film at all");
  struct openCase_t {
    const char* name;
    const char* printed;
  };
  const openCase_t cases[] = {{"none.roq", "play(video/none.roq), ROQSize<=0\n"},
                              {"empty.roq", "play(video/empty.roq), ROQSize<=0\n"},
                              {"text.roq", "trFMV::play(), invalid RoQ ID\n"}};
  for (const openCase_t& c : cases) {
    std::string printed;
    EXPECT_EQ(play(c.name, 0, &printed), -1) << c.name;
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
  // None of them kept a slot.
  putFilm("good.roq", 32, 32, 1);
  // Slot 0 shows that the three refused opens each gave their slot back; one kept slot would make
  // this 1.
  EXPECT_EQ(play("good.roq", 0), 0);
}

TEST_F(ClientCinematics, LoopRestartsHoldKeepsTheLastFrameAndFifteenFramesASecondStillRunsAtThirty) {
  mkroq::options_t slow;
  // The rate goes into the film's info, and the stream reports it back as 15, but the timing does
  // not follow it: at 15 a second the third frame would be due at 200 ms, not 100.
  slow.fps = 15;
  const mkroq::result_t r = putFilm("loop.roq", 32, 32, 3, slow);
  const int32_t loop = play("loop.roq", CIN_LOOP);
  ASSERT_GE(loop, 0);
  EXPECT_EQ(CIN_StreamOf(loop)->fps, 15);
  // Frame 2 is due at 100 ms, as at 30 a second.
  EXPECT_EQ(stepAt(loop, dueAt(2)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(loop)->framesDecoded, 3);
  // The end of the file: restarted from the first frame with its own clock, and
  // playing on.
  EXPECT_EQ(stepAt(loop, dueAt(3)), CIN_PLAYING);
  // At 134 ms a fourth frame is due and the film has three, so this run restarted it. The count of
  // -1 marks a stream that has decoded nothing since its start.
  EXPECT_EQ(CIN_StreamOf(loop)->framesDecoded, -1);
  // A second run at the same 134 ms takes the info chunk and starts the new clock there, so the
  // first frame is due at 134 + 34 = 168 ms.
  EXPECT_EQ(stepAt(loop, dueAt(3)), CIN_PLAYING);
  EXPECT_EQ(stepAt(loop, dueAt(3) + dueAt(0)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(loop)->framesDecoded, 1);
  EXPECT_EQ(std::memcmp(frameOf(loop), r.shown[0].rgba.data(), r.shown[0].rgba.size()), 0);
  // Closed before the same name is opened with another flag; otherwise play would return the
  // looping slot.
  PrintedBy([loop] { CIN_HaltCinematic(loop); });

  const int32_t hold = play("loop.roq", CIN_HOLD);
  ASSERT_GE(hold, 0);
  EXPECT_EQ(stepAt(hold, dueAt(2)), CIN_PLAYING);
  // The clock stood at 168 ms when this video opened, so 367 ms is 199 ms into it, beyond the
  // third and last frame at 100 ms.
  EXPECT_EQ(stepAt(hold, dueAt(10)), CIN_IDLE);
  EXPECT_EQ(stepAt(hold, dueAt(20)), CIN_IDLE);
  ASSERT_NE(frameOf(hold), nullptr);
  EXPECT_EQ(std::memcmp(frameOf(hold), r.shown[2].rgba.data(), r.shown[2].rgba.size()), 0);
  PrintedBy([hold] { CIN_HaltCinematic(hold); });

  // A looping video stopped by a chunk it cannot take reports one run with status 5,
  // then plays again.
  std::vector<uint8_t> broken(r.file.begin(), r.file.begin() + 24);
  // An empty chunk with an unknown id, directly after the info chunk, stops the film before any
  // frame.
  mkroq::AppendChunkHeader(&broken, 0x1055, 0, 0);
  put("broken.roq", broken);
  clHost().realTime = 0;
  const int32_t again = play("broken.roq", CIN_LOOP);
  EXPECT_EQ(stepAt(again, dueAt(0)), CIN_RESTARTED);
  EXPECT_EQ(stepAt(again, dueAt(0)), CIN_PLAYING);
}

TEST_F(ClientCinematics, TwoVideosRunAlternatelyRestartFromTheirFirstFrame) {
  const mkroq::result_t a = putFilm("a.roq", 32, 32, 4);
  // The second film is twice as wide, so pictures left over from the other video could not pass
  // for its own.
  const mkroq::result_t b = putFilm("b.roq", 64, 32, 4);
  const int32_t ha = play("a.roq", 0);
  const int32_t hb = play("b.roq", 0);
  ASSERT_GE(ha, 0);
  ASSERT_GE(hb, 0);
  // b opened last and holds the decoder; a takes it over and starts again.
  EXPECT_EQ(stepAt(hb, dueAt(1)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(hb)->framesDecoded, 2);
  EXPECT_EQ(stepAt(ha, dueAt(1)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(ha)->framesDecoded, -1) << "restarted, nothing decoded yet";
  // This run takes the info chunk at 67 ms, which puts the first frame at 67 + 34 = 101 ms.
  stepAt(ha, dueAt(1));
  EXPECT_EQ(stepAt(ha, dueAt(1) + dueAt(0)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(ha)->framesDecoded, 1);
  EXPECT_EQ(std::memcmp(frameOf(ha), a.shown[0].rgba.data(), a.shown[0].rgba.size()), 0);
  // Running a took the decoder away from b, so b loses its two decoded frames and starts over at
  // 200 ms; its first frame then comes at 234 ms.
  EXPECT_EQ(stepAt(hb, dueAt(5)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(hb)->framesDecoded, -1);
  stepAt(hb, dueAt(5));
  EXPECT_EQ(stepAt(hb, dueAt(5) + dueAt(0)), CIN_PLAYING);
  EXPECT_EQ(CIN_StreamOf(hb)->framesDecoded, 1);
  EXPECT_EQ(std::memcmp(frameOf(hb), b.shown[0].rgba.data(), b.shown[0].rgba.size()), 0);
}

TEST_F(ClientCinematics, BrokenFilesStopWithAMessage) {
  const mkroq::result_t good = mkroq::WriteRoq(film(32, 32, 2), {});
  struct brokenCase_t {
    const char* what;
    std::vector<uint8_t> file;
    const char* printed;
  };
  // The first frame's chunks follow the header (with the info chunk's header) and the
  // info chunk's 8 bytes.
  std::vector<uint8_t> unknown(good.file.begin(), good.file.begin() + 24);
  mkroq::AppendChunkHeader(&unknown, 0x1055, 4, 0);
  unknown.insert(unknown.end(), {1, 2, 3, 4});
  std::vector<uint8_t> huge(good.file.begin(), good.file.begin() + 24);
  // One byte over the limit of 65536. The payload is supplied in full below, so the size is what
  // stops the film and not the end of the file.
  mkroq::AppendChunkHeader(&huge, 0x1012, 65537, 0);
  huge.resize(huge.size() + 65537);
  std::vector<uint8_t> signature(good.file.begin(), good.file.begin() + 24);
  mkroq::AppendChunkHeader(&signature, 0x1084, 0, 0);
  // Cutting 40 bytes off the end leaves a chunk whose header promises more data than the file
  // holds.
  std::vector<uint8_t> truncated(good.file.begin(), good.file.end() - 40);
  // Sixteen bytes keep the signature and the header of the info chunk but drop its 8 bytes of
  // data, which are replaced next.
  std::vector<uint8_t> badSize(good.file.begin(), good.file.begin() + 16);
  badSize.insert(badSize.end(), {40, 0, 32, 0, 8, 0, 4, 0});  // 40 is not a whole number of macroblocks
  std::vector<uint8_t> shortFrame(good.file.begin(), good.file.begin() + 24);
  // Room for 256 cells of 2 x 2 pixels at 6 bytes each and one 4 x 4 cell at 4 bytes, 1540 in all.
  // In the argument 0x0001 the high byte 0 stands for 256 and the low byte for the one large cell.
  // The codebook must be complete, so that the frame after it is what fails.
  std::vector<uint8_t> book(256 * 6 + 4, 0);
  mkroq::AppendChunkHeader(&shortFrame, 0x1002, static_cast<uint32_t>(book.size()), 0x0001);
  shortFrame.insert(shortFrame.end(), book.begin(), book.end());
  // Every block split into 2 x 2 cells needs far more than the 4 bytes given.
  mkroq::AppendChunkHeader(&shortFrame, 0x1011, 4, 0);
  shortFrame.insert(shortFrame.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  std::vector<uint8_t> shortBook(good.file.begin(), good.file.begin() + 24);
  // Argument 0 asks for 256 small cells, 1536 bytes before any large ones, and 10 are given.
  mkroq::AppendChunkHeader(&shortBook, 0x1002, 10, 0);
  shortBook.resize(shortBook.size() + 10);

  const brokenCase_t cases[] = {
      {"unknown chunk id", unknown, "RoQ chunk id 0x1055 is unknown"},
      {"chunk over 65536 bytes", huge, "roq_size>65536||roq_id==0x1084"},
      {"second signature", signature, "roq_size>65536||roq_id==0x1084"},
      {"truncated", truncated, "RoQ file ends inside a chunk"},
      {"frame size", badSize, "RoQ frame size 40 x 32 is not supported"},
      {"frame data short", shortFrame, "RoQ frame 0 ends inside its data"},
      {"codebook short", shortBook, "RoQ codebook of 10 bytes is short"},
  };
  for (const brokenCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    put("broken.roq", c.file);
    clHost().realTime = 0;
    std::string printed;
    const int32_t handle = play("broken.roq", 0, &printed);
    // Opening succeeds for all of these, because the signature is intact; the damage shows when
    // the chunks are run.
    ASSERT_GE(handle, 0);
    int32_t status = CIN_PLAYING;
    // Several runs are allowed since the fault may lie behind a good frame, as in the truncated
    // film. The text of the open and of the steps lands in one string.
    for (int32_t i = 0; i < 6 && status == CIN_PLAYING; i++) status = stepAt(handle, dueAt(i), &printed);
    EXPECT_EQ(status, CIN_STOPPED);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    // The video may have freed its slot when it stopped; halting a free slot does no harm, as the
    // test of bad handles checks.
    PrintedBy([handle] { CIN_HaltCinematic(handle); });
    EXPECT_EQ(CIN_StreamOf(handle), nullptr) << "the slot is free again";
  }
}

TEST_F(ClientCinematics, BadHandlesAreRefusedAtEveryEntry) {
  putFilm("a.roq", 32, 32, 1);
  ASSERT_EQ(play("a.roq", 0), 0);
  // Slot 0 is the one in use, so 1 and 15 are in range but free, while -1 and 16 lie just outside.
  for (const int32_t handle : {-1, 1, 15, 16, 1000, -1000}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(CIN_StepPlayback(handle), CIN_STOPPED);
    EXPECT_EQ(CIN_HaltCinematic(handle), CIN_STOPPED);
    // These three return nothing to compare; the check is that they come back without touching a
    // stream.
    CIN_PlaceCinematic(handle, 1, 2, 3, 4);
    CIN_RenderCinematic(handle);
    CIN_PushFrame(handle);
    EXPECT_EQ(CIN_StreamOf(handle), nullptr);
  }
  // The renderer's host table reaches the same entries.
  const refHost_t host = CL_RendererHostForTests();
  EXPECT_EQ(host.CIN_StepPlayback(99), CIN_STOPPED);
  host.CIN_PushFrame(99);
  // The video in slot 0 is still playing after all the refused calls.
  EXPECT_EQ(host.CIN_StepPlayback(0), CIN_PLAYING);
}

// Both modules' cinematic calls reach the same player: a name read from the module
// opens a film, and every handle a module passes is checked by the player.
TEST_F(ClientCinematics, TheModulesCallsReachThePlayer) {
  putFilm("clip.roq", 32, 32, 3);
  // The module addresses 4096 bytes through its mask, and 4 more follow them in the allocation.
  std::vector<uint8_t> image(4096 + 4, 0);
  // Nine bytes: the eight of the name and its closing zero. The offset 64 is what the play call
  // passes as the name's address.
  std::memcpy(image.data() + 64, "clip.roq", 9);
  vm_t module{};
  module.dataImage = image.data();
  module.dataAddressMask = 4096 - 1;
  module.dataAllocated = 4096 + 4;
  struct moduleCase_t {
    const char* name;
    int32_t play;  // the play call's number; stop, run, draw and place follow it
    int32_t (*dispatch)(int32_t*);
    void (*install)(vm_t*);
  };
  const moduleCase_t cases[] = {
      {"ui", 75, CL_DispatchUITrap, CL_SetUIModuleForTests},
      {"cgame", 74, CL_DispatchCGameTrap, CL_SetCGameModuleForTests},
  };
  for (const moduleCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::strcpy(module.name, c.name);
    c.install(&module);
    // Makes a call as a module would: the number first, then the arguments, with the unused words
    // of the block zero.
    auto call = [&](std::vector<int32_t> words) {
      int32_t block[VM_SYSCALL_BLOCK_WORDS] = {};
      for (size_t i = 0; i < words.size(); i++) block[i] = words[i];
      int32_t result = 0;
      PrintedBy([&] { result = c.dispatch(block); });
      return result;
    };
    const int32_t handle = call({c.play, 64, 0, 0, 320, 240, 0});
    ASSERT_GE(handle, 0);
    EXPECT_EQ(call({c.play + 2, handle}), CIN_PLAYING);
    call({c.play + 4, handle, 10, 20, 100, 80});
    EXPECT_EQ(call({c.play + 2, 99}), CIN_STOPPED);
    EXPECT_EQ(call({c.play + 1, handle}), CIN_STOPPED);
    EXPECT_EQ(CIN_StreamOf(handle), nullptr);
    // A name with no end inside the module's memory is the call's drop error.
    std::memset(image.data() + 4000, 'x', 96 + 4);
    // The 96 bytes up to 4096 and the 4 spare ones are all filled, so a reader of the name meets
    // no zero before the module's memory ends. DropTextOf gives "<no drop>" when nothing was
    // raised.
    EXPECT_NE(DropTextOf([&] { call({c.play, 4000, 0, 0, 320, 240, 0}); }), "<no drop>");
    // Puts the zeros back, so the next module starts from the same memory.
    std::memset(image.data() + 4000, 0, 96 + 4);
    // The module is a local of this test, so it is taken out before it goes away.
    c.install(nullptr);
  }
}

TEST_F(ClientCinematics, TheCinematicCommandHoldsTheScreenAndRunsNextmapAtTheEnd) {
  putFilm("end.roq", 32, 32, 2);
  putFilm("intro.roq", 32, 32, 2);
  Cmd_AddCommand("cinematic", CL_PlayCinematic_f);
  run("cinematic end.roq");
  EXPECT_EQ(clLink().state, CONN_CINEMATIC);
  // The first frame is decoded at once.
  EXPECT_EQ(CIN_StreamOf(0)->framesDecoded, 1);
  clHost().realTime = dueAt(10);
  // The command gave no option, yet this film idles at its end while intro.roq, made the same way,
  // stops below: the name is what selects holding.
  EXPECT_EQ(SCR_AdvanceCinematic(), CIN_IDLE) << "end.roq holds its last frame";
  EXPECT_EQ(clLink().state, CONN_CINEMATIC);
  PrintedBy([] { SCR_HaltCinematic(); });
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);

  // Static, so that the command can be a lambda without captures, which converts to a plain
  // function pointer.
  static int32_t nextRuns = 0;
  Cmd_AddCommand("next_level_test", [] { nextRuns++; });
  Cvar_AssignString("nextmap", "next_level_test");
  clHost().realTime = 0;
  run("cinematic intro.roq");
  EXPECT_EQ(clLink().state, CONN_CINEMATIC);
  clHost().realTime = dueAt(10);
  PrintedBy([] { EXPECT_EQ(SCR_AdvanceCinematic(), CIN_STOPPED); });
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  // Cleared when it is used, so a later film that ends does not run the same command again.
  EXPECT_STREQ(Cvar_ReadString("nextmap"), "");
  EXPECT_EQ(nextRuns, 0) << "appended, not run at once";
  PrintedBy([] { Cbuf_RunPending(); });
  EXPECT_EQ(nextRuns, 1);
  Cmd_DropCommand("next_level_test");
  // "2" loops.
  clHost().realTime = 0;
  run("cinematic intro.roq 2");
  clHost().realTime = dueAt(10);
  PrintedBy([] { EXPECT_EQ(SCR_AdvanceCinematic(), CIN_PLAYING); });
  EXPECT_EQ(clLink().state, CONN_CINEMATIC);
  // At 367 ms the two frames are long over; a looping film restarts in that run, so the count is
  // back at -1 and the state stays cinematic.
  EXPECT_EQ(CIN_StreamOf(0)->framesDecoded, -1) << "started again";
  Cmd_DropCommand("cinematic");
}

// The sound chunks go to raw stream 0 of the running software mixer (SDL's dummy
// driver at the chunks' own rate, so one sample is one output frame).
class ClientCinematicSound : public ClientCinematics {
 protected:
  // Set before SDL's audio is opened in SetUp; the driver is read from the environment at that
  // point.
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    ClientCinematics::SetUp();
    Cvar_AssignString("s_useOpenAL", "0");
    Cvar_Get("s_sdlSpeed", "22050", CVAR_ARCHIVE);
    // Cvar_Get supplies the value only for a variable that does not exist yet; the assignment
    // covers one that already does. Both come before the sound system starts and picks its rate.
    Cvar_AssignString("s_sdlSpeed", "22050");
    PrintedBy([] {
      S_InitSoundSystem();
      S_OpenRegistration();
    });
  }
  void TearDown() override {
    PrintedBy([] { S_ShutdownSoundSystem(); });
    ClientCinematics::TearDown();
  }
  // The samples of raw stream 0 that lie ahead of the mixing position, counted in output frames,
  // so a stereo pair counts as one.
  static int32_t queued() {
    int32_t end = 0;
    int32_t now = 0;
    EXPECT_TRUE(S_ReadRawStreamClock(0, &end, &now));
    return end - now;
  }
};

TEST_F(ClientCinematicSound, MonoAndStereoChunksQueueTheirSamplesAndSilentQueuesNone) {
  // The exact counts below hold only at this rate; at 44100 the same chunk would fill twice as
  // many output frames.
  ASSERT_EQ(SndDev_Output().rateHz, 22050);
  // One chunk of 1000 mono samples before the first frame.
  std::vector<uint8_t> file = mkroq::WriteRoq(film(32, 32, 1), {}).file;
  // The sound chunk is spliced in after the first 24 bytes, which hold the signature and the
  // complete info chunk.
  std::vector<uint8_t> mono(file.begin(), file.begin() + 24);
  mkroq::AppendChunkHeader(&mono, 0x1020, 1000, 100);
  // A sound byte carries a difference as a squared magnitude with a sign in its top bit: 2 adds 4,
  // and 130, which is 128 + 2, takes 4 away. One byte makes one mono sample, so 1000 bytes must
  // queue 1000.
  for (int32_t i = 0; i < 1000; i++) mono.push_back(static_cast<uint8_t>(i % 3 == 0 ? 2 : 130));
  mono.insert(mono.end(), file.begin() + 24, file.end());
  put("mono.roq", mono);
  const int32_t h = play("mono.roq", 0);
  EXPECT_EQ(queued(), 0) << "the stream starts at the mixing position";
  stepAt(h, dueAt(0));
  EXPECT_EQ(queued(), 1000);
  PrintedBy([h] { CIN_HaltCinematic(h); });

  mkroq::options_t stereo;
  stereo.stereo = true;
  // 22050 / 30 = 735 samples belong to one frame, so three frames carry 2205. By 100 ms all three
  // are decoded and the whole tone is queued.
  stereo.sound = mkroq::TestTone(3 * 735, true);
  putFilm("stereo.roq", 32, 32, 3, stereo);
  clHost().realTime = 0;
  const int32_t s = play("stereo.roq", 0);
  stepAt(s, dueAt(2));
  EXPECT_EQ(queued(), 3 * 735);
  PrintedBy([s] { CIN_HaltCinematic(s); });

  clHost().realTime = 0;
  const int32_t quiet = play("stereo.roq", CIN_SILENT);
  // Samples of the film before may still be queued, so the silent one is judged by the change and
  // not against zero.
  const int32_t before = queued();
  stepAt(quiet, dueAt(2));
  EXPECT_EQ(queued(), before);
}

}  // namespace

namespace {

// One call to a frame entry as the player made it. The pixels are copied, so later decoding cannot
// alter what is compared.
struct upload_t {
  int32_t columns, rows, client, dirty;
  std::vector<uint8_t> data;
};
// Global because the renderer's table holds plain function pointers, which leave a recorder no
// other place to store its calls; SetUp empties it for each test.
std::vector<upload_t> uploads;
void recordPush(int32_t, int32_t, int32_t columns, int32_t rows, const uint8_t* data, int32_t client, int32_t dirty) {
  // Four bytes per pixel are read for the given size, so the player must hand over a full picture
  // even when dirty is 0.
  uploads.push_back({columns, rows, client, dirty, std::vector<uint8_t>(data, data + columns * rows * 4)});
}
// The place on the screen is dropped, and both entries are recorded in the same form.
void recordDraw(int32_t, int32_t, int32_t, int32_t, int32_t columns, int32_t rows, const uint8_t* data,
                int32_t client, int32_t dirty) {
  recordPush(0, 0, columns, rows, data, client, dirty);
}

// The renderer's two frame entries replaced by recorders (no renderer is bound).
class ClientCinematicUploads : public ClientCinematics {
 protected:
  void SetUp() override {
    ClientCinematics::SetUp();
    uploads.clear();
    clRenderer().RE_PushCinematicFrame = recordPush;
    clRenderer().Draw_StretchRaw = recordDraw;
  }
  void TearDown() override {
    // Empties the whole table, so that no later test reaches the recorders.
    clRenderer() = refApi_t{};
    clHost().videoConfig.textureSizeLimit = 0;
    ClientCinematics::TearDown();
  }
};

TEST_F(ClientCinematicUploads, WithoutInGameVideoASurfaceGetsItsFirstPicturesThenStandsStill) {
  putFilm("wall.roq", 32, 32, 6);
  Cvar_AssignString("r_inGameVideo", "0");
  const int32_t h = play("wall.roq", CIN_LOOP | CIN_SILENT | CIN_ON_SURFACE);
  ASSERT_GE(h, 0);
  // Step, then push, as a surface in a drawn frame would. With in-game video off, two pushes are
  // dirty and the later ones repeat the picture without an upload.
  for (int32_t i = 0; i < 4; i++) {
    stepAt(h, dueAt(i));
    CIN_PushFrame(h);
  }
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_EQ(uploads[0].dirty, 1);
  EXPECT_EQ(uploads[1].dirty, 1);
  EXPECT_EQ(uploads[2].dirty, 0);
  EXPECT_EQ(uploads[3].dirty, 0);
  EXPECT_EQ(CIN_StreamOf(h)->framesDecoded, 2) << "the still picture no longer advances";
  EXPECT_EQ(uploads[3].client, h);
  // In-game video back on: the surface plays on.
  Cvar_AssignString("r_inGameVideo", "1");
  CIN_PushFrame(h);
  stepAt(h, dueAt(4));
  CIN_PushFrame(h);
  // At 167 ms the fifth of the six frames is due. The test asks for progress beyond the two frames
  // of the still picture, not for an exact count.
  EXPECT_GT(CIN_StreamOf(h)->framesDecoded, 2);
  EXPECT_EQ(uploads.back().dirty, 1);
}

TEST_F(ClientCinematicUploads, SmallTextureLimitsGetThePictureAveragedTo256) {
  // Smaller than the 512 of the film, so the player has to reduce the picture before it draws.
  clHost().videoConfig.textureSizeLimit = 256;
  mkroq::options_t still;
  still.motionRange = 0;
  putFilm("big.roq", 512, 512, 1, still);
  std::string printed;
  const int32_t h = play("big.roq", 0, &printed);
  EXPECT_NE(printed.find("HACK: approxmimating cinematic for Rage Pro or Voodoo\n"), std::string::npos) << printed;
  stepAt(h, dueAt(0));
  const roqStream_t* s = CIN_StreamOf(h);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->uploadWidth, 256);
  // Copied at full size before drawing, since the expected averages are worked out from the
  // decoded picture and not from the upload.
  const std::vector<uint8_t> frame(frameOf(h), frameOf(h) + 512 * 512 * 4);
  CIN_RenderCinematic(h);
  CIN_RenderCinematic(h);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].columns, 256);
  EXPECT_EQ(uploads[0].rows, 256);
  EXPECT_EQ(uploads[0].dirty, 1);
  EXPECT_EQ(uploads[1].dirty, 0) << "an unchanged frame is drawn without an upload";
  // Points at both far corners and inside: (255, 255) averages source columns and rows 510 and
  // 511, the last of the picture.
  for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {100, 37}, {255, 255}, {17, 200}}) {
    for (int32_t c = 0; c < 4; c++) {
      const auto at = [&](int32_t px, int32_t py) { return frame[static_cast<size_t>((py * 512 + px) * 4 + c)]; };
      const int32_t sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
      // Each channel is the sum of its 2 x 2 source pixels shifted right by two, which rounds
      // down: 1, 1, 1 and 2 add up to 5 and give 1.
      EXPECT_EQ(uploads[0].data[static_cast<size_t>((y * 256 + x) * 4 + c)], sum >> 2) << x << "," << y;
    }
  }
}

}  // namespace
