// One camera list over PipeWire and V4L2: matching the offers of one camera, and opening the best.
#include "pipeline/camera/camera_sources.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>

namespace vorlind::camera {
namespace {

// The lower number wins when chooseOffers() picks which offer of a camera to open. The 4 at the
// end catches values outside the enumeration.
int preference(Backend b) {
    switch (b) {
        case Backend::PipeWireLibcamera:
            return 0;
        case Backend::PipeWireV4l2:
            return 1;
        case Backend::PipeWireOther:
            return 2;
        case Backend::V4l2:
            return 3;
    }
    return 4;
}

bool hasV4l2Side(Backend b) {
    return b == Backend::PipeWireV4l2 || b == Backend::V4l2;
}

bool sameCamera(const CameraOffer& a, const CameraOffer& b) {
    // Empty paths and buses never count as equal, or all offers lacking them would merge into one
    // camera. The bus alone is not enough either: two names on one bus stay two cameras.
    if (!a.devicePath.empty() && a.devicePath == b.devicePath) return true;
    return !a.bus.empty() && a.bus == b.bus && a.name == b.name;
}

}  // namespace

std::vector<CameraOffer> chooseOffers(const std::vector<CameraOffer>& offers) {
    // Group the offers into cameras (a small union-find over the pairs that match).
    const std::size_t n = offers.size();
    // Each offer starts as its own group, and group[i] leads towards the group's root. root()
    // shortens the chain as it walks, and an offer is a root when it points to itself.
    std::vector<std::size_t> group(n);
    std::iota(group.begin(), group.end(), 0);
    const auto root = [&](std::size_t i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    // The V4L2 offers (direct and through PipeWire) of one camera name its node, or its bus and name.
    const auto isLibcamera = [&](std::size_t i) { return offers[i].backend == Backend::PipeWireLibcamera; };
    // Matches carry over: if offer 0 shares a path with 1, and 1 shares bus and name with 2, all
    // three end up as one camera even though 0 and 2 do not match directly.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (!isLibcamera(i) && !isLibcamera(j) && sameCamera(offers[i], offers[j]))
                group[root(j)] = root(i);
    // libcamera names its cameras its own way and shows each camera once: its offer joins the first
    // camera without one on its bus (of its name first), or of its name when it says no bus.
    std::vector<bool> taken(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (!isLibcamera(i)) continue;
        const CameraOffer& lc = offers[i];
        std::optional<std::size_t> match;
        // The first pass wants bus and name to agree, the second accepts the bus alone. For an
        // offer without a bus both passes compare the name, so the second finds nothing new.
        for (int pass = 0; pass < 2 && !match; ++pass) {
            for (std::size_t j = 0; j < n && !match; ++j) {
                // The mark sits on the group's root, so it covers the whole camera. Two libcamera
                // offers of one name and no bus therefore go to two different cameras of that
                // name, if there are two.
                if (isLibcamera(j) || taken[root(j)]) continue;
                const CameraOffer& o = offers[j];
                const bool fits =
                    lc.bus.empty() ? o.name == lc.name : o.bus == lc.bus && (pass == 1 || o.name == lc.name);
                if (fits) match = j;
            }
        }
        if (match) {
            const std::size_t r = root(*match);
            // The libcamera offer is hung below the camera's root and not the other way round, so
            // that root stays valid as the index into taken.
            group[root(i)] = r;
            taken[r] = true;
        }
    }

    struct Camera {
        std::size_t best = 0;
        std::size_t order = std::numeric_limits<std::size_t>::max();
        std::string name;
        std::string bus;
        bool v4l2Name = false;
    };
    std::vector<Camera> cameras(n);
    std::vector<bool> used(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        Camera& c = cameras[r];
        const CameraOffer& o = offers[i];
        // The check on used is needed because best starts at 0, which may be an offer of another
        // camera. Between equal preferences the earlier offer stays.
        if (!used[r] || preference(o.backend) < preference(offers[c.best].backend)) c.best = i;
        used[r] = true;
        // Listed by its /dev/video node when it has one, else after those, in offer order.
        const std::size_t order = o.backend == Backend::V4l2 ? static_cast<std::size_t>(o.index) : n + i;
        // With three offers, a V4L2 offer of index 1 gives 1 and a PipeWire offer at position 0
        // gives 3 + 0 = 3. A camera that has both is listed at 1.
        c.order = std::min(c.order, order);
        if (c.bus.empty()) c.bus = o.bus;
        // The first V4L2 name replaces a libcamera name taken earlier and then stays, so the
        // listed name does not depend on which offer came first.
        if (hasV4l2Side(o.backend) && !c.v4l2Name) {
            c.name = o.name;
            c.v4l2Name = true;
        } else if (c.name.empty()) {
            c.name = o.name;
        }
    }
    std::vector<const Camera*> list;
    for (std::size_t i = 0; i < n; ++i)
        if (used[i]) list.push_back(&cameras[i]);
    std::stable_sort(list.begin(), list.end(),
                     [](const Camera* a, const Camera* b) { return a->order < b->order; });
    std::vector<CameraOffer> out;
    for (const Camera* c : list) {
        // Backend and index stay those of the best offer, as open() needs them to find the node;
        // only name and bus come from the whole group.
        CameraOffer o = offers[c->best];
        o.name = c->name;
        o.bus = c->bus;
        out.push_back(std::move(o));
    }
    return out;
}

CameraSources::CameraSources(CameraSourcesOptions options) : options_(std::move(options)) {}

CameraSources::~CameraSources() = default;

PipeWireSystem* CameraSources::pipewire() {
    if (!options_.usePipeWire) return nullptr;
    // A lost connection is dropped here and a new one is tried in the same call. After a failure
    // pipewire_ stays empty, so the next call tries again.
    if (pipewire_ && !pipewire_->connected()) pipewire_.reset();  // the daemon went away
    if (!pipewire_) {
        try {
            // Without a remote function, -1 is passed on to connect(). With one, a negative result
            // means refusal and ends the attempt.
            const int fd = options_.remote ? options_.remote() : -1;
            if (options_.remote && fd < 0) return nullptr;  // the portal gave no access
            pipewire_ = PipeWireSystem::connect(fd, options_.pipewireTiming);
            // A new connection knows nothing of a handler set earlier, so it is handed over each
            // time one is made.
            if (changed_) pipewire_->setChangeHandler(changed_);
        } catch (const DeviceError&) {
            return nullptr;  // no daemon: the V4L2 cameras alone
        }
    }
    return pipewire_.get();
}

std::vector<CameraOffer> CameraSources::gather() {
    std::vector<CameraOffer> offers;
    // Both node lists are cleared first, so that a source which is off or unreachable leaves no
    // old nodes behind. The index in each offer is a position in one of these lists.
    pipewireNodes_.clear();
    v4l2Nodes_.clear();
    if (PipeWireSystem* pw = pipewire()) {
        pipewireNodes_ = pw->nodes();
        for (std::size_t i = 0; i < pipewireNodes_.size(); ++i) {
            const PipeWireNode& node = pipewireNodes_[i];
            const Backend b = node.api == NodeApi::Libcamera ? Backend::PipeWireLibcamera
                              : node.api == NodeApi::V4l2    ? Backend::PipeWireV4l2
                                                             : Backend::PipeWireOther;
            offers.push_back({b, static_cast<int>(i), node.name, node.bus, node.devicePath});
        }
    }
    if (options_.useV4l2) {
        V4l2Driver& driver = options_.driver != nullptr ? *options_.driver : systemV4l2Driver();
        v4l2Nodes_ = listCaptureNodes(options_.deviceDir, driver);
        for (std::size_t i = 0; i < v4l2Nodes_.size(); ++i) {
            const V4l2Node& node = v4l2Nodes_[i];
            offers.push_back({Backend::V4l2, static_cast<int>(i), node.name, node.bus, node.path.string()});
        }
    }
    // Excluded paths go before the grouping, so they cannot be chosen as a camera's best offer.
    // Only offers are erased, not nodes, so the remaining indices still fit the node lists.
    std::erase_if(offers, [&](const CameraOffer& o) {
        return !o.devicePath.empty() &&
               std::find(excluded_.begin(), excluded_.end(), o.devicePath) != excluded_.end();
    });
    return chooseOffers(offers);
}

std::vector<DeviceEntry> CameraSources::devices() {
    // The kept list and the returned one have the same order, which is why a position in the
    // result can be passed to open().
    chosen_ = gather();
    std::vector<DeviceEntry> out;
    for (const CameraOffer& o : chosen_) out.push_back({o.name, o.bus});
    return out;
}

std::vector<std::string> CameraSources::deviceNames() {
    std::vector<std::string> out;
    for (DeviceEntry& e : devices()) out.push_back(std::move(e.name));
    return out;
}

std::unique_ptr<CaptureDevice> CameraSources::open(int index) {
    if (chosen_.empty()) devices();
    // CameraController::openBound() catches this error type and keeps its text as the reason shown
    // to the user.
    if (index < 0 || index >= static_cast<int>(chosen_.size())) throw DeviceError("the device was not found");
    const CameraOffer& o = chosen_[static_cast<std::size_t>(index)];
    if (o.backend == Backend::V4l2) {
        const V4l2Node& node = v4l2Nodes_.at(static_cast<std::size_t>(o.index));
        V4l2Driver& driver = options_.driver != nullptr ? *options_.driver : systemV4l2Driver();
        return openV4l2Device(node.path, node.name, driver, options_.v4l2Timing);
    }
    PipeWireSystem* pw = pipewire();
    if (pw == nullptr) throw DeviceError("the PipeWire service is gone");
    return pw->openNode(pipewireNodes_.at(static_cast<std::size_t>(o.index)));
}

void CameraSources::setChangeHandler(std::function<void()> changed) {
    // Kept for connections made later as well; one that already exists gets it at once.
    changed_ = std::move(changed);
    if (pipewire_) pipewire_->setChangeHandler(changed_);
}

}  // namespace vorlind::camera
