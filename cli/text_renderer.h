// The text mosaic as the commands draw it. The font libraries it needs (fontconfig, FreeType,
// FriBidi) are loaded only when a command asks for text: the program gets the renderer from a module
// of its own, and the media module, which is loaded on demand already, builds it in.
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

// The text module's entry: makes the renderer into `renderer`, or says why not in `error`.
using TextEntry = bool (*)(const std::string& text, TextRenderer& renderer, std::string& error);
inline constexpr const char* kTextEntryName = "vorlind_cli_text_renderer";

}  // namespace vorlind::cli
