// PipeWire cameras: the registry's video source nodes, their formats and controls, and the capture
// stream with its watchdog, all on one PipeWire thread loop.
#include "pipeline/camera/pipewire_camera.h"

#include <linux/videodev2.h>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <spa/param/props.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/keys.h>
#include <spa/utils/result.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "pipeline/camera/capture_supervisor.h"
#include "pipeline/camera/frame_convert.h"

namespace vorlind::camera {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A null dictionary and an absent key both give an empty string, so callers can compare the result
// or test it for emptiness without a null check.
std::string lookup(const spa_dict* props, const char* key) {
    const char* v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return v != nullptr ? v : "";
}

std::int64_t monotonicMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The raw formats FrameConverter takes, and motion JPEG.
struct FormatPair {
    std::uint32_t spa;
    std::uint32_t fourcc;
};
// One table serves both directions, so a format added here is offered by addFormats(), accepted by
// setFormat() and recognised in paramChanged(). Motion JPEG is missing because PipeWire describes
// it as a media subtype, not as a raw video format.
constexpr FormatPair kRawFormats[] = {
    {SPA_VIDEO_FORMAT_YUY2, V4L2_PIX_FMT_YUYV}, {SPA_VIDEO_FORMAT_UYVY, V4L2_PIX_FMT_UYVY},
    {SPA_VIDEO_FORMAT_YVYU, V4L2_PIX_FMT_YVYU}, {SPA_VIDEO_FORMAT_RGB, V4L2_PIX_FMT_RGB24},
    {SPA_VIDEO_FORMAT_BGR, V4L2_PIX_FMT_BGR24},
};

// 0 stands for a format outside the table; addFormats() leaves such formats out of the list.
std::uint32_t fourccOf(std::uint32_t spaFormat) {
    for (const FormatPair& p : kRawFormats)
        if (p.spa == spaFormat) return p.fourcc;
    return 0;
}
std::uint32_t spaOf(std::uint32_t fourcc) {
    for (const FormatPair& p : kRawFormats)
        if (p.fourcc == fourcc) return p.spa;
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// The values of a property that may be a choice: the default first for None, else the alternatives
// (for a range: minimum and maximum).
template <typename T>
std::vector<T> choiceValues(const spa_pod* value, std::uint32_t podType, bool& isRange) {
    std::vector<T> out;
    isRange = false;
    std::uint32_t count = 0;
    std::uint32_t choice = SPA_CHOICE_None;
    // A plain value comes back as a choice of None with one item, so both kinds share the code
    // below. The type is compared before the body is read as T, since the cast itself checks
    // nothing.
    const spa_pod* values = spa_pod_get_values(value, &count, &choice);
    if (values == nullptr || values->type != podType || count == 0) return out;
    const auto* items = static_cast<const T*>(SPA_POD_BODY_CONST(values));
    switch (choice) {
        case SPA_CHOICE_None:
            out.push_back(items[0]);
            break;
        case SPA_CHOICE_Range:
        case SPA_CHOICE_Step:
            // A range without all three of its values gives an empty list, which callers treat as
            // no value at all. For a stepped choice the fourth value, the step, is dropped.
            if (count >= 3) {  // default, minimum, maximum
                isRange = true;
                out.assign(items, items + 3);
            }
            break;
        case SPA_CHOICE_Enum:
            // Item 0 of an enumeration is the default and is repeated among the alternatives, so
            // it is skipped. Default 5 with alternatives 5, 7 and 9 arrives as 5, 5, 7, 9 and
            // gives 5, 7, 9. With the default alone, that one is used.
            for (std::uint32_t i = 1; i < count; ++i) out.push_back(items[i]);
            if (out.empty()) out.push_back(items[0]);
            break;
        default:
            out.push_back(items[0]);
            break;
    }
    return out;
}

// Every (format, size) of one EnumFormat entry; a size range gives its largest size.
void addFormats(const spa_pod* param, std::vector<VideoFormat>& out) {
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return;
    std::vector<std::uint32_t> fourccs;
    // A compressed entry carries no raw format property, so the subtype alone decides here.
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        fourccs.push_back(V4L2_PIX_FMT_MJPEG);
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_format);
        if (prop == nullptr) return;
        bool range = false;
        for (std::uint32_t f : choiceValues<std::uint32_t>(&prop->value, SPA_TYPE_Id, range))
            if (const std::uint32_t c = fourccOf(f); c != 0) fourccs.push_back(c);
    }
    const spa_pod_prop* sizeProp = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_size);
    if (fourccs.empty() || sizeProp == nullptr) return;
    bool range = false;
    std::vector<spa_rectangle> sizes =
        choiceValues<spa_rectangle>(&sizeProp->value, SPA_TYPE_Rectangle, range);
    // A range gives its largest size, unless that is no real size (a generator's "any size"): then
    // its default.
    if (range && sizes.size() == 3) {
        // A range of 1x1 to 1920x1080 gives 1920x1080. One whose maximum width is the largest
        // 32-bit integer lies above kMaxSide and gives the default size instead. The limit also
        // keeps the conversion to int below in range for range entries.
        const spa_rectangle largest = sizes[2];
        const bool real = largest.width <= static_cast<std::uint32_t>(FrameConverter::kMaxSide) &&
                          largest.height <= static_cast<std::uint32_t>(FrameConverter::kMaxSide);
        sizes = {real ? largest : sizes[0]};
    }
    for (std::uint32_t fourcc : fourccs) {
        for (const spa_rectangle& s : sizes) {
            VideoFormat f{fourcc, static_cast<int>(s.width), static_cast<int>(s.height)};
            // A camera may announce the same format and size in several entries, for instance with
            // different frame rates, and out collects over all of them. The search keeps one of
            // each in the order of first appearance, which matters because the device's
            // constructor takes the first as its format.
            if (f.width > 0 && f.height > 0 && std::find(out.begin(), out.end(), f) == out.end())
                out.push_back(f);
        }
    }
}

