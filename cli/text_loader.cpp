// The program's text renderer: made by the text module, loaded from the program's own library
// folder the first time a command asks for text.
#include <dlfcn.h>

#include <stdexcept>

#include "cli/text_renderer.h"
#include "libraries/folders.h"

namespace vorlind::cli {

TextRenderer makeTextRenderer(const std::string& text) {
    const std::string path = programFolder() + "/" VORLIND_CLI_TEXT_MODULE_PATH;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<TextEntry>(dlsym(module, kTextEntryName)) : nullptr;
    if (!entry) throw std::runtime_error(std::string("the text mosaic cannot be loaded: ") + dlerror());
    TextRenderer renderer;
    std::string error;
    if (!entry(text, renderer, error)) throw std::runtime_error(error);
    return renderer;
}

}  // namespace vorlind::cli
