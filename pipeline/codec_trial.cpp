// The codec trial: short recordings with every candidate encoder, read back by FFmpeg's decoders, and
// the cache of its verdicts.
#include "pipeline/codec_trial.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "libraries/file_io.h"
#include "libraries/folders.h"
#include "mosaic/picture.h"
#include "pipeline/avi_encoding.h"
#include "pipeline/codec_policy.h"
#include "pipeline/fd_io.h"
#include "pipeline/ffmpeg_util.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vorlind {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A decoder for what an encoder writes, counting the frames it gets back.
class TrialDecoder {
  public:
    explicit TrialDecoder(const AVCodecParameters* stream) {
        const AVCodec* d = avcodec_find_decoder(stream->codec_id);
        ff::Codec ctx(d ? avcodec_alloc_context3(d) : nullptr);
        if (!ctx || avcodec_parameters_to_context(ctx.get(), stream) < 0) return;
        ctx->thread_count = 1;
        if (avcodec_open2(ctx.get(), d, nullptr) < 0) return;
        ctx_ = std::move(ctx);
    }
    bool ready() const { return ctx_ != nullptr && frame_ != nullptr; }
    void send(const AVPacket* p) {
        if (avcodec_send_packet(ctx_.get(), p) >= 0) drain();
    }
    // Frames decoded, the end of the stream included.
    int finish() {
        send(nullptr);
        return frames_;
    }

  private:
    void drain() {
        while (avcodec_receive_frame(ctx_.get(), frame_.get()) >= 0) {
            ++frames_;
            av_frame_unref(frame_.get());
        }
    }
    ff::Codec ctx_;
    ff::FramePtr frame_{av_frame_alloc()};
    int frames_ = 0;
};

// A picture with the detail of a mosaic: blocks of flat colour with a fine gradient, different in
// every frame.
Picture trialPicture(int w, int h, int frame) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < w; ++x) {
            const unsigned block =
                static_cast<unsigned>((x / 24) * 131 + (y / 24) * 71 + frame * 17) * 2654435761u;
            row[3 * x] = static_cast<std::uint8_t>((block >> 8) + static_cast<unsigned>(x % 24) * 3);
            row[3 * x + 1] = static_cast<std::uint8_t>((block >> 16) + static_cast<unsigned>(y % 24) * 3);
            row[3 * x + 2] = static_cast<std::uint8_t>(block >> 24);
        }
    }
    return p;
}

// The recordings tried: the smallest output (12 tiles of 12 pixels at 16:9; odd height), the default
// 16:9 output, an odd width and height, and the largest common output (60 tiles of 24 pixels at 4:3),
// at 25 frames a second; and the default output at a rate no standard knows, since the window
// records at the measured camera rate.
struct TrialRecording {
    int w, h, fps;
};
constexpr TrialRecording kTrials[] = {
    {144, 81, 25}, {864, 486, 25}, {863, 521, 25}, {1440, 1080, 25}, {864, 486, 14}};
constexpr int kTrialFrames = 3;
// An encoder that needs more processor time than this per frame, on one thread, cannot keep up with a
// live picture at the largest size (10 frames a second there, more than 30 at the default size).
constexpr double kMaxFrameSeconds = 0.1;
// Processor time rather than wall time: a busy machine must not make a codec look slow. A trial that
// waits for something else than the processor counts as slow after this much wall time.
constexpr double kMaxTrialWallSeconds = 5.0;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct TrialResult {
    std::string refusal;  // why it cannot record; empty when it can
    bool slow = false;    // too slow for a live picture (it is listed all the same)
};

// Whether `c` records every trial: it opens, takes every frame and writes what FFmpeg's decoder reads
// back. Only that decides; its speed is only noted. The encoder runs on this thread alone, so that its
// time is this thread's; once it is found slow, one frame a trial is enough.
TrialResult trialRecording(const AVCodec* c) {
    TrialResult result;
    const auto wallStart = std::chrono::steady_clock::now();
    const auto wall = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    };
    for (const TrialRecording& trial : kTrials) {
        const std::string at = " at " + std::to_string(trial.w) + " x " + std::to_string(trial.h) +
                               (trial.fps != 25 ? ", " + std::to_string(trial.fps) + " fps" : "");
        // The budget shrinks with the picture, so that a codec too slow for the largest size is
        // caught cheaply on a smaller one; a little is left for each frame's fixed cost.
        const double budget =
            kTrialFrames *
            (kMaxFrameSeconds * (static_cast<double>(trial.w) * trial.h) / (1440.0 * 1080.0) + 0.005);
        const int frameCount = result.slow ? 1 : kTrialFrames;
        try {
            AviEncoding enc(c, trial.fps, 1, std::make_unique<ff::FdIo>(-1, true), "trial.avi");
            enc.start(trial.w, trial.h);
            // What it writes must also read back: every frame decoded by FFmpeg's own decoder.
            TrialDecoder decoder(enc.parameters());
            if (!decoder.ready()) return {"no decoder for what it writes" + at};
            double decoding = 0;  // not the encoder's time
            enc.onPacket([&](const AVPacket* p) {
                const double t = threadCpuSeconds();
                decoder.send(p);
                decoding += threadCpuSeconds() - t;
            });
            std::vector<Picture> frames;
            frames.reserve(frameCount);
            for (int i = 0; i < frameCount; ++i) frames.push_back(trialPicture(trial.w, trial.h, i));
            const double t0 = threadCpuSeconds();
            for (int i = 0; i < frameCount; ++i) enc.add(frames[static_cast<std::size_t>(i)], i);
            enc.finish();
            if (threadCpuSeconds() - t0 - decoding > budget || wall() > kMaxTrialWallSeconds)
                result.slow = true;
            const int decoded = decoder.finish();
            if (enc.packets() != frameCount)
                return {"wrote " + std::to_string(enc.packets()) + " packets for " +
                        std::to_string(frameCount) + " frames" + at};
            if (decoded != frameCount)
                return {std::to_string(decoded) + " of " + std::to_string(frameCount) + " frames read back" +
                        at};
        } catch (const std::exception& e) {
            return {e.what() + at};
        }
    }
    return result;
}

