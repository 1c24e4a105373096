// The program's text renderer: made by the text module, loaded from the program's own library
// folder the first time a command asks for text.
#include <stdexcept>

#include "cli/module_entry.h"
#include "cli/text_renderer.h"

namespace vorlind::cli {

TextRenderer makeTextRenderer(const std::string& text) {
    std::string why;
    const auto entry =
        reinterpret_cast<TextEntry>(moduleEntry(VORLIND_CLI_TEXT_MODULE_PATH, kTextEntryName, why));
    if (!entry) throw std::runtime_error("the text mosaic cannot be loaded: " + why);
    TextRenderer renderer;
    std::string error;
    if (!entry(text, renderer, error)) throw std::runtime_error(error);
    return renderer;
}

}  // namespace vorlind::cli
