#pragma once
// The application icon: the disc's own icon on a dark rounded tile with a soft shadow.

#include "icon/image.h"

namespace ec::icon {

// Draws `source` centred on the tile, in an n x n RGBA image (the launcher uses n = 1024).
// Geometry is in design units of n / 1024.
Image compose(const Image& source, uint32_t n);

}  // namespace ec::icon
