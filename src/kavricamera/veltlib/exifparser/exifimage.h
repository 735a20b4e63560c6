// Metadata handles and the camera markers of stills.
//
// Free functions with C-style signatures over Exiv2. Paths are multibyte (UTF-8 here). Every
// function contains Exiv2's errors: none throws, and none keeps state between calls apart from the
// library's one-time set-up. Any thread may call them; two calls on the same file are not
// coordinated, the caller runs them one after another.
#pragma once

#include <cstdint>
#include <string>

// An opened image whose metadata (EXIF, IPTC, XMP, comment) has been read into memory. Owned by
// the caller, released with CloseEXIFImage. Operations on a handle change only the memory copy;
// SaveEXIFImage writes it back. Every operation accepts a null handle and then does nothing.
struct EXIFImage;
typedef EXIFImage* EXIFImageHandle;

// The camera's three markers of one still; all zero when there are none.
struct EXIFCameraInfo {
  // 36 (3 x 3 gyro matrix of floats) or 64 (4 x 4) when the UserComment has that size, else 0.
  std::int32_t userCommentSize;
  // First element of SceneType; nonzero marks a dual-fisheye still to be stitched through maps.
  std::int32_t sceneType;
  // First element of FileSource is nonzero: the still carries its own lens maps after the JPEG.
  bool fileSource;
};

// The camera's Make.
inline constexpr const char* kCameraMake = "VELT";

// Opens the file read-only and reads all its metadata. Null when the file cannot be opened, is of
// no known type or its metadata cannot be read. The file itself is never changed by opening.
EXIFImageHandle OpenEXIFImage(const char* path);

// Opens a JPEG (or other image) held in memory and reads its metadata, as OpenEXIFImage does for
// a file; the handle keeps its own copy of the bytes. label names it in the trace. Null as for
// OpenEXIFImage.
EXIFImageHandle OpenEXIFImageInMemory(const std::string& bytes, const char* label);

// Writes the handle's metadata into its file. The write goes to a copy beside the file that
// replaces it by a rename only when complete, so a failed or interrupted save leaves the previous
// content. The XMP packet is written back byte for byte as it was read. False on any failure, for
// a null handle and for one opened in memory.
bool SaveEXIFImage(EXIFImageHandle handle);

// SaveEXIFImage for a handle opened in memory: *bytes becomes the handle's image with the
// handle's metadata written into it. False (and *bytes unchanged) on failure, for a null handle
// and for a handle of a file (SaveEXIFImage saves those; this one refuses a file's handle).
bool SaveEXIFImageToMemory(EXIFImageHandle handle, std::string* bytes);

// Releases the handle without writing anything.
void CloseEXIFImage(EXIFImageHandle handle);

// Reads the camera markers of the still at path (opened read-only). Entries are visited in the
// library's order: a Make other than "VELT" met before all three markers gives the zero result;
// the reading stops as soon as the three markers have been seen. When gyroBuffer is given (at
// least 64 bytes), a UserComment of 36 or 64 bytes is copied into it raw, byte for byte as
// stored. Errors end the reading and return what had been gathered.
EXIFCameraInfo ReadCameraEXIFInfo(void* gyroBuffer, const char* path);
// The same markers of an opened handle's metadata (with the changes made on the handle).
EXIFCameraInfo ReadCameraEXIFInfoOf(void* gyroBuffer, EXIFImageHandle handle);

// When the handle's EXIF holds SceneType (FileSource), its value becomes one LONG of value 0. An
// absent tag is not added.
void ResetSceneType(EXIFImageHandle handle);
void ResetFileSource(EXIFImageHandle handle);
// Removes the UserComment when there is one.
void EraseUserComment(EXIFImageHandle handle);
