// The text renderer built in: for the modules, which link the font libraries themselves.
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
