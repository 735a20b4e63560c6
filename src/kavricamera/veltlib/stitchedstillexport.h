// The stitched-still export: a camera JPEG (dual fisheye) becomes an equirectangular JPEG of the
// same size with the source's EXIF and a GPano packet. The entry point is the static
// VeltGLRenderer::exportStitchedJPEG (veltglrenderer.h); this header holds its pieces.
//
// Everything runs on the calling thread. Source stills are only read. Outputs are written beside
// their final name and renamed into place when complete, so a failed export leaves no output.
#pragma once

#include <cstdint>

#include "kavricamera/veltlib/exifparser/exifimage.h"

// The outcome of one render pass of a still.
enum class StillRenderResult {
  kFailed,       // nothing usable was written (the pass's output is removed)
  kDone,         // the output is complete
  kGyroPending,  // complete, stitched through lens maps; the gyro still has to be applied
};

// The gyro matrix the export applies, from the still's UserComment block as ReadCameraEXIFInfo
// copied it: a 36-byte block is a row-major 3 x 3 of floats; of a 64-byte (4 x 4) block the upper
// left 3 x 3 is taken (row stride 4). matrix receives the nearest rotation, nine floats, row
// stride 3, under the rule of makeGyroRotation (gyrorotation.h). False when the size is neither
// or the rule refuses the matrix (why, when given, says which); matrix is then left as it was.
bool takeGyroMatrix3(const void* block, int blockSize, float matrix[9], const char** why = nullptr);

// One pass: chooses the lens maps and the filter folder and renders srcPath into destPath.
// info null: the markers of srcPath are read here. With a nonzero SceneType the still is stitched
// through maps: its own appended maps when FileSource is set and a valid block is found
// (extracted into a folder of this pass's own, removed afterwards), else the default maps; a
// block whose table does not fit the file fails the pass, and so does a still that needs maps
// when none can be had. Without maps (SceneType 0) the still is drawn flat, with the gyro when
// gyroRank >= 1.
StillRenderResult renderStitchedJPEG(const char* destPath, const char* srcPath, int width, int height,
                                     bool useDefaultLUT, const EXIFCameraInfo* info, int filterId, const void* gyro,
                                     int gyroRank);

// Every pass draws the still in strips of kStillStripRows rows (the last one takes what is left),
// into strip-sized targets in turn; each strip is read back while later ones are drawn and
// rasterised, and encoded on a thread of its own.
constexpr int kStillStripRows = 64;

// The strip height of the passes that start from now on, in rows; 0 (or less) brings back
// kStillStripRows. For tests that compare strip layouts; applies to every thread.
void setStillStripRows(int rows);
