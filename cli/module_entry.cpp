/*
 * Opens a module below the program's folder and finds its entry, reporting failure through why.
 */
#include "cli/module_entry.h"

#include <dlfcn.h>

#include "libraries/folders.h"

namespace vorlind::cli {

void* moduleEntry(const char* relativePath, const char* name, std::string& why) {
    const std::string path = programFolder() + "/" + relativePath;
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? dlsym(module, name) : nullptr;
    if (!entry) {
        const char* error = dlerror();
        why = error ? error : "no entry " + std::string(name);
    }
    return entry;
}

}  // namespace vorlind::cli
