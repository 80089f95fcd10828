// The render command list between the front end and the back end: reserving room,
// the command builders, the frame entries RE_BeginFrame and RE_FinishFrame with the
// draw buffer, stereo and anaglyph choices, running the list, and the r_speeds report.
// May call: the back end, the host table, the state entry points for the frame start.
#include <cstring>

#include "core/kstring.h"

#include "renderer_internal.h"
#include "renderer_testing.h"

// Drawing calls are stored as records in one byte buffer in the current frame's data and executed
// later in a single run. The builders reserve room through R_AllocCommand, which holds back space
// so that RE_FinishFrame can still add the swap, and they drop their record when the list is full.
// R_RunCommandQueue closes the list with an end id, rewinds it and hands it to the back end.
// RE_BeginFrame touches GL state directly, so it first flushes whatever is queued wherever older
// records could be affected. The entry points do nothing until tr.registered is set.
static renderCommandList_t& commandList() { return frame.frameData->commands; }

// Returns uninitialised room for one record, or null when the list is full; the caller must fill
// in the command id. The size is rounded up to COMMAND_ALIGN, which has to be a power of two for
// the mask to work: with an alignment of 8, 20 bytes would become 24. The reserve is only tested
// for, not consumed.
void* R_GetCommandBuffer(int32_t bytes, int32_t reserve) {
  renderCommandList_t& list = commandList();
  const int32_t size = (bytes + COMMAND_ALIGN - 1) & ~(COMMAND_ALIGN - 1);
  const int32_t extra = reserve + 4;  // the end id always fits
  if (list.used + size + extra > MAX_RENDER_COMMANDS) {
    // A record that could not fit even an empty list is a programming error and fatal. A merely
    // full list is an ordinary case and leaves list.used unchanged.
    if (size > MAX_RENDER_COMMANDS - 4) {
      ri.RaiseError(ERRKIND_FATAL_CODE, "R_GetCommandBuffer: bad size %i", size);
    }
    return nullptr;  // full: the caller drops its command
  }
  void* at = list.commandBytes + list.used;
  list.used += size;
  return at;
}

// Every command but the swap keeps room for the swap command (one aligned unit).
void* R_AllocCommand(int32_t bytes) { return R_GetCommandBuffer(bytes, COMMAND_ALIGN); }

// Only the start of the buffer is passed on, so the end id is what marks the length. It is written
// at list.used without advancing it, in the 4 bytes that R_GetCommandBuffer keeps free.
void R_RunCommandQueue(int32_t reportCounters) {
  renderCommandList_t& list = commandList();
  const int32_t end = RCMD_END;
  std::memcpy(list.commandBytes + list.used, &end, sizeof(end));
  list.used = 0;
  // Reporting comes before the back end runs, so the back-end figures printed are those gathered
  // since the last reset, not those of the list about to run.
  if (reportCounters) {
    R_ReportPerfCounters();
  }
  // When the back end is skipped the queued records are simply lost, as the list is already
  // rewound.
  if (rc.r_skipBackEnd->intValue == 0) {
    RB_RunCommandList(list.commandBytes);
  }
}

// Passing 0 keeps a flush in the middle of a frame from printing and clearing the counters.
void R_FlushPendingCommands() {
  if (tr.registered) {
    R_RunCommandQueue(0);
  }
}

void R_ResetFrameSceneLists() {
  // Tolerates being called before the frame data exists, which commandList() does not.
  if (frame.frameData != nullptr) {
    frame.frameData->commands.used = 0;
  }
  R_ResetSceneStores();
}

// Scene and view are taken from tr at the moment of queueing, so tr may move on to another view
// before the list runs. The surfaces are passed by pointer only and must stay in place until then.
void R_QueueDrawSurfsCommand(void* drawSurfs, int32_t count) {
  auto* cmd = static_cast<drawSurfsCommand_t*>(R_AllocCommand(sizeof(drawSurfsCommand_t)));
  if (cmd == nullptr) {
    return;
  }
  cmd->commandId = RCMD_DRAW_SURFACES;
  cmd->scene = tr.scene;
  cmd->view = tr.view;
  cmd->drawSurfs = drawSurfs;
  cmd->numDrawSurfs = count;
}

