// The back end: runs the command list, sets up the 2D projection and the views, batches
// 2D pictures, selects draw buffers and masks, swaps, and draws raw cinematic frames
// straight from the client.
// May call: the state cache, the batch buffer, the window layer, the host table.
#include <cstring>

#include "renderer_internal.h"

// Sets up pixel coordinates for pictures with the origin at the top left and y growing downwards,
// since glOrtho gets the display height as its bottom and 0 as its top. It leaves GL_MODELVIEW as
// the current matrix mode. cmdStretchPic calls it only while in2D is clear, so code that changes
// the projection must clear that flag.
void RB_Enter2D() {
  backEnd.in2D = 1;
  kglViewport(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglMatrixMode(GL_PROJECTION);
  kglLoadIdentity();
  kglOrtho(0, glConfig.displayWidth, glConfig.displayHeight, 0, 0, 1);
  kglMatrixMode(GL_MODELVIEW);
  kglLoadIdentity();
  GL_State(GLS_DEPTHTEST_DISABLE | 0x60 | 0x05);
  GL_SetCullMode(CT_TWO_SIDED);
  // A portal view leaves this plane enabled, and it would cut 2D pictures too.
  kglDisable(GL_CLIP_PLANE0);
  // Batches opened from here on take their shader time from floatTime, in seconds: 1500 ms becomes
  // 1.5. A 3D view drawn earlier would otherwise leave its own scene time behind.
  backEnd.scene.time = ri.ScaledMsec();
  backEnd.scene.floatTime = backEnd.scene.time * 0.001;
  backEnd.shaderTime = backEnd.scene.floatTime;
}

// The colour is copied into each vertex as a picture is added, so a change needs no flush:
// pictures already in the batch keep their colour. Components are expected in 0 to 1 and are
// truncated, so 0.5 gives 127; anything above 1 would wrap in the byte cast.
static const void* cmdSetColor(const void* data) {
  const auto* cmd = static_cast<const setColorCommand_t*>(data);
  for (int32_t i = 0; i < 4; i++) {
    backEnd.color2D[i] = static_cast<uint8_t>(static_cast<int32_t>(cmd->color[i] * 255));
  }
  return cmd + 1;
}

// Appends one rectangle to the shared batch. Consecutive pictures with the same shader go out in a
// single draw; a change of shader draws what has gathered and opens a new batch.
static const void* cmdStretchPic(const void* data) {
  const auto* cmd = static_cast<const stretchPicCommand_t*>(data);
  if (!backEnd.in2D) {
    RB_Enter2D();
  }
  if (cmd->shader != tess.shader) {
    if (tess.indexCount) {
      RB_EndSurface();
    }
    backEnd.currentEntity = &backEnd.entity2D;
    RB_OpenSurfaceBatch(cmd->shader, 0);
  }
  // The test uses >= because the last slot of each array must stay unused: RB_EndSurface treats a
  // value there as an overrun.
  if (tess.vertexCount + 4 >= SHADER_MAX_VERTEXES || tess.indexCount + 6 >= SHADER_MAX_INDEXES) {
    RB_CheckOverflow(4, 6);
  }
  // Read only after the overflow check, which may have drawn the batch and reset the count to 0.
  const int32_t v = tess.vertexCount;
  // Corners run clockwise on screen from the top left, and the two triangles share the diagonal
  // from corner 0 to corner 2. With v = 8 the indexes are 11, 8, 10 and 10, 8, 9.
  const int32_t order[6] = {3, 0, 2, 2, 0, 1};
  for (int32_t i = 0; i < 6; i++) {
    tess.indexes[tess.indexCount + i] = v + order[i];
  }
  const float corners[4][4] = {{cmd->x, cmd->y, cmd->s1, cmd->t1},
                               {cmd->x + cmd->w, cmd->y, cmd->s2, cmd->t1},
                               {cmd->x + cmd->w, cmd->y + cmd->h, cmd->s2, cmd->t2},
                               {cmd->x, cmd->y + cmd->h, cmd->s1, cmd->t2}};
  for (int32_t i = 0; i < 4; i++) {
    tess.positions[v + i][0] = corners[i][0];
    tess.positions[v + i][1] = corners[i][1];
    tess.positions[v + i][2] = 0;
    tess.surfaceTexCoords[v + i][0][0] = corners[i][2];
    tess.surfaceTexCoords[v + i][0][1] = corners[i][3];
    std::memcpy(tess.vertexRgba[v + i], backEnd.color2D, 4);
  }
  tess.vertexCount += 4;
  tess.indexCount += 6;
  return cmd + 1;
}

// The renderer's world axes (x forward, y left, z up) into GL eye axes.
static constexpr float axisFlip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// Prepares GL for one 3D view from backEnd.view and backEnd.scene, which must already be filled
// in. The modelview matrix is loaded here only for a portal view.
void RB_SetupViewForDraw() {
  // With r_finish at 1 the pipeline is drained once, at the first view that finds the flag clear.
  // With 0 the flag is set without a finish, which also makes cmdSwapBuffers skip its own.
  if (rc.r_finish->intValue == 1 && !glState.finishCalled) {
    kglFinish();
    glState.finishCalled = 1;
  } else if (rc.r_finish->intValue == 0) {
    glState.finishCalled = 1;
  }
  backEnd.in2D = 0;
  kglMatrixMode(GL_PROJECTION);
  kglLoadMatrixf(backEnd.view.projectionMatrix);
  kglMatrixMode(GL_MODELVIEW);
  kglViewport(backEnd.view.viewportX, backEnd.view.viewportY, backEnd.view.viewportWidth,
              backEnd.view.viewportHeight);
  // glClear obeys the scissor box, so the clears below touch this view's rectangle only.
  kglScissor(backEnd.view.viewportX, backEnd.view.viewportY, backEnd.view.viewportWidth,
             backEnd.view.viewportHeight);
  // Depth writes must be on before the clear, because glClear leaves the depth buffer alone while
  // the depth mask is off.
  GL_State(GLS_DEPTHMASK_TRUE);

  GLbitfield clearBits = GL_DEPTH_BUFFER_BIT;
  if (rc.r_measureOverdraw->intValue != 0 || rc.cg_shadows->intValue == 2) {
    clearBits |= GL_STENCIL_BUFFER_BIT;
  }
  if (rc.r_fastsky->intValue != 0 && !(backEnd.scene.viewFlags & RDF_NOWORLDMODEL)) {
    clearBits |= GL_COLOR_BUFFER_BIT;
    kglClearColor(0, 0, 0, 1);
  }
  kglClear(clearBits);

  // The whole view becomes a grey that climbs from black to white every 256 ms; a time of 128
  // gives about 0.5. The early return skips the portal setup, and isHyperspace makes
  // RB_DrawSortedSurfaces leave out the surfaces.
  if (backEnd.scene.viewFlags & RDF_HYPERSPACE) {
    const float c = (backEnd.scene.time & 255) / 255.0f;
    kglClearColor(c, c, c, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    backEnd.isHyperspace = 1;
    return;
  }
  backEnd.isHyperspace = 0;
  backEnd.skyDrawnThisView = 0;
  glState.cullType = -1;
  if (backEnd.view.isPortal) {
    // glClipPlane transforms the plane by the modelview matrix current at the call, so the axis
    // flip has to be loaded first. The plane can then be given in the view's own forward, left and
    // up axes.
    kglLoadMatrixf(axisFlip);
    const float* n = backEnd.view.portalNormal;
    double plane[4];
    for (int32_t i = 0; i < 3; i++) {
      const float* axis = backEnd.view.viewAxis[i];
      plane[i] = static_cast<double>(n[0] * axis[0] + n[1] * axis[1] + n[2] * axis[2]);
    }
    const float* o = backEnd.view.viewOrigin;
    // The distance from the portal plane to the view origin; points whose signed distance is
    // negative are clipped. With normal (1,0,0), portalDist 4, an origin at x = 10 and unrotated
    // axes the plane is (1,0,0,6), which keeps world x >= 4.
    plane[3] = static_cast<double>(n[0] * o[0] + n[1] * o[1] + n[2] * o[2]) - backEnd.view.portalDist;
    kglClipPlane(GL_CLIP_PLANE0, plane);
    kglEnable(GL_CLIP_PLANE0);
  } else {
    kglDisable(GL_CLIP_PLANE0);
  }
}

// Draws a complete view in a fixed order: surfaces, sun, shadow darkening, flares. The last
// surface batch is still open after the walk, so it must be ended before the sun is drawn.
void RB_DrawSortedSurfaces(void* drawSurfs, int32_t count) {
  const double sceneTime0 = backEnd.scene.floatTime;
  RB_SetupViewForDraw();
  backEnd.pc.surfaces += count;
  backEnd.shaderTime = sceneTime0;
  if (!backEnd.isHyperspace) {
    RB_WalkSortedSurfaces(static_cast<drawSurfRef_t*>(drawSurfs), count);
  }
  // Puts the scene's time back in case the walk left another one, so the effects below run on
  // scene time.
  backEnd.shaderTime = sceneTime0;
  RB_EndSurface();
  if (rc.r_drawSun->intValue != 0) {
    RB_RenderSunQuad(0.1f, tr.sunShader);
  }
  // Shadow volumes counted into the stencil buffer darken what lies in them, once.
  RB_DarkenShadowedPixels();
  RB_DrawFlares();
  kglLoadMatrixf(backEnd.view.world.modelMatrix);
}

static const void* cmdDrawSurfs(const void* data) {
  const auto* cmd = static_cast<const drawSurfsCommand_t*>(data);
  // Pending 2D pictures must be drawn while the 2D matrices are still loaded and before scene and
  // view are overwritten.
  if (tess.indexCount) {
    RB_EndSurface();
  }
  backEnd.scene = cmd->scene;
  backEnd.view = cmd->view;
  RB_DrawSortedSurfaces(cmd->drawSurfs, cmd->numDrawSurfs);
  return cmd + 1;
}

static const void* cmdDrawBuffer(const void* data) {
  const auto* cmd = static_cast<const drawBufferCommand_t*>(data);
  kglDrawBuffer(static_cast<GLenum>(cmd->buffer));
  if (rc.r_clear->intValue != 0) {
    // Unfilled parts of the screen show up pink.
    kglClearColor(1, 0, 0.5f, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  return cmd + 1;
}

static const void* cmdColorMask(const void* data) {
  const auto* cmd = static_cast<const colorMaskCommand_t*>(data);
  kglColorMask(cmd->rgba[0], cmd->rgba[1], cmd->rgba[2], cmd->rgba[3]);
  return cmd + 1;
}

// Debug display of every loaded image in a grid of 20 columns and 15 rows. It draws directly
// rather than through the batch, so callers flush first. At 1280 by 960 a cell is 64 by 64, and
// image 23 lands in column 3, row 1, at (192, 64). Images from number 300 on fall below the
// screen.
void RB_DrawAllImages() {
  if (!backEnd.in2D) {
    RB_Enter2D();
  }
  kglClear(GL_COLOR_BUFFER_BIT);
  // Finishing before the clock is read and again after the loop makes the printed time cover the
  // actual drawing, not just the issuing of calls.
  kglFinish();
  const int32_t t0 = ri.ScaledMsec();
  for (int32_t i = 0; i < R_ImageCount(); i++) {
    renderImage_t* image = R_ImageAt(i);
    float w = static_cast<float>(glConfig.displayWidth / 20);
    float h = static_cast<float>(glConfig.displayHeight / 15);
    const float x = static_cast<float>(i % 20) * w;
    const float y = static_cast<float>(i / 20) * h;
    // Mode 2 shows relative sizes: a 256-texel side fills half its cell, and sides above 512 spill
    // into the neighbours.
    if (rc.r_showImages->intValue == 2) {
      w *= image->gpuWidth / 512.0f;
      h *= image->gpuHeight / 512.0f;
    }
    GL_Bind(image);
    kglBegin(GL_QUADS);
    kglTexCoord2f(0, 0);
    kglVertex2f(x, y);
    kglTexCoord2f(1, 0);
    kglVertex2f(x + w, y);
    kglTexCoord2f(1, 1);
    kglVertex2f(x + w, y + h);
    kglTexCoord2f(0, 1);
    kglVertex2f(x, y + h);
    kglEnd();
  }
  kglFinish();
  ri.PrintAtLevel(PRINT_ALL, "%i msec to draw all images\n", ri.ScaledMsec() - t0);
}

static const void* cmdClearDepth(const void* data) {
  const auto* cmd = static_cast<const clearDepthCommand_t*>(data);
  // The pending batch belongs to the old depth contents, so it is drawn before they are cleared.
  if (tess.indexCount) {
    RB_EndSurface();
  }
  if (rc.r_showImages->intValue != 0) {
    RB_DrawAllImages();
  }
  kglClear(GL_DEPTH_BUFFER_BIT);
  return cmd + 1;
}

static const void* cmdSwapBuffers(const void* data) {
  const auto* cmd = static_cast<const swapBuffersCommand_t*>(data);
  if (tess.indexCount) {
    RB_EndSurface();
  }
  if (rc.r_showImages->intValue != 0) {
    RB_DrawAllImages();
  }
  // Adds up the stencil values of the finished picture as the overdraw figure; RB_SetupViewForDraw
  // clears the stencil when this cvar is on. The sum is 64-bit because 255 on more than about 8.4
  // million pixels would overflow 32 bits.
  if (rc.r_measureOverdraw->intValue != 0) {
    const int32_t bytes = glConfig.displayWidth * glConfig.displayHeight;
    auto* stencil = static_cast<uint8_t*>(ri.Hunk_AllocateTempMemory(bytes));
    kglReadPixels(0, 0, glConfig.displayWidth, glConfig.displayHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    int64_t sum = 0;
    for (int32_t i = 0; i < bytes; i++) {
      sum += stencil[i];
    }
    backEnd.pc.overdraw += static_cast<float>(sum);
    ri.Hunk_FreeTempMemory(stencil);
  }
  if (!glState.finishCalled) {
    kglFinish();
  }
  GLimp_GLLogNote("***************** RB_SwapBuffers *****************\n\n\n");
  GLimp_FinishFrame();
  // Makes the first picture of the next frame run RB_Enter2D again, which renews the viewport, the
  // state and the 2D clock.
  backEnd.in2D = 0;
  return cmd + 1;
}

// Walks commands packed one after another, each starting with its id. Every handler returns the
// address just past its own structure. No length is passed in, so the list must end with an id
// that has no case here.
void RB_RunCommandList(const void* data) {
  const int32_t t0 = ri.ScaledMsec();
  const auto* at = static_cast<const uint8_t*>(data);
  for (;;) {
    const auto offset = reinterpret_cast<uintptr_t>(at);
    // Rounds up to the next aligned address. If COMMAND_ALIGN were 8, an address ending at 20
    // would move by 4 to 24, while 24 would stay put thanks to the outer remainder.
    at += (COMMAND_ALIGN - offset % COMMAND_ALIGN) % COMMAND_ALIGN;
    int32_t id = 0;
    std::memcpy(&id, at, sizeof(id));
    const void* next = nullptr;
    switch (id) {
      case RCMD_SET_COLOUR: next = cmdSetColor(at); break;
      case RCMD_STRETCH_PIC: next = cmdStretchPic(at); break;
      case RCMD_DRAW_SURFACES: next = cmdDrawSurfs(at); break;
      case RCMD_DRAW_BUFFER: next = cmdDrawBuffer(at); break;
      case RCMD_SWAP_BUFFERS: next = cmdSwapBuffers(at); break;
      case RCMD_SCREENSHOT: next = RB_CmdScreenshot(at); break;
      case RCMD_VIDEO_FRAME: next = RB_CmdVideoFrame(at); break;
      case RCMD_COLOUR_MASK: next = cmdColorMask(at); break;
      case RCMD_CLEAR_DEPTH: next = cmdClearDepth(at); break;
      default: break;  // the end, and anything past the known ids
    }
    if (next == nullptr) {
      break;
    }
    at = static_cast<const uint8_t*>(next);
  }
  // Pictures queued last have no later command to flush them.
  if (tess.indexCount) {
    RB_EndSurface();
  }
  backEnd.pc.msec = ri.ScaledMsec() - t0;
}

// ---- Raw cinematic frames -----------------------------------------------------------------

void RE_PushCinematicFrame(int32_t w, int32_t h, int32_t cols, int32_t rows, const uint8_t* data,
                           int32_t client, int32_t dirty) {
  (void)w;
  (void)h;
  // This check comes first because the slot indexes tr.scratchImage directly.
  if (client < 0 || client >= SCRATCH_IMAGE_COUNT || tr.scratchImage[client] == nullptr) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RE_PushCinematicFrame: bad client slot %i", client);
  }
  renderImage_t* image = tr.scratchImage[client];
  GL_Bind(image);
  // The recorded size tells whether the texture already has matching storage. If so, the pixels
  // are replaced in place, and only when dirty is set; a new size always uploads, whatever dirty
  // says.
  if (image->width == cols && image->height == rows) {
    if (dirty) {
      kglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
    return;
  }
  image->width = image->gpuWidth = cols;
  image->height = image->gpuHeight = rows;
  kglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, cols, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  // Filter and wrap settings stay with the texture object, so they are needed only when storage is
  // created.
  kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Plain GL_CLAMP lets linear filtering blend in the border colour at the edges; edge clamping
  // avoids that where it is available.
  const GLfloat wrap = glimp.edgeClampAvailable ? GL_CLAMP_TO_EDGE : GL_CLAMP;
  kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64. The n >=
// 1 test keeps out 0, which would pass the bit test.
static bool powerOfTwo(int32_t n) { return n >= 1 && (n & (n - 1)) == 0; }

void Draw_StretchRaw(int32_t x, int32_t y, int32_t w, int32_t h, int32_t cols, int32_t rows,
                     const uint8_t* data, int32_t client, int32_t dirty) {
  if (!tr.registered) {
    return;
  }
  // This function draws at once instead of queueing, so everything queued earlier must run first
  // or it would end up on top of the picture.
  R_FlushPendingCommands();
  if (tess.indexCount) {
    RB_EndSurface();
  }
  // Drains earlier work so that the r_speeds timing below does not include it.
  kglFinish();
  int32_t t0 = 0;
  if (rc.r_speeds->intValue != 0) {
    t0 = ri.ScaledMsec();
  }
  if (!powerOfTwo(cols) || !powerOfTwo(rows)) {
    ri.RaiseError(ERRKIND_DROP_CODE, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
  }
  RE_PushCinematicFrame(x, y, cols, rows, data, client, dirty);
  GL_Bind(tr.scratchImage[client]);
  if (rc.r_speeds->intValue != 0) {
    ri.PrintAtLevel(PRINT_ALL, "kglTexSubImage2D %i, %i: %i msec\n", cols, rows, ri.ScaledMsec() - t0);
  }
  RB_Enter2D();
  kglColor3f(tr.identityLight, tr.identityLight, tr.identityLight);
  const float c = static_cast<float>(cols);
  const float r = static_cast<float>(rows);
  kglBegin(GL_QUADS);
  // Texture coordinates are inset by half a texel so the corners sample the centres of the edge
  // texels. For 256 columns they run from about 0.002 to 0.998.
  kglTexCoord2f(0.5f / c, 0.5f / r);
  kglVertex2f(static_cast<float>(x), static_cast<float>(y));
  kglTexCoord2f((c - 0.5f) / c, 0.5f / r);
  kglVertex2f(static_cast<float>(x + w), static_cast<float>(y));
  kglTexCoord2f((c - 0.5f) / c, (r - 0.5f) / r);
  kglVertex2f(static_cast<float>(x + w), static_cast<float>(y + h));
  kglTexCoord2f(0.5f / c, (r - 0.5f) / r);
  kglVertex2f(static_cast<float>(x), static_cast<float>(y + h));
  kglEnd();
}
