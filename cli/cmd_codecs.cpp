// vorlind-cli codecs: the video codecs a recording can use, one line each: index, FourCC, name. With
// --all, every encoder that an AVI file can hold, the refused ones with the reason in place of the index.
#include <cstdio>

#include "cli/command.h"
#include "cli/media_commands.h"
#include "cli/options.h"
#include "pipeline/recorder.h"

namespace vorlind::cli {
namespace {

int runCodecs(const std::vector<std::string>& args) {
    const Args a(args, "codecs");
    if (!a.positional.empty()) throw UsageError("unexpected argument '" + a.positional.front() + "'");
    const bool all = a.flag("--all");
    if (all) {
        int index = 0;
        for (const CodecVerdict& v : codecVerdicts()) {
            if (v.refusal.empty())
                std::printf("%d\t%s\t%s (%s)\n", index++, v.codec.code.c_str(), v.codec.name.c_str(),
                            v.codec.encoder.c_str());
            else
                std::printf("-\t%s\t%s (%s): %s\n", v.codec.code.c_str(), v.codec.name.c_str(),
                            v.codec.encoder.c_str(), v.refusal.c_str());
        }
        return 0;
    }
    const auto& codecs = availableCodecs();
    for (std::size_t i = 0; i < codecs.size(); ++i)
        std::printf("%zu\t%s\t%s\n", i, codecs[i].code.c_str(), codecs[i].name.c_str());
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(codecs, "codecs", kCodecsArguments, runCodecs);

}  // namespace vorlind::cli