// Goes through the globals because R_QueueDrawSurfsCommand reads them; tr.scene and tr.view keep
// the given values afterwards.
void R_QueueEmptyViewForTests(const sceneRecord_t& scene, const viewDef_t& view) {
  tr.scene = scene;
  tr.view = view;
  R_QueueDrawSurfsCommand(nullptr, 0);
}

void RE_SetDrawColor(const float* rgba) {
  if (!tr.registered) {
    return;
  }
  auto* cmd = static_cast<setColorCommand_t*>(R_AllocCommand(sizeof(setColorCommand_t)));
  if (cmd == nullptr) {
    return;
  }
  cmd->commandId = RCMD_SET_COLOUR;
  static constexpr float white[4] = {1, 1, 1, 1};
  // A null colour means opaque white.
  std::memcpy(cmd->color, rgba != nullptr ? rgba : white, sizeof(cmd->color));
}

void RE_DrawStretchedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         refHandle_t shader) {
  if (!tr.registered) {
    return;
  }
  auto* cmd = static_cast<stretchPicCommand_t*>(R_AllocCommand(sizeof(stretchPicCommand_t)));
  if (cmd == nullptr) {
    return;
  }
  cmd->commandId = RCMD_STRETCH_PIC;
  // The handle is resolved now, at queue time, not when the back end draws.
  cmd->shader = R_GetShaderByHandle(shader);
  cmd->x = x;
  cmd->y = y;
  cmd->w = w;
  cmd->h = h;
  cmd->s1 = s1;
  cmd->t1 = t1;
  cmd->s2 = s2;
  cmd->t2 = t2;
}

void RE_CaptureVideoFrame(int32_t width, int32_t height, uint8_t* captureBuffer, uint8_t* encodeBuffer,
                          int32_t motionJpeg) {
  if (!tr.registered) {
    return;
  }
  auto* cmd = static_cast<videoFrameCommand_t*>(R_AllocCommand(sizeof(videoFrameCommand_t)));
  if (cmd == nullptr) {
    return;
  }
  cmd->commandId = RCMD_VIDEO_FRAME;
  cmd->width = width;
  cmd->height = height;
  // Only the pointers are stored, so both buffers must outlive the run of the list.
  cmd->captureBuffer = captureBuffer;
  cmd->encodeBuffer = encodeBuffer;
  cmd->motionJpeg = motionJpeg;
}

// Writes which of red, green, blue and alpha an eye may draw; alpha stays on. Modes 5 to 8 are
// modes 1 to 4 with the eyes exchanged. Mode 6 for eye 1 becomes mode 2 for eye 2, giving 0, 0, 1,
// 1: blue only. An eye other than 1 or 2 keeps all channels.
void R_AnaglyphColourMask(uint8_t mask[4], int32_t eye, int32_t mode) {
  mask[0] = mask[1] = mask[2] = mask[3] = 1;
  if (mode > 4) {
    eye = eye == 1 ? 2 : eye == 2 ? 1 : eye;
    mode -= 4;
  }
  if (mode == 4) {
    if (eye == 1) {
      mask[0] = mask[2] = 0;
    } else if (eye == 2) {
      mask[1] = 0;
    }
    return;
  }
  if (eye == 1) {
    mask[1] = mask[2] = 0;
  } else if (eye == 2) {
    mask[0] = 0;
    if (mode == 2) {
      mask[1] = 0;
    } else if (mode == 3) {
      mask[2] = 0;
    }
  }
}

// Any text other than GL_FRONT, compared without case, selects the back buffer.
static bool drawsToFront() { return K_CompareNoCase(rc.r_drawBuffer->text, "GL_FRONT") == 0; }

static bool queueDrawBuffer(int32_t buffer) {
  auto* cmd = static_cast<drawBufferCommand_t*>(R_AllocCommand(sizeof(drawBufferCommand_t)));
  if (cmd == nullptr) {
    return false;
  }
  cmd->commandId = RCMD_DRAW_BUFFER;
  cmd->buffer = buffer;
  return true;
}