// One PropInfo entry as a control; nothing for the kinds a dialog cannot show.
std::optional<CameraControl> controlOf(const spa_pod* param) {
    CameraControl c;
    const spa_pod_prop* idProp = spa_pod_find_prop(param, nullptr, SPA_PROP_INFO_id);
    const spa_pod_prop* nameProp = spa_pod_find_prop(param, nullptr, SPA_PROP_INFO_description);
    // The description is the readable text; the name is only used where there is none. If neither
    // can be read, the control is kept with an empty name.
    if (nameProp == nullptr) nameProp = spa_pod_find_prop(param, nullptr, SPA_PROP_INFO_name);
    const spa_pod_prop* typeProp = spa_pod_find_prop(param, nullptr, SPA_PROP_INFO_type);
    std::uint32_t id = 0;
    const char* name = nullptr;
    // Without an id the control could not be set, and without a type its kind and limits are
    // unknown.
    if (idProp == nullptr || typeProp == nullptr || spa_pod_get_id(&idProp->value, &id) < 0)
        return std::nullopt;
    if (nameProp != nullptr && spa_pod_get_string(&nameProp->value, &name) == 0 && name != nullptr)
        c.name = name;
    c.id = id;
    std::uint32_t count = 0, choice = SPA_CHOICE_None;
    const spa_pod* values = spa_pod_get_values(&typeProp->value, &count, &choice);
    if (values == nullptr || count == 0) return std::nullopt;
    if (values->type == SPA_TYPE_Bool) {
        // A pod stores a boolean as a 32-bit integer. The first value is the default, whether or
        // not the pod is a choice.
        const auto* b = static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values));
        c.type = ControlType::Boolean;
        c.minimum = 0;
        c.maximum = 1;
        c.defaultValue = b[0] != 0;
    } else if (values->type == SPA_TYPE_Int) {
        const auto* v = static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values));
        c.defaultValue = v[0];
        c.minimum = c.maximum = v[0];
        if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && count >= 3) {
            c.minimum = v[1];
            c.maximum = v[2];
            // A step below 1 is raised to 1.
            if (choice == SPA_CHOICE_Step && count >= 4) c.step = std::max(1, v[3]);
        } else if (choice == SPA_CHOICE_Enum) {
            c.type = ControlType::Menu;
            for (std::uint32_t i = 1; i < count; ++i) c.menu.push_back({v[i], std::to_string(v[i])});
        }
    } else {
        return std::nullopt;
    }
    // Labels make a menu: a struct of (value, text) pairs; they name the values, also of a plain number.
    if (const spa_pod_prop* labels = spa_pod_find_prop(param, nullptr, SPA_PROP_INFO_labels);
        labels != nullptr && c.type != ControlType::Boolean) {
        spa_pod_parser parser;
        spa_pod_frame frame;
        spa_pod_parser_pod(&parser, &labels->value);
        std::vector<ControlMenuItem> items;
        if (spa_pod_parser_push_struct(&parser, &frame) == 0) {
            std::int32_t value = 0;
            const char* text = nullptr;
            // Each turn needs a whole pair. The list ends at the first integer or string that
            // cannot be read, and the pairs before it are kept.
            while (spa_pod_parser_get_int(&parser, &value) == 0 &&
                   spa_pod_parser_get_string(&parser, &text) == 0)
                items.push_back({value, text != nullptr ? text : std::to_string(value)});
        }
        if (!items.empty()) {
            // Labels also turn a plain range into a menu, and the limits then follow the labelled
            // values. A range of 0 to 10 with labels for 1 and 3 ends up with minimum 1 and
            // maximum 3.
            c.type = ControlType::Menu;
            c.menu = std::move(items);
            const auto [lo, hi] = std::minmax_element(
                c.menu.begin(), c.menu.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
            c.minimum = lo->value;
            c.maximum = hi->value;
        }
    }
    // The property's description holds no current value. PipeWireDevice::controls() replaces this
    // one when the node's Props answer names the same id.
    c.value = c.defaultValue;
    return c;
}

}  // namespace

// One camera node, bound so that its full properties and parameters can be read.
struct BoundNode {
    PipeWireNode info;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    // Set once the node's properties have arrived. Until then list() and find() pass over the
    // node, because its name and bus are still empty.
    bool haveInfo = false;
    // Filled by the parameter answers of the question asked last.
    std::vector<VideoFormat> formats;
    std::vector<CameraControl> controls;
    std::map<std::uint32_t, std::int64_t> values;  // Props: control id -> value
};