// ---- The cache of the verdicts ----

constexpr std::string_view kTrialCacheName = "codec-trial";

// "<cache folder>/vorlind/codec-trial"; empty when there is no cache folder.
std::string trialCachePath() {
    const std::string folder = userCacheFolder();
    if (folder.empty()) return {};
    return folder + "/vorlind/" + std::string(kTrialCacheName);
}

std::string trialCacheKey() {
    std::ostringstream key;
    key << "vorlind codec trial 3 " << avcodec_version() << ' ' << avformat_version() << ' '
        << swscale_version() << ' ' << std::hash<std::string>{}(avcodec_configuration());
    return key.str();
}

std::map<std::string, TrialResult> readTrialCache(const std::string& path) {
    std::map<std::string, TrialResult> verdicts;
    std::ifstream in(path);
    std::string line;
    if (path.empty() || !std::getline(in, line) || line != trialCacheKey()) return verdicts;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 2 >= line.size() || line[tab + 2] != '\t') continue;
        verdicts[line.substr(0, tab)] = {line.substr(tab + 3), line[tab + 1] == '1'};
    }
    return verdicts;
}

void writeTrialCache(const std::string& path, const std::map<std::string, TrialResult>& verdicts) {
    if (path.empty()) return;
    std::ostringstream text;
    text << trialCacheKey() << '\n';
    for (const auto& [name, v] : verdicts)
        text << name << '\t' << (v.slow ? 1 : 0) << '\t' << v.refusal << '\n';
    const std::string bytes = text.str();
    try {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // What a writer killed half-way left behind.
        removeStaleTemporaryFiles(folder, kTrialCacheName);
        writeFileAtomically(path,
                            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    } catch (const std::exception&) {
        // A cache that cannot be written is no error: the next run tries again.
    }
}

// The list's order: by name (case-insensitive), then by encoder.
bool listedBefore(const CodecInfo& a, const CodecInfo& b) {
    const std::string la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.encoder < b.encoder;
}

// Verdicts on `encoders`, from the cache or tried now; new verdicts are added to the cache.
std::vector<CodecVerdict> judge(const std::vector<std::pair<const AVCodec*, std::string>>& encoders) {
    // One judge at a time: the window tries the whole list on a thread while a recording may ask for
    // its own encoder, and both read and write the one cache file.
    static std::mutex judging;
    std::lock_guard lock(judging);
    const std::string cachePath = trialCachePath();
    std::map<std::string, TrialResult> verdicts = readTrialCache(cachePath);
    bool tried = false;
    std::vector<CodecVerdict> list;
    // Trials of encoders that refuse a size would fill the log with their refusals.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    for (const auto& [c, code] : encoders) {
        auto known = verdicts.find(c->name);
        if (known == verdicts.end()) {
            known = verdicts.emplace(c->name, trialRecording(c)).first;
            tried = true;
        }
        list.push_back({{code, c->long_name ? c->long_name : c->name, c->name},
                        known->second.refusal,
                        known->second.slow});
    }
    av_log_set_level(level);
    if (tried) writeTrialCache(cachePath, verdicts);
    // Sorted by the plain names, so that a codec found slow on one run keeps its place on the next.
    std::sort(list.begin(), list.end(),
              [](const CodecVerdict& a, const CodecVerdict& b) { return listedBefore(a.codec, b.codec); });
    for (CodecVerdict& v : list)
        if (v.slow && v.refusal.empty()) v.codec.name += " (slow)";
    return list;
}

// A FourCC as typed: in lower case and without the blanks that pad a short one ("tga ").
std::string plainFourCC(const std::string& code) {
    std::string s = lower(code);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool sameCodec(const std::string& fourCC, const std::string& encoder, const std::string& codeOrEncoder) {
    const std::string key = plainFourCC(codeOrEncoder);
    return (!key.empty() && plainFourCC(fourCC) == key) || lower(encoder) == lower(codeOrEncoder);
}

}  // namespace

const std::vector<CodecVerdict>& codecVerdicts() {
    static const std::vector<CodecVerdict> verdicts = judge(aviEncoderCandidates());
    return verdicts;
}

const std::vector<CodecInfo>& availableCodecs() {
    static const std::vector<CodecInfo> codecs = [] {
        std::vector<CodecInfo> list;
        for (const CodecVerdict& v : codecVerdicts())
            if (v.refusal.empty()) list.push_back(v.codec);
        return list;
    }();
    return codecs;
}

int findCodec(const std::string& codeOrEncoder) {
    const auto& list = availableCodecs();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (sameCodec(list[i].code, list[i].encoder, codeOrEncoder)) return static_cast<int>(i);
    return -1;
}

std::optional<CodecInfo> usableCodec(const std::string& codeOrEncoder, std::string& refusal) {
    refusal.clear();
    std::vector<std::pair<const AVCodec*, std::string>> matching;
    for (const auto& candidate : aviEncoderCandidates())
        if (sameCodec(candidate.second, candidate.first->name, codeOrEncoder)) matching.push_back(candidate);
    for (const CodecVerdict& v : judge(matching)) {
        if (v.refusal.empty()) return v.codec;
        if (refusal.empty()) refusal = v.refusal;
    }
    return std::nullopt;
}

}  // namespace vorlind