static bool queueColourMask(int32_t eye) {
  auto* cmd = static_cast<colorMaskCommand_t*>(R_AllocCommand(sizeof(colorMaskCommand_t)));
  if (cmd == nullptr) {
    return false;
  }
  cmd->commandId = RCMD_COLOUR_MASK;
  // The mask is worked out when queued, so a later change of r_anaglyphMode does not alter this
  // record.
  R_AnaglyphColourMask(cmd->rgba, eye, rc.r_anaglyphMode->intValue);
  return true;
}

void RE_BeginFrame(int32_t stereoFrame) {
  if (!tr.registered) {
    return;
  }
  tr.frameCount++;
  tr.frameSceneNum = 0;
  glState.finishCalled = 0;

  if (rc.r_measureOverdraw->intValue != 0) {
    if (glConfig.stencilBits < 4) {
      ri.PrintAtLevel(PRINT_ALL, "Warning: not enough stencil bits to measure overdraw: %d\n",
                      glConfig.stencilBits);
      ri.Cvar_AssignString("r_measureOverdraw", "0");
    } else if (rc.cg_shadows->intValue == 2) {
      ri.PrintAtLevel(PRINT_ALL, "Warning: stencil shadows and overdraw measurement are mutually exclusive\n");
      ri.Cvar_AssignString("r_measureOverdraw", "0");
    } else {
      // Records queued earlier must be drawn under the old stencil state, hence the flush before
      // it changes.
      R_FlushPendingCommands();
      kglEnable(GL_STENCIL_TEST);
      kglStencilMask(~0u);
      kglClearStencil(0);
      kglStencilFunc(GL_ALWAYS, 0, ~0u);
      // Counts each fragment whether it passes the depth test or not. GL_INCR clamps, so with 4
      // stencil bits a pixel counts no further than 15.
      kglStencilOp(GL_KEEP, GL_INCR, GL_INCR);
    }
    rc.r_measureOverdraw->changed = 0;
  } else if (rc.r_measureOverdraw->changed) {
    R_FlushPendingCommands();
    kglDisable(GL_STENCIL_TEST);
    rc.r_measureOverdraw->changed = 0;
  }
  if (rc.r_textureMode->changed) {
    // Queued records still expect the old filter, so they are run before it is replaced.
    R_FlushPendingCommands();
    R_SetTextureFilter(rc.r_textureMode->text);
    rc.r_textureMode->changed = 0;
  }
  if (rc.r_gamma->changed) {
    rc.r_gamma->changed = 0;
    R_FlushPendingCommands();
    R_BuildGammaTables();
  }
  if (rc.r_ignoreGLErrors->intValue == 0) {
    // Running the queue first lets errors raised by those records show up in this check.
    R_FlushPendingCommands();
    const GLenum error = kglGetError();
    if (error != GL_NO_ERROR) {
      ri.RaiseError(ERRKIND_FATAL_CODE, "RE_BeginFrame() - glGetError() failed (0x%x)!", error);
    }
  }

  if (glConfig.stereo) {
    if (stereoFrame != 1 && stereoFrame != 2) {
      ri.RaiseError(ERRKIND_FATAL_CODE, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
    }
    if (!queueDrawBuffer(stereoFrame == 1 ? GL_BACK_LEFT : GL_BACK_RIGHT)) {
      return;
    }
  } else if (rc.r_anaglyphMode->intValue != 0) {
    if (rc.r_anaglyphMode->changed) {
      // Leftovers of the other eye's mask would stay on screen: clear both buffers.
      kglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // glClear obeys the colour mask, so the mask had to be opened before these clears.
      kglClearColor(0, 0, 0, 1);
      kglDrawBuffer(GL_FRONT);
      kglClear(GL_COLOR_BUFFER_BIT);
      kglDrawBuffer(GL_BACK);
      kglClear(GL_COLOR_BUFFER_BIT);
      rc.r_anaglyphMode->changed = 0;
    }
    if (stereoFrame == 1) {
      if (!queueDrawBuffer(drawsToFront() ? GL_FRONT : GL_BACK) || !queueColourMask(1)) {
        return;
      }
    } else if (stereoFrame == 2) {
      // The second eye draws over the first eye's colours through its own mask. Only depth is
      // cleared, or the first image would hide parts of the second.
      auto* clear = static_cast<clearDepthCommand_t*>(R_AllocCommand(sizeof(clearDepthCommand_t)));
      if (clear == nullptr) {
        return;
      }
      clear->commandId = RCMD_CLEAR_DEPTH;
      if (!queueColourMask(2)) {
        return;
      }
    } else {
      ri.RaiseError(ERRKIND_FATAL_CODE, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
    }
  } else {
    if (stereoFrame != 0) {
      ri.RaiseError(ERRKIND_FATAL_CODE, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
    }
    auto* cmd = static_cast<drawBufferCommand_t*>(R_AllocCommand(sizeof(drawBufferCommand_t)));
    if (cmd == nullptr) {
      return;
    }
    // Opens all channels once after anaglyph drawing is switched off. If the list was full the
    // function has already returned, so the flag survives for the next frame.
    if (rc.r_anaglyphMode->changed) {
      kglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      rc.r_anaglyphMode->changed = 0;
    }
    cmd->commandId = RCMD_DRAW_BUFFER;
    cmd->buffer = drawsToFront() ? GL_FRONT : GL_BACK;
  }
  tr.scene.stereoFrame = stereoFrame;
}

void RE_FinishFrame(int32_t* frontMsec, int32_t* backMsec) {
  if (!tr.registered) {
    return;
  }
  // Reserves nothing extra, so the swap can use the room that R_AllocCommand withheld from the
  // other records.
  auto* cmd = static_cast<swapBuffersCommand_t*>(R_GetCommandBuffer(sizeof(swapBuffersCommand_t), 0));
  if (cmd == nullptr) {
    return;
  }
  cmd->commandId = RCMD_SWAP_BUFFERS;
  R_RunCommandQueue(1);
  R_ResetFrameSceneLists();
  if (frontMsec != nullptr) {
    *frontMsec = tr.frontEndMsec;
  }
  // Times are handed out first and then zeroed, so each frame starts from nothing.
  tr.frontEndMsec = 0;
  if (backMsec != nullptr) {
    *backMsec = backEnd.pc.msec;
  }
  backEnd.pc.msec = 0;
}

void R_ReportPerfCounters() {
  const backEndCounters_t& b = backEnd.pc;
  const frontEndCounters_t& f = tr.pc;
  switch (rc.r_speeds->intValue) {
    case 1: {
      // The product is formed in double so that the division keeps its fraction: at 640 by 480
      // there are 307200 pixels, and an overdraw count of 614400 prints as 2.00.
      const double pixels = static_cast<double>(glConfig.displayWidth) * glConfig.displayHeight;
      // Texel figures come with the image manager; the built-in images are not counted.
      ri.PrintAtLevel(PRINT_ALL, "%i/%i shaders/surfs %i leafs %i verts %i/%i tris %.2f mtex %.2f dc\n", b.shaders,
                      b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3, 0.0,
                      pixels > 0 ? b.overdraw / pixels : 0.0);
      break;
    }
    case 2:
      ri.PrintAtLevel(PRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.patchSphereIn,
                      f.patchSphereClip, f.patchSphereOut, f.patchBoxIn, f.patchBoxClip, f.patchBoxOut);
      ri.PrintAtLevel(PRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.modelSphereIn,
                      f.modelSphereClip, f.modelSphereOut, f.modelBoxIn, f.modelBoxClip, f.modelBoxOut);
      break;
    case 3: ri.PrintAtLevel(PRINT_ALL, "viewcluster: %i\n", tr.viewCluster); break;
    case 4:
      if (b.dlightVertexes != 0) {
        ri.PrintAtLevel(PRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n", f.dlightSurfaces,
                        f.dlightSurfacesCulled, b.dlightVertexes, b.dlightIndexes / 3);
      }
      break;
    case 5: ri.PrintAtLevel(PRINT_ALL, "zFar: %.0f\n", tr.view.zFar); break;
    case 6:
      ri.PrintAtLevel(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.flareAdds, b.flareTests, b.flareRenders);
      break;
    default: break;
  }
  // Cleared whatever r_speeds says, also when nothing was printed; otherwise the counts would run
  // on across frames.
  tr.pc = frontEndCounters_t{};
  backEnd.pc = backEndCounters_t{};
}