// The state of one PipeWire connection, owned jointly by the PipeWireSystem and each device opened
// from it. The callbacks run on the loop's thread with the loop's lock held, and other threads
// take LoopLock before they touch these members. A BoundNode pointer is good only until the lock
// is released, which includes the wait inside roundTrip().
struct PipeWireSystem::Shared {
    PipeWireTiming timing;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    int doneSeq = -1;
    bool broken = false;
    std::map<std::uint32_t, std::unique_ptr<BoundNode>> nodes;  // by id
    std::map<std::uint32_t, std::uint32_t> outputPorts;         // port id -> its node's id
    std::function<void()> changed;

    // The output port of a node, where a device node keeps its formats; 0 when there is none.
    std::uint32_t outputPortOf(std::uint32_t nodeId) const {
        for (const auto& [port, node] : outputPorts)
            if (node == nodeId) return port;
        return 0;
    }

    ~Shared() {
        // The thread is stopped first so that no callback can run while the objects go. The caller
        // must not hold the loop's lock here, or the thread could not finish. After that the order
        // is from the inside out: proxies before the core they belong to, the core before its
        // context, and the context before the loop it runs on.
        if (loop != nullptr) pw_thread_loop_stop(loop);
        for (auto& [id, node] : nodes)
            if (node->proxy != nullptr) pw_proxy_destroy(node->proxy);
        nodes.clear();
        if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core != nullptr) pw_core_disconnect(core);
        if (context != nullptr) pw_context_destroy(context);
        if (loop != nullptr) pw_thread_loop_destroy(loop);
        // Balances the pw_init() in PipeWireSystem::connect(), also when connect() throws halfway.
        pw_deinit();
    }

    // With the loop locked: waits until the daemon has answered everything asked so far.
    bool roundTrip() {
        if (broken || core == nullptr) return false;
        // The daemon handles requests in order, so by the time it answers this one, it has sent
        // the answers to those before it. onCoreDone() records the number and wakes the wait.
        const int seq = pw_core_sync(core, PW_ID_CORE, 0);
        const auto deadline = Clock::now() + timing.answerTimeout;
        while (doneSeq < seq && !broken) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
            if (Clock::now() >= deadline) return false;
            // The wait releases the loop's lock, so callbacks run meanwhile and may add or remove
            // nodes. It takes whole seconds: with 2.3 s left it waits up to 3, so a silent daemon
            // can hold the caller somewhat past answerTimeout. A signal for another reason only
            // leads to another look at the condition.
            pw_thread_loop_timed_wait(loop, static_cast<int>(std::max<std::int64_t>(1, left.count() + 1)));
        }
        return !broken;
    }

    void notifyChanged() {
        if (changed) changed();
    }

    std::vector<PipeWireNode> list() {
        std::vector<PipeWireNode> out;
        for (const auto& [id, node] : nodes)
            if (node->haveInfo) out.push_back(node->info);
        return out;
    }

    // The node of this identity now (the same id, else the same node name and bus), or null.
    BoundNode* find(const PipeWireNode& wanted) {
        // An id can be given to a different object after its node has gone, so the node name has
        // to match as well.
        if (auto it = nodes.find(wanted.id);
            it != nodes.end() && it->second->haveInfo && it->second->info.nodeName == wanted.nodeName)
            return it->second.get();
        // A camera that was unplugged and came back has a new id. Here the display name must also
        // agree, so two nodes with the same node name and bus but different names are not
        // confused.
        for (auto& [id, node] : nodes)
            if (node->haveInfo && node->info.nodeName == wanted.nodeName && node->info.bus == wanted.bus &&
                node->info.name == wanted.name)
                return node.get();
        return nullptr;
    }
};

namespace {

using Shared = PipeWireSystem::Shared;

void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* s = static_cast<Shared*>(data);
    if (id == PW_ID_CORE) {
        // The maximum keeps the number from going back, so a wait for an earlier question stays
        // satisfied once a later one is answered.
        s->doneSeq = std::max(s->doneSeq, seq);
        pw_thread_loop_signal(s->loop, false);
    }
}

void onCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* /*message*/) {
    auto* s = static_cast<Shared*>(data);
    // EPIPE on the core means that the connection is lost. Other errors concern single requests
    // and do not end the session. The signal wakes a waiting roundTrip(), which then fails at once
    // rather than at its deadline.
    if (id == PW_ID_CORE && res == -EPIPE) {
        s->broken = true;
        pw_thread_loop_signal(s->loop, false);
        s->notifyChanged();
    }
}

// The events left out stay null, which PipeWire skips. PipeWire keeps a pointer to such a table,
// so it has static storage.
const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onCoreDone;
    e.error = onCoreError;
    return e;
}();

struct NodeListenerData {
    Shared* shared;
    BoundNode* node;
};

