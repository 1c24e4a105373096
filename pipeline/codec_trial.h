// The recording codecs, as a trial on this machine finds them: each candidate encoder (see
// aviEncoderCandidates) records a few short recordings to a sink that keeps nothing, and FFmpeg's own
// decoder must read every frame back.
//
// The verdicts are kept in "<cache folder>/vorlind/codec-trial" (see userCacheFolder), per FFmpeg
// build: the first line names the build, then one line per encoder, "<name>\t<1 when slow, else
// 0>\t<why it cannot record, empty when it can>". It is written whole and renamed into place; a cache
// that cannot be read or written only costs the trial's time again.
//
// Threads: any thread may call these; one trial runs at a time (the others wait for it), since the
// window tries the whole list on a thread while a recording may ask for its own encoder. Failure: a
// refused encoder is a verdict, not an error; nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlind {

struct CodecInfo {
    std::string code;     // the AVI FourCC, e.g. "MJPG"
    std::string name;     // the encoder's long name, shown to the user
    std::string encoder;  // the encoder's short name, e.g. "mjpeg"
};

// CodecCodes / CodecNames: the video encoders whose stream the AVI muxer accepts and that, tried on
// this machine, open and record every size the program makes (odd sizes too) and a frame rate no
// standard knows; sorted by name (case-insensitive), then by encoder. No timing decides the list, so
// it is the same on every run of one FFmpeg build; an encoder too slow for a live picture has
// " (slow)" after its name. The trial's verdicts are kept in the user's cache folder per FFmpeg
// build; computed once per process.
const std::vector<CodecInfo>& availableCodecs();
// Every encoder that the AVI muxer accepts, in the same order, with why the trial refused it (empty:
// listed in availableCodecs).
struct CodecVerdict {
    CodecInfo codec;
    std::string refusal;
    bool slow = false;  // too slow for a live picture: listed, with " (slow)" after its name
};
const std::vector<CodecVerdict>& codecVerdicts();
// Position of the codec with this FourCC or encoder name (case-insensitive; a FourCC padded with
// blanks, such as "tga ", is also found without them); -1 when none.
int findCodec(const std::string& codeOrEncoder);
// The listed codec with this FourCC or encoder name, trying only the encoders of that name (not the
// whole list) when the cache holds no verdict on them: what one recording needs. When there is none,
// `refusal` says why the trial refused such an encoder, or is empty when no encoder has that name.
std::optional<CodecInfo> usableCodec(const std::string& codeOrEncoder, std::string& refusal);

}  // namespace vorlind
