// A camera for the tests: a PipeWire video source node that sends frames of one colour.
//
//   pipewire_test_camera --name NAME [--width W] [--height H] [--rgb R,G,B] [--format yuy2|rgb]
//                        [--rate FPS] [--prop KEY=VALUE]... [--brightness N]
//
// With --brightness the node has one setting, brightness (0 to 255, N at the start), that sets the red
// level of the frames, so that a test sees a changed setting take effect.
// It prints "ready" on stdout once the node is published, and runs until it gets SIGTERM or SIGINT.
// The colour is sent as the format asks: RGB bytes, or YUY2 in studio-range BT.601, as webcams do.
#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Publishes a PipeWire video source and feeds it single-colour frames from a timer. main() reads
// the options, creates the loop, timer and stream, offers one fixed format and runs the loop; from
// then on callbacks do the work. When a format is agreed, onParamChanged() stores the frame size
// and asks for matching buffers; the streaming state arms the timer, and a tick fills and queues a
// buffer if one is free. The callbacks share one State and run on the loop's thread, so it has no
// lock. A brightness change writes the red level there, and the next filled frame shows it.
struct Options {
    std::string name = "Test Camera";
    int width = 320;
    int height = 240;
    int r = 200, g = 40, b = 90;
    bool yuy2 = true;
    int rate = 30;
    std::vector<std::pair<std::string, std::string>> props;
    int brightness = -1;  // -1: no setting; else its value at the start
};

// Handed to the callbacks as a raw pointer, so it must outlive the stream and the loop; main()
// keeps it on its stack until both are destroyed.
struct State {
    Options options;
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    spa_hook listener{};
    // The agreed frame size, not the requested one: 0 until onParamChanged() has seen a format,
    // and onTimeout() fills nothing while it is 0.
    int width = 0;
    int height = 0;
    std::uint64_t sequence = 0;
    int brightness = 0;  // the setting's value as set, out of range or not
};

std::uint8_t clampByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

// Rows start stride bytes apart, so any padding at a row's end is left unwritten.
void fill(const State& s, std::uint8_t* row0, int stride) {
    const Options& o = s.options;
    if (o.yuy2) {
        const double y = 16 + (65.738 * o.r + 129.057 * o.g + 25.064 * o.b) / 256;
        const double u = 128 + (-37.945 * o.r - 74.494 * o.g + 112.439 * o.b) / 256;
        const double v = 128 + (112.439 * o.r - 94.154 * o.g - 18.285 * o.b) / 256;
        // Two neighbouring pixels share one U and one V, in the byte order Y U Y V. The default
        // colour 200,40,90 gives 96, 126, 96, 195.
        const std::uint8_t quad[4] = {clampByte(y), clampByte(u), clampByte(y), clampByte(v)};
        for (int row = 0; row < s.height; ++row) {
            std::uint8_t* p = row0 + static_cast<std::ptrdiff_t>(row) * stride;
            for (int x = 0; x < s.width / 2; ++x) std::memcpy(p + 4 * x, quad, 4);
        }
    } else {
        for (int row = 0; row < s.height; ++row) {
            std::uint8_t* p = row0 + static_cast<std::ptrdiff_t>(row) * stride;
            for (int x = 0; x < s.width; ++x) {
                p[3 * x] = static_cast<std::uint8_t>(o.r);
                p[3 * x + 1] = static_cast<std::uint8_t>(o.g);
                p[3 * x + 2] = static_cast<std::uint8_t>(o.b);
            }
        }
    }
}

int bytesPerPixel(const State& s) {
    return s.options.yuy2 ? 2 : 3;
}

void onTimeout(void* data, std::uint64_t /*expirations*/) {
    auto* s = static_cast<State*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    // No buffer is free while the consumers hold them all; this tick's frame is then dropped and
    // the timer tries again.
    if (b == nullptr) return;
    spa_buffer* buf = b->buffer;
    auto* p = static_cast<std::uint8_t*>(buf->datas[0].data);
    if (p != nullptr && s->width > 0) {
        // Must be the same sum as in onParamChanged(), which sized the buffers by it. Rows are
        // padded to 4 bytes: RGB at width 322 needs 966 bytes and gets 968, while YUY2 at an even
        // width needs no padding.
        const int stride = SPA_ROUND_UP_N(s->width * bytesPerPixel(*s), 4);
        fill(*s, p, stride);
        buf->datas[0].chunk->offset = 0;
        buf->datas[0].chunk->size = static_cast<std::uint32_t>(stride * s->height);
        buf->datas[0].chunk->stride = stride;
        if (auto* h = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
            // -1 marks the frame as having no timestamp.
            h->pts = -1;
            h->flags = 0;
            h->seq = s->sequence++;
            h->dts_offset = 0;
        }
    }
    // Reached for an unfilled buffer too: a dequeued buffer that is not queued again would be lost
    // to the stream.
    pw_stream_queue_buffer(s->stream, b);
}

void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* /*error*/) {
    auto* s = static_cast<State*>(data);
    pw_loop* loop = pw_main_loop_get_loop(s->loop);
    if (state == PW_STREAM_STATE_STREAMING) {
        // A first expiry of zero would disarm the timer, so 1 ns stands for "at once". The
        // interval follows from the rate: 30 frames per second give 33333333 ns. The max()
        // prevents a division by zero.
        timespec first{0, 1};
        timespec interval{0, 1000000000L / std::max(1, s->options.rate)};
        pw_loop_update_timer(loop, s->timer, &first, &interval, false);
    } else {
        // Null times disarm the timer, so no frames are made while the stream is paused or
        // unconnected.
        pw_loop_update_timer(loop, s->timer, nullptr, nullptr, false);
    }
}