void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<BoundNode*>(data);
    // Without properties there is nothing to identify the node by, and what an earlier event
    // filled in stays as it is.
    if (info->props == nullptr) return;
    const spa_dict* p = info->props;
    const std::string api = lookup(p, "device.api");
    PipeWireNode& n = node->info;
    n.nodeName = lookup(p, PW_KEY_NODE_NAME);
    n.devicePath = lookup(p, SPA_KEY_API_V4L2_PATH);
    // An explicit API name or an API's own path property is enough to tell. The libcamera signs
    // are looked at first and win if both kinds are present.
    if (api == "libcamera" || !lookup(p, SPA_KEY_API_LIBCAMERA_PATH).empty()) {
        n.api = NodeApi::Libcamera;
        n.bus = lookup(p, SPA_KEY_API_LIBCAMERA_CAP_BUS_INFO);
    } else if (api == "v4l2" || !n.devicePath.empty()) {
        n.api = NodeApi::V4l2;
        n.bus = lookup(p, SPA_KEY_API_V4L2_CAP_BUS_INFO);
    } else {
        n.api = NodeApi::Other;
    }
    // For V4L2 nodes the card name is preferred; the others start with the description. The node
    // name comes last, so a name is missing only if all of these are.
    std::string name = n.api == NodeApi::V4l2 ? lookup(p, SPA_KEY_API_V4L2_CAP_CARD) : "";
    if (name.empty()) name = lookup(p, PW_KEY_NODE_DESCRIPTION);
    if (name.empty()) name = lookup(p, PW_KEY_NODE_NICK);
    if (name.empty()) name = n.nodeName;
    n.name = name;
    if (const std::string serial = lookup(p, PW_KEY_OBJECT_SERIAL); !serial.empty())
        n.serial = std::strtoull(serial.c_str(), nullptr, 10);
    node->haveInfo = true;
}

void onNodeParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/, std::uint32_t /*next*/,
                 const spa_pod* param) {
    auto* node = static_cast<BoundNode*>(data);
    if (param == nullptr) return;
    if (id == SPA_PARAM_EnumFormat) {
        // PipeWire calls this once for each entry, so the answers add up. Whoever asks must empty
        // the vectors first, as formats() and controls() do, or the entries of the previous
        // question would stay.
        addFormats(param, node->formats);
    } else if (id == SPA_PARAM_PropInfo) {
        if (auto c = controlOf(param)) node->controls.push_back(std::move(*c));
    } else if (id == SPA_PARAM_Props && spa_pod_is_object(param)) {
        const auto* obj = reinterpret_cast<const spa_pod_object*>(param);
        const spa_pod_prop* prop = nullptr;
        // Integers and booleans are stored, booleans as 0 or 1. Properties of other types are left
        // out, and a control with such an id keeps its default value.
        SPA_POD_OBJECT_FOREACH(obj, prop) {
            std::int32_t i = 0;
            bool b = false;
            if (spa_pod_get_int(&prop->value, &i) == 0)
                node->values[prop->key] = i;
            else if (spa_pod_get_bool(&prop->value, &b) == 0)
                node->values[prop->key] = b ? 1 : 0;
        }
    }
}

// The formats of one output port, asked once.
struct PortFormats {
    std::vector<VideoFormat> formats;
    spa_hook listener{};
};

void onPortParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/, std::uint32_t /*next*/,
                 const spa_pod* param) {
    if (param != nullptr && id == SPA_PARAM_EnumFormat)
        addFormats(param, static_cast<PortFormats*>(data)->formats);
}

const pw_port_events kPortEvents = [] {
    pw_port_events e{};
    e.version = PW_VERSION_PORT_EVENTS;
    e.param = onPortParam;
    return e;
}();

const pw_node_events kNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = onNodeInfo;
    e.param = onNodeParam;
    return e;
}();

void onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/, const char* type,
              std::uint32_t /*version*/, const spa_dict* props) {
    auto* s = static_cast<Shared*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        // The registry names a port's node only in its properties, so the link is noted here for
        // outputPortOf(). Input ports are of no use for capture.
        if (lookup(props, PW_KEY_PORT_DIRECTION) == "out")
            s->outputPorts[id] =
                static_cast<std::uint32_t>(std::strtoul(lookup(props, PW_KEY_NODE_ID).c_str(), nullptr, 10));
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    // Only nodes that produce video are bound; the class of other nodes, such as audio ones,
    // differs.
    if (lookup(props, PW_KEY_MEDIA_CLASS) != "Video/Source") return;
    auto node = std::make_unique<BoundNode>();
    node->info.id = id;
    node->proxy =
        static_cast<pw_proxy*>(pw_registry_bind(s->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node->proxy == nullptr) return;
    // The listener is attached before the lock is released, so the node's first info event cannot
    // slip by. At this point the node has its id only, and haveInfo stays false until that event.
    pw_proxy_add_object_listener(node->proxy, &node->listener, &kNodeEvents, node.get());
    s->nodes[id] = std::move(node);
    // The handler runs on the PipeWire thread. It must not call nodes() from there: the round trip
    // would wait for an answer that this same thread has to deliver.
    s->notifyChanged();
}

void onGlobalRemove(void* data, std::uint32_t id) {
    auto* s = static_cast<Shared*>(data);
    // Ids are shared by all kinds of objects, so the id is tried in both maps; erasing an unknown
    // one does nothing.
    s->outputPorts.erase(id);
    auto it = s->nodes.find(id);
    if (it == s->nodes.end()) return;
    // The hook lies inside the BoundNode, so it is unlinked before the node is freed. Any pointer
    // that find() returned for this node is invalid from here on.
    spa_hook_remove(&it->second->listener);
    pw_proxy_destroy(it->second->proxy);
    s->nodes.erase(it);
    s->notifyChanged();
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
}();

// Locks the thread loop for a scope.
class LoopLock {
  public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

// A PipeWire camera. The stream lives on the PipeWire thread, which keeps the newest buffer it got
// and signals; the capture supervisor's thread takes, converts and gives it back, and restarts the
// stream (to the node of the same identity) when it goes quiet.
class PipeWireDevice final : public CaptureDevice, private SupervisedStream {
  public:
    PipeWireDevice(std::shared_ptr<Shared> shared, PipeWireNode node)
        : shared_(std::move(shared)), node_(std::move(node)), supervisor_(shared_->timing.capture) {
        readyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (readyFd_ < 0) throw DeviceError(std::string("eventfd: ") + std::strerror(errno));
        // The first format found becomes the starting one. A camera that does not answer leaves
        // format_ at its default, and the device still exists, so that setFormat() can supply one.
        const std::vector<VideoFormat> all = formats();
        if (!all.empty()) format_ = all.front();
    }
    ~PipeWireDevice() override {
        // The stream goes before the descriptor, because process() writes to readyFd_ as long as
        // the stream can call it.
        stop();
        ::close(readyFd_);
    }
    PipeWireDevice(const PipeWireDevice&) = delete;
    PipeWireDevice& operator=(const PipeWireDevice&) = delete;

    std::string name() const override { return node_.name; }

    std::vector<VideoFormat> formats() override {
        LoopLock lock(shared_->loop);
        BoundNode* n = shared_->find(node_);
        if (n == nullptr) return {};
        // The entries of an earlier question would otherwise be mixed with the new ones.
        n->formats.clear();
        pw_node_enum_params(reinterpret_cast<pw_node*>(n->proxy), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX,
                            nullptr);
        if (!shared_->roundTrip()) return {};
        // The lock was released during the wait, so the node may have been removed and freed; the
        // old pointer cannot be used again.
        n = shared_->find(node_);
        if (n == nullptr) return {};
        if (!n->formats.empty()) return n->formats;
        // A device node keeps its formats on its output port.
        const std::uint32_t port = shared_->outputPortOf(n->info.id);
        // 0 is what outputPortOf() gives for a node without an output port, so there is nobody
        // left to ask.
        if (port == 0) return {};
        auto* proxy = static_cast<pw_proxy*>(
            pw_registry_bind(shared_->registry, port, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
        if (proxy == nullptr) return {};
        PortFormats answer;
        pw_proxy_add_object_listener(proxy, &answer.listener, &kPortEvents, &answer);
        pw_port_enum_params(reinterpret_cast<pw_port*>(proxy), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX,
                            nullptr);
        // The result is not needed: on a timeout the formats that did arrive are returned, perhaps
        // none. The lock is held again afterwards, so the hook can be removed before answer, which
        // contains it, goes out of scope.
        shared_->roundTrip();
        spa_hook_remove(&answer.listener);
        pw_proxy_destroy(proxy);
        return answer.formats;
    }

    VideoFormat currentFormat() override {
        LoopLock lock(shared_->loop);
        // Until the stream has agreed on a format, and again after it is destroyed, this is the
        // requested one.
        return negotiated_.width > 0 ? negotiated_ : format_;
    }

    void setFormat(const VideoFormat& format) override {
        if (format.width <= 0 || format.height <= 0) throw DeviceError("invalid frame size");
        // Motion JPEG has no entry in the table of raw formats, so spaOf() would turn it down and
        // it is let through first.
        if (format.pixelFormat != V4L2_PIX_FMT_MJPEG && spaOf(format.pixelFormat) == SPA_VIDEO_FORMAT_UNKNOWN)
            throw DeviceError("the pixel format is not supported");
        supervisor_.whileStopped(*this, [&] {
            LoopLock lock(shared_->loop);
            // Only stored here; connectStream() reads it when it builds the next stream.
            format_ = format;
        });
    }

    void start(FrameMailbox& mailbox, CaptureEvents events) override {
        if (supervisor_.running()) throw DeviceError("the device is running already");
        {
            LoopLock lock(shared_->loop);
            if (shared_->broken) throw DeviceError("the PipeWire service is gone");
            // The first connection is made on the caller's thread, so an absent camera is reported
            // by an exception from start() and not later through the events.
            if (!connectStream()) throw DeviceError(error_);
        }
        try {
            // Called without the loop's lock, since the capture thread needs that lock in take()
            // and restart(). If the supervisor cannot start, the stream just made is taken down
            // again, or it would go on filling buffers that nobody takes.
            supervisor_.start(*this, mailbox, std::move(events));
        } catch (const DeviceError&) {
            LoopLock lock(shared_->loop);
            destroyStream();
            throw;
        }
    }

    void stop() override {
        // The supervisor is stopped before the lock is taken. Its thread may be inside take() or
        // restart(), waiting for the same lock, so stopping it with the lock held could block both
        // sides. With the thread gone, nothing reconnects the stream after it is destroyed.
        supervisor_.stop();
        LoopLock lock(shared_->loop);
        destroyStream();
    }

    bool running() const override { return supervisor_.running(); }
    CaptureCounts counts() const override { return supervisor_.counts(); }

    void setWantedSize(int width, int height) override {
        // The capture thread may be converting at this moment. take() locks the loop first and
        // this mutex second; here only the mutex is taken, so the two cannot block each other.
        std::lock_guard lock(converterMutex_);
        converter_.setWantedSize(width, height);
    }

    std::vector<CameraControl> controls() override {
        LoopLock lock(shared_->loop);
        BoundNode* n = shared_->find(node_);
        if (n == nullptr) return {};
        n->controls.clear();
        n->values.clear();
        auto* proxy = reinterpret_cast<pw_node*>(n->proxy);
        pw_node_enum_params(proxy, 0, SPA_PARAM_PropInfo, 0, UINT32_MAX, nullptr);
        // Both questions go out before one round trip, which covers them together. PropInfo brings
        // the descriptions, Props the current values, and the loop below joins them by id.
        pw_node_enum_params(proxy, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
        if (!shared_->roundTrip()) return {};
        n = shared_->find(node_);
        if (n == nullptr) return {};
        std::vector<CameraControl> out = n->controls;
        for (CameraControl& c : out)
            if (auto it = n->values.find(c.id); it != n->values.end()) c.value = it->second;
        return out;
    }

    void setControl(std::uint32_t id, std::int64_t value) override {
        std::optional<CameraControl> control;
        // controls() asks the camera again, so the type comes from its present state and not from
        // an older list.
        for (CameraControl& c : controls())
            if (c.id == id) control = c;
        if (!control) throw DeviceError("the device has no such setting");
        LoopLock lock(shared_->loop);
        BoundNode* n = shared_->find(node_);
        if (n == nullptr) throw DeviceError("the device was disconnected");
        std::uint8_t buffer[256];
        // The builder writes into the buffer on the stack, and the pod it returns points there, so
        // the pod is valid only within this call.
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_pod_frame f;
        spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
        spa_pod_builder_prop(&b, id, 0);
        // The value has to be written with the type the control was announced with: a boolean pod
        // for a boolean, an integer pod for the other kinds.
        if (control->type == ControlType::Boolean)
            spa_pod_builder_bool(&b, value != 0);
        else
            spa_pod_builder_int(
                &b, static_cast<std::int32_t>(std::clamp(value, control->minimum, control->maximum)));
        const auto* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
        if (pw_node_set_param(reinterpret_cast<pw_node*>(n->proxy), SPA_PARAM_Props, 0, pod) < 0)
            throw DeviceError("the device refused the setting");
    }

    // PipeWire shows a camera's one picture input; there is nothing to choose.
    std::vector<VideoInput> inputs() override { return {{0, "Camera"}}; }
    int currentInput() override { return 0; }
    void setInput(int index) override {
        if (index != 0) throw DeviceError("invalid input");
    }

  private:
    // The supervisor's side, on its capture thread.

    StreamWait wait(milliseconds timeout, int wakeFd) override {
        pollfd fds[2] = {{readyFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(timeout.count()));
        // A failed poll, for example one interrupted by a signal, is reported as neither a timeout
        // nor a frame.
        if (r < 0) return StreamWait::Again;
        // Looked at before the buffer's descriptor, so a wake-up is not held back by a camera that
        // keeps delivering.
        if (fds[1].revents != 0) return StreamWait::Woken;
        if (fds[0].revents == 0) return StreamWait::TimedOut;
        std::uint64_t count = 0;
        // Reading an eventfd returns its count and sets it back to 0, so several signals since the
        // last wait give one Ready. That is enough, since take() only wants the newest buffer.
        // Without the read, the next poll would return at once.
        [[maybe_unused]] const auto got = ::read(readyFd_, &count, sizeof count);
        return StreamWait::Ready;
    }

    // Converted under the loop's lock: PipeWire may take its buffers back at any other time.
    Delivery take() override {
        LoopLock lock(shared_->loop);
        Delivery d;
        pw_buffer* b = std::exchange(pending_, nullptr);
        // Ready does not promise a buffer. One that arrives between the read in wait() and this
        // lock is taken now, and its own signal then leads to a call that finds nothing. A removed
        // buffer or a destroyed stream has the same effect.
        if (b == nullptr || stream_ == nullptr) return d;
        d.kind = Delivery::Kind::Frame;
        // The buffers replaced since the last take are reported once, then counted from 0 again.
        d.stale = std::exchange(passedOver_, 0);
        // The time at which the buffer is taken, not the time of capture; both fields get the same
        // reading.
        d.timestampUs = monotonicMicros();
        d.clockUs = d.timestampUs;
        const spa_buffer* buf = b->buffer;
        // A buffer without mapped data, one marked as corrupted or one that comes before the
        // format is known still counts as a frame, but has no picture.
        if (buf->n_datas > 0 && buf->datas[0].data != nullptr && buf->datas[0].chunk != nullptr &&
            negotiated_.width > 0 && (buf->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
            const spa_data& data = buf->datas[0];
            // Offset and size come from the producer and are cut to the mapped memory. With a
            // maxsize of 1000, offset 200 and size 900, the size becomes 800. Limiting the offset
            // first keeps the subtraction from wrapping around.
            const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
            const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
            RawFrame frame;
            frame.pixelFormat = negotiated_.pixelFormat;
            frame.width = negotiated_.width;
            frame.height = negotiated_.height;
            // A stride of zero or less is passed on as 0, which RawFrame defines as packed rows.
            frame.bytesPerLine = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : 0;
            frame.data = std::span(static_cast<const std::uint8_t*>(data.data) + offset, size);
            std::lock_guard converterLock(converterMutex_);
            d.picture = converter_.convert(frame);
        }
        // Goes back on the paths with and without a picture alike. The stream has few buffers, and
        // the producer would run dry if they were kept.
        pw_stream_queue_buffer(stream_, b);
        return d;
    }

    void restart(bool /*reopen*/) override {
        LoopLock lock(shared_->loop);
        // The old stream goes in any case, so a failed attempt leaves stream_ null and the next
        // one starts afresh.
        destroyStream();
        if (shared_->broken) throw DeviceGoneError("the PipeWire service is gone");
        // A node that is away may come back: the next try looks again.
        if (!connectStream()) throw DeviceError(error_);
    }

    // With the loop locked.

    bool connectStream() {
        BoundNode* n = shared_->find(node_);
        if (n == nullptr) {
            error_ = "the device was disconnected";
            return false;
        }
        // A camera that came back has a new id and serial. Taking over its current data lets the
        // next search match by id, and gives the target below the right serial.
        node_ = n->info;
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Camera", nullptr);
        // The target is named by its serial, which unlike an id is not used again for another
        // object. The stream takes ownership of props, so they are not freed here, even on
        // failure.
        pw_properties_setf(props, PW_KEY_TARGET_OBJECT, "%llu",
                           static_cast<unsigned long long>(node_.serial));
        stream_ = pw_stream_new(shared_->core, "Vorlind camera", props);
        if (stream_ == nullptr) {
            error_ = "the stream cannot be made";
            return false;
        }
        pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);

        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // One exact size is offered, and for raw video one exact format, so the camera either
        // delivers what format_ says or the stream gets no format.
        spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(format_.width),
                                           static_cast<std::uint32_t>(format_.height));
        // The rate is left open: 30 frames per second is preferred and anything from 0 to 1000 is
        // accepted, where 0 stands for a variable rate.
        spa_fraction rate = SPA_FRACTION(30, 1);
        spa_fraction minRate = SPA_FRACTION(0, 1);
        spa_fraction maxRate = SPA_FRACTION(1000, 1);
        const spa_pod* params[1];
        if (format_.pixelFormat == V4L2_PIX_FMT_MJPEG) {
            params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
                SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
        } else {
            params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaOf(format_.pixelFormat)), SPA_FORMAT_VIDEO_size,
                SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
        }
        // The target is given by the property above, hence PW_ID_ANY. MAP_BUFFERS makes PipeWire
        // map the memory, which take() reads through the data pointer. Without the RT_PROCESS
        // flag, process() runs on the loop's thread under its lock; with that flag it would run on
        // the data thread, and pending_ and stream_ would no longer be protected.
        const int r = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        if (r < 0) {
            error_ = spa_strerror(r);
            destroyStream();
            return false;
        }
        return true;
    }

    void destroyStream() {
        if (stream_ == nullptr) return;
        // The buffer belongs to the stream and has to go back while the stream still exists.
        if (pending_ != nullptr) pw_stream_queue_buffer(stream_, std::exchange(pending_, nullptr));
        // Once the hook is removed, destroying the stream cannot call back into this object.
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
        // The next stream may agree on something else. Until paramChanged() runs again, take()
        // converts nothing, so new data is never read with the old size.
        negotiated_ = {};
    }

    // On the PipeWire thread.

    static void onProcess(void* data) { static_cast<PipeWireDevice*>(data)->process(); }

    // Keeps the newest buffer for the capture thread; older ones go back at once.
    void process() {
        if (stream_ == nullptr) return;
        bool got = false;
        // The queue is emptied each time. If A is pending and B and C are waiting, A and B go
        // back, passedOver_ grows by 2 and C stays pending.
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
            if (pending_ != nullptr) {
                pw_stream_queue_buffer(stream_, pending_);
                ++passedOver_;
            }
            pending_ = b;
            got = true;
        }
        if (!got) return;
        const std::uint64_t one = 1;
        // One signal is enough for any number of buffers. It is written after pending_ is set, and
        // the lock is still held, so the capture thread finds the buffer once it gets in.
        [[maybe_unused]] const auto written = ::write(readyFd_, &one, sizeof one);
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        static_cast<PipeWireDevice*>(data)->paramChanged(id, param);
    }

    void paramChanged(std::uint32_t id, const spa_pod* param) {
        // A null parameter means that the format was cleared, and other ids do not concern the
        // format.
        if (param == nullptr || id != SPA_PARAM_Format) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
        if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
            spa_video_info_mjpg info{};
            if (spa_format_video_mjpg_parse(param, &info) < 0) return;
            negotiated_ = {V4L2_PIX_FMT_MJPEG, static_cast<int>(info.size.width),
                           static_cast<int>(info.size.height)};
        } else {
            spa_video_info_raw info{};
            if (spa_format_video_raw_parse(param, &info) < 0) return;
            // A raw format outside the table is stored as 0 together with its size.
            negotiated_ = {fourccOf(info.format), static_cast<int>(info.size.width),
                           static_cast<int>(info.size.height)};
        }
        std::uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1];
        // Answers the format with the buffers wanted: 4 if possible, at least 2, as one may sit in
        // pending_ while the camera fills another, and at most 16. Only plain memory and memory
        // file descriptors are accepted, because the converter reads the pixels with the CPU.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        pw_stream_update_params(stream_, params, 1);
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<PipeWireDevice*>(data);
        // The memory of a removed buffer is about to go, so it must be neither read by take() nor
        // given back. The loop's lock keeps this from happening in the middle of a conversion.
        if (self->pending_ == buffer) self->pending_ = nullptr;
    }

    static constexpr pw_stream_events makeStreamEvents() {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = onParamChanged;
        e.remove_buffer = onRemoveBuffer;
        e.process = onProcess;
        return e;
    }
    // Defined below the class, where the class is complete and makeStreamEvents() can be used for
    // the initial value.
    static const pw_stream_events kStreamEvents;

    // Keeps the loop and the connection alive for as long as the device exists, even if the
    // PipeWireSystem it came from is gone.
    std::shared_ptr<Shared> shared_;
    // The loop's lock guards these.
    PipeWireNode node_;
    VideoFormat format_;
    VideoFormat negotiated_;
    pw_stream* stream_ = nullptr;
    spa_hook streamListener_{};
    pw_buffer* pending_ = nullptr;  // the newest buffer, not yet taken
    std::uint64_t passedOver_ = 0;  // buffers replaced by a newer one before they were taken
    std::string error_;
    int readyFd_ = -1;  // signalled when a buffer is pending
    std::mutex converterMutex_;
    FrameConverter converter_;
    CaptureSupervisor supervisor_;  // last: its thread ends before the members above go
};

const pw_stream_events PipeWireDevice::kStreamEvents = PipeWireDevice::makeStreamEvents();

}  // namespace

