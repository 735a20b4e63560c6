// The OpenGL declarations the engine draws with: GL 1.x from gl.h and the 2.0/3.0 entry points
// by their GL names from glext.h (GL_GLEXT_PROTOTYPES is defined for this library and its users,
// which link libOpenGL). Never EGL: contexts come from platform/glcontext.h through WGLContext.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

// The external-image texture target. Desktop GL has no such target: binding a texture on it
// fails with GL_INVALID_ENUM and shaders that sample it do not compile on desktop GLSL; it is
// accepted and stored where callers pass it, and nothing renders through it.
#ifndef GL_TEXTURE_EXTERNAL_OES
#define GL_TEXTURE_EXTERNAL_OES 0x8D65
#endif
