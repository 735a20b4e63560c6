/*
 * Runs the still export twice on a fixed test folder. The developer's test image is stitched into
 * one file, and that output is exported again with filter 4 into another. Each failure is traced
 * and ends the run.
 */
#include "kavricamera/veltlib/rendererdevtest.h"

#include <string>

#include "kavricamera/veltlib/rendererenv.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/trace.h"

bool runRendererDeveloperTest(HWND window, HINSTANCE instance) {
  const std::string folder = platform::NativePath(platform::MapWindowsPath(kRendererTestFolder));
  if (!ensureDirectory(folder.c_str())) {
    platform::Trace("renderer developer test: cannot make %s", folder.c_str());
    return false;
  }
  // An incomplete resource folder is only traced; the exports are still tried.
  if (!initRendererEnvironment(folder.c_str(), instance))
    platform::Trace("renderer developer test: the resource folder %s is incomplete", folder.c_str());
  const std::string still = platform::PathJoin(folder, kRendererTestStill);
  const std::string stitched = platform::PathJoin(folder, kRendererTestStitched);
  const std::string filtered = platform::PathJoin(folder, kRendererTestFiltered);
  if (!VeltGLRenderer::exportStitchedJPEG(stitched.c_str(), still.c_str(), 0, true, window)) {
    platform::Trace("renderer developer test: %s could not be stitched", still.c_str());
    return false;
  }
  // This export reads the first one's output, so it runs only after that export has succeeded.
  if (!VeltGLRenderer::exportStitchedJPEG(filtered.c_str(), stitched.c_str(), 4, true, window)) {
    platform::Trace("renderer developer test: %s could not be filtered", stitched.c_str());
    return false;
  }
  return true;
}
