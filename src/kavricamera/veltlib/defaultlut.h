// The default lens maps: the maps of the ideal lens, built into the program and installed into
// the renderer's "defaultlut" folder, so that a still without maps of its own can be stitched.
#pragma once

#include <string>

// Makes sure the "defaultlut" folder (prepared first) holds the eight planes. A folder holding
// all eight is left alone, whoever wrote them. Into a folder holding none the whole set is
// written in a new folder beside it and renamed into place, so that a run stopped part way
// leaves no partial set and several first runs at once (other processes too) each find either
// nothing or the whole set. A partial set whose planes are all byte for byte the built-in ones
// (left by an install that was killed) is completed; one holding any other plane is the user's
// and is left alone (the trace says so). True when the folder holds all eight planes afterwards.
// Any thread may call it; calls within a process are serialised.
bool installDefaultLUT();

// The "defaultlut" folder after installDefaultLUT; empty when it holds no complete set of maps.
std::wstring prepareDefaultLUTDirWithMaps();
