// Where the playback engine's GL thread draws: one GL context, made, used and destroyed on that
// thread, and a way to show a finished picture.
//
// The engine draws every picture into a framebuffer object of the window's size; Present copies
// it to the screen when the surface has one. An offscreen surface (no window, or a headless
// window backend) presents nothing: the picture stays in the framebuffer object, where tests
// read it.
//
// Threads: the surface is made and Resize/Destroy'd on the UI thread; CreateContext, MakeCurrent,
// Present and DestroyContext run on the engine's GL thread only, DestroyContext last of all.
#pragma once

#include <memory>

#include "kavricamera/veltlib/glheaders.h"
#include "platform/messages.h"

class IPanoDrawSurface {
 public:
  virtual ~IPanoDrawSurface() = default;
  // GL thread: makes the context and makes it current; false when none can be had.
  virtual bool CreateContext() = 0;
  // GL thread: shows the framebuffer's width x height picture (nothing offscreen).
  virtual void Present(GLuint framebuffer, int width, int height) = 0;
  // GL thread: destroys the context (every GL object of it released before).
  virtual void DestroyContext() = 0;
  // UI thread: the window took a new size.
  virtual void Resize(int width, int height) = 0;
  // UI thread: shows or hides the pictures (hidden, the window under them shows).
  virtual void Show(bool show) = 0;
  // True when Present puts pictures on a screen.
  virtual bool ShowsOnScreen() const = 0;
};

// The surface for a media window: a GL child window of the real window backend over it when
// there is one, else an offscreen context. UI thread.
std::unique_ptr<IPanoDrawSurface> CreatePanoDrawSurface(HWND mediaWindow, int width, int height);
// An offscreen surface (EGL), whatever the window backend.
std::unique_ptr<IPanoDrawSurface> CreateOffscreenPanoDrawSurface();