PipeWireSystem::PipeWireSystem(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// Gives up this object's share only. The connection closes when the last device opened from it has
// gone too.
PipeWireSystem::~PipeWireSystem() = default;

std::unique_ptr<PipeWireSystem> PipeWireSystem::connect(int fd, PipeWireTiming timing) {
    pw_init(nullptr, nullptr);
    auto shared = std::make_shared<Shared>();
    shared->timing = timing;
    // From here on the Shared destructor cleans up whatever exists when an exception leaves this
    // function, which is why it tests each pointer.
    shared->loop = pw_thread_loop_new("vorlind-pipewire", nullptr);
    if (shared->loop == nullptr) {
        // This function owns fd from the start, so it closes it on the failures before the
        // connection. pw_context_connect_fd() then takes it over and closes it itself, also when
        // it fails, so the later throws leave it alone.
        if (fd >= 0) ::close(fd);
        throw DeviceError("PipeWire cannot be started");
    }
    shared->context = pw_context_new(pw_thread_loop_get_loop(shared->loop), nullptr, 0);
    if (shared->context == nullptr || pw_thread_loop_start(shared->loop) < 0) {
        if (fd >= 0) ::close(fd);
        throw DeviceError("PipeWire cannot be started");
    }
    {
        // The lock has its own block so that an exception releases it before shared is destroyed,
        // whose destructor stops the thread. The listeners are added under this lock, before the
        // thread can process any answers. The first round trip lets onGlobal() bind the nodes, and
        // the second brings the info that these bindings ask for.
        LoopLock lock(shared->loop);
        shared->core = fd >= 0 ? pw_context_connect_fd(shared->context, fd, nullptr, 0)
                               : pw_context_connect(shared->context, nullptr, 0);
        if (shared->core == nullptr) throw DeviceError("no PipeWire service is running");
        pw_core_add_listener(shared->core, &shared->coreListener, &kCoreEvents, shared.get());
        shared->registry = pw_core_get_registry(shared->core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(shared->registry, &shared->registryListener, &kRegistryEvents, shared.get());
        // The globals, then the bound nodes' properties.
        if (!shared->roundTrip() || !shared->roundTrip())
            throw DeviceError("the PipeWire service does not answer");
    }
    return std::unique_ptr<PipeWireSystem>(new PipeWireSystem(std::move(shared)));
}

std::vector<PipeWireNode> PipeWireSystem::nodes() {
    LoopLock lock(shared_->loop);
    // Nodes announced since the last question get their properties first.
    shared_->roundTrip();
    // If the daemon does not answer in time, the nodes known so far are still returned. They are
    // sorted by id, and this order gives open() its index.
    return shared_->list();
}

std::vector<std::string> PipeWireSystem::deviceNames() {
    std::vector<std::string> out;
    for (PipeWireNode& n : nodes()) out.push_back(std::move(n.name));
    return out;
}

std::vector<DeviceEntry> PipeWireSystem::devices() {
    std::vector<DeviceEntry> out;
    for (PipeWireNode& n : nodes()) out.push_back({std::move(n.name), std::move(n.bus)});
    return out;
}

std::unique_ptr<CaptureDevice> PipeWireSystem::open(int index) {
    // The list is fetched anew, so an index from deviceNames() or devices() fits only if no node
    // came or went in between. openNode() goes by identity and does not depend on the position.
    const std::vector<PipeWireNode> list = nodes();
    if (index < 0 || index >= static_cast<int>(list.size())) throw DeviceError("the device was not found");
    return openNode(list[static_cast<std::size_t>(index)]);
}

std::unique_ptr<CaptureDevice> PipeWireSystem::openNode(const PipeWireNode& node) {
    {
        LoopLock lock(shared_->loop);
        // A node that disappears right after this check still gives a device, but its start() then
        // reports that the device was disconnected.
        if (shared_->find(node) == nullptr) throw DeviceError("the device was not found");
    }
    return std::make_unique<PipeWireDevice>(shared_, node);
}

void PipeWireSystem::setChangeHandler(std::function<void()> changed) {
    LoopLock lock(shared_->loop);
    // The handler is called with this lock held, so once another thread returns from here, the
    // previous handler is no longer running and will not be called again.
    shared_->changed = std::move(changed);
}

bool PipeWireSystem::connected() const {
    LoopLock lock(shared_->loop);
    // broken is set once and not reset, so a lost connection stays lost and a new PipeWireSystem
    // is needed.
    return !shared_->broken;
}

}  // namespace vorlind::camera
