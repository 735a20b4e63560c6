// The default lens maps: the maps of the ideal lens, built into the program and installed into
// the renderer's "defaultlut" folder, so that a still without maps of its own can be stitched.
#pragma once

#include <string>

// Writes the eight built-in planes into the "defaultlut" folder (prepared first) when the folder
// holds none of them; a folder holding all eight is left alone, and so is one holding only some
// (those are the user's files; the trace says so). Each file is written beside its name and
// renamed into place. Returns true when the folder holds all eight planes afterwards. Any thread
// may call it; calls are serialised.
bool installDefaultLUT();

// The "defaultlut" folder after installDefaultLUT; empty when it holds no complete set of maps.
std::wstring prepareDefaultLUTDirWithMaps();
