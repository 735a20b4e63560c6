// The view mode of the player and viewer windows.
#pragma once

enum PanoViewMode {
  PanoViewParallel = 0,     // perspective from the sphere's centre
  PanoViewOverAllView = 1,  // the flat panorama, through a colour-lookup filter
  PanoViewSphere = 2,       // the camera on the sphere's surface, through a colour-lookup filter
  PanoViewPlanetoid = 3,    // little planet
};
