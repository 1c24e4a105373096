// The modules the program loads on demand, from its own library folder.
#pragma once

#include <string>

namespace vorlind::cli {

// The entry `name` of the module at `relativePath` from the program's folder; the module stays
// loaded. nullptr when either cannot be found, with the loader's reason in `why`.
void* moduleEntry(const char* relativePath, const char* name, std::string& why);

}  // namespace vorlind::cli
