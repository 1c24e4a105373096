// The text mosaic as the commands draw it.
#pragma once

#include <functional>
#include <string>

#include "mosaic/picture.h"

namespace vorlind::cli {

// Draws the page into `out` at width x height, with the frame the text is coloured from; `speed` is
// the text mosaic's speed control.
using TextRenderer =
    std::function<void(const Picture& frame, int width, int height, int speed, Picture& out)>;

// A renderer for `text` in the default face; throws std::runtime_error when no face can be loaded.
TextRenderer makeTextRenderer(const std::string& text);

}  // namespace vorlind::cli
