// The metadata of a stitched still: the source's EXIF without its thumbnail and a GPano packet.
#pragma once

#include <string>

#include "kavricamera/veltlib/exifparser/exifimage.h"

// Gives the JPEG at destPath the EXIF of source (its thumbnail directory removed; the source
// handle's memory loses it too, the source file is not touched) and the GPano XMP packet, written
// byte for byte. The destination's earlier metadata is not kept. The write goes through a copy
// beside destPath renamed into place, so on failure the destination keeps its content. False when
// either argument is missing or the write fails.
bool WritePanoramaMetadata(const char* destPath, EXIFImageHandle source);
// The same for a JPEG held in memory: *jpeg becomes the image with that metadata in place of its
// own (unchanged on failure). label names it in the trace.
bool WritePanoramaMetadataInMemory(std::string* jpeg, EXIFImageHandle source, const char* label);

// The GPano packet for the given texts and sizes (decimal texts). Every text is XML-escaped.
std::string BuildGPanoPacket(const std::string& make, const std::string& model, const std::string& software,
                             const std::string& width, const std::string& height);
