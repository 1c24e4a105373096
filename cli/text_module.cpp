// The text module's entry. Errors are handed back as text: the module's own copies of the error
// classes are not the program's.
#include <exception>

#include "cli/text_renderer.h"

extern "C" __attribute__((visibility("default"))) bool vorlind_cli_text_renderer(
    const std::string& text, vorlind::cli::TextRenderer& renderer, std::string& error) {
    try {
        renderer = vorlind::cli::makeTextRenderer(text);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}
