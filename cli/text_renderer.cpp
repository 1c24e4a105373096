// The text renderer, built into the program and into the media module. The font libraries it links
// add about a millisecond to the program's start: too little for a module of their own.
#include <memory>

#include "cli/text_renderer.h"
#include "mosaic/text_mosaic.h"

namespace vorlind::cli {

TextRenderer makeTextRenderer(const std::string& text) {
    auto mosaic = std::make_shared<TextMosaic>(std::make_shared<TextFont>("Arial"));
    return [mosaic, page = pageText(text)](const Picture& frame, int width, int height, int speed,
                                           Picture& out) {
        mosaic->render(frame, width, height, page, speed, out);
    };
}

}  // namespace vorlind::cli
