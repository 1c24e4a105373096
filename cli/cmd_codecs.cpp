// vorlind-cli codecs: the video codecs a recording can use, one line each: index, FourCC, name.
#include <cstdio>

#include "cli/command.h"
#include "pipeline/recorder.h"

namespace vorlind::cli {
namespace {

int runCodecs(const std::vector<std::string>& args) {
    if (!args.empty()) throw UsageError("unexpected argument '" + args.front() + "'");
    const auto& codecs = availableCodecs();
    for (std::size_t i = 0; i < codecs.size(); ++i)
        std::printf("%zu\t%s\t%s\n", i, codecs[i].code.c_str(), codecs[i].name.c_str());
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(codecs, "codecs", "", runCodecs);

}  // namespace vorlind::cli
