#pragma once

namespace zt::image {

// The font library's state, made by the first user of the layer and ended by
// the last (ImageKit.cpp counts them).
void startFonts();
void endFonts();

}  // namespace zt::image