// The brightness setting's description and value, as a device node gives them.
void publishSetting(State& s) {
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    // The default in the range stays the value given at the start, while the Props object below
    // carries the current value.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
        SPA_POD_Id(SPA_PROP_brightness), SPA_PROP_INFO_description, SPA_POD_String("Brightness"),
        SPA_PROP_INFO_type, SPA_POD_CHOICE_RANGE_Int(s.options.brightness, 0, 255)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props, SPA_PROP_brightness, SPA_POD_Int(s.brightness)));
    pw_stream_update_params(s.stream, params, 2);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* s = static_cast<State*>(data);
    if (param != nullptr && id == SPA_PARAM_Props && s->options.brightness >= 0) {
        std::int32_t value = 0;
        if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_Props, nullptr, SPA_PROP_brightness,
                                 SPA_POD_OPT_Int(&value)) >= 0) {
            // Taken as it comes, as a careless driver would: keeping to the range is the program's job.
            s->brightness = value;
            // Only the drawn level is clamped. Setting 300 reports 300 back through
            // publishSetting() but draws red at 255.
            s->options.r = std::clamp(value, 0, 255);
            publishSetting(*s);
        }
        return;
    }
    // A null param means the format was cleared; the last size is then kept.
    if (param == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    s->width = static_cast<int>(info.size.width);
    s->height = static_cast<int>(info.size.height);
    const int stride = SPA_ROUND_UP_N(s->width * bytesPerPixel(*s), 4);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    // One block per buffer, large enough for a padded frame: 640 * 240 = 153600 bytes with the
    // default options.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * s->height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride)));
    // Without this request the buffers need not carry the header that onTimeout() looks for to
    // write the sequence number.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(s->stream, params, 2);
}

// There is no process callback, since the timer and not the graph decides when a frame is made.
const pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    return e;
}();

pw_main_loop* gLoop = nullptr;

// The loop delivers signals as ordinary events, not in signal context, so quitting the loop from
// here is allowed.
void onSignal(void* /*data*/, int /*signal*/) {
    pw_main_loop_quit(gLoop);
}

bool parse(int argc, char** argv, Options& o) {
    // Options are read as key and value pairs. A lone last argument is never looked at here; the
    // odd argc test at the end refuses it.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--name") {
            o.name = value;
        } else if (key == "--width") {
            o.width = std::atoi(value.c_str());
        } else if (key == "--height") {
            o.height = std::atoi(value.c_str());
        } else if (key == "--rate") {
            o.rate = std::atoi(value.c_str());
        } else if (key == "--format") {
            o.yuy2 = value != "rgb";
        } else if (key == "--rgb") {
            if (std::sscanf(value.c_str(), "%d,%d,%d", &o.r, &o.g, &o.b) != 3) return false;
        } else if (key == "--prop") {
            // Splits at the first '=', so a value may contain more of them: a=b=c gives key a and
            // value b=c.
            const auto eq = value.find('=');
            if (eq == std::string::npos) return false;
            o.props.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (key == "--brightness") {
            o.brightness = std::clamp(std::atoi(value.c_str()), 0, 255);
            o.r = o.brightness;
        } else {
            return false;
        }
    }
    // The width must be even because a YUY2 group covers two pixels; the rule holds for RGB as
    // well.
    return (argc % 2) == 1 && o.width > 1 && o.height > 0 && o.width % 2 == 0;
}

}  // namespace

int main(int argc, char** argv) {
    State s;
    if (!parse(argc, argv, s.options)) {
        std::fprintf(stderr,
                     "usage: %s --name NAME [--width W --height H --rgb R,G,B --format yuy2|rgb "
                     "--rate FPS --prop KEY=VALUE --brightness N]\n",
                     argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    s.loop = pw_main_loop_new(nullptr);
    gLoop = s.loop;
    pw_loop* loop = pw_main_loop_get_loop(s.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, nullptr);
    pw_loop_add_signal(loop, SIGTERM, onSignal, nullptr);
    s.timer = pw_loop_add_timer(loop, onTimeout, &s);

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                             PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_DESCRIPTION, s.options.name.c_str(), nullptr);
    // Set after the defaults, so a --prop with the same key replaces one of them.
    for (const auto& [key, value] : s.options.props) pw_properties_set(props, key.c_str(), value.c_str());
    s.stream = pw_stream_new_simple(loop, "vorlind-test-camera", props, &kEvents, &s);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(s.options.width),
                                       static_cast<std::uint32_t>(s.options.height));
    spa_fraction rate = SPA_FRACTION(static_cast<std::uint32_t>(s.options.rate), 1);
    const spa_pod* params[1];
    // Each field has a single value and no range, so a consumer can only take this size, format
    // and rate or fail to link.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(s.options.yuy2 ? SPA_VIDEO_FORMAT_YUY2 : SPA_VIDEO_FORMAT_RGB),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    // As driver the node sets the pace of the graph with its own timer. MAP_BUFFERS makes the
    // library map the memory, which gives onTimeout() a pointer to write through.
    if (pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1) < 0) {
        std::fprintf(stderr, "cannot publish the node\n");
        return 1;
    }
    s.brightness = s.options.brightness;
    if (s.options.brightness >= 0) publishSetting(s);
    std::printf("ready\n");
    // Output to a file or pipe is fully buffered, so without the flush a waiting test would not
    // see the line until exit.
    std::fflush(stdout);
    pw_main_loop_run(s.loop);
    // The stream goes before the loop because it still uses the loop while it is torn down.
    pw_stream_destroy(s.stream);
    pw_main_loop_destroy(s.loop);
    pw_deinit();
    return 0;
}
