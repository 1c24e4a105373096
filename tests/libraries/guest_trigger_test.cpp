// When automatic capture takes a guest picture, from the faces of successive frames.
#include <gtest/gtest.h>

#include "libraries/guest_trigger.h"

namespace vorlind {
namespace {

TEST(StillFaceTrigger, TakesOnePictureOfAStillFaceUntilItHasLeft) {
    // The jitter is off by 5 and 3 pixels and 4 wider, which must still count as the same still
    // face; 80 pixels sideways must count as moved.
    const Rect face{300, 200, 100, 100}, moved{380, 200, 100, 100}, jitter{305, 203, 104, 100};
    const Rect other{50, 50, 90, 90};
    struct Step {
        // In the same unit as the trigger's two times, and rising within a case.
        std::int64_t t;
        std::vector<Rect> faces;
        bool shot;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the second case the wait restarts at 600, so the picture comes at 1600. In the fourth the
    // returned face is still long enough at 4000, but the interval since the picture at 1000 ends
    // only at 6000.
    const Case cases[] = {
        {"still for the still time, then once only",
         {{0, {face}, false},
          {500, {jitter}, false},
          {1000, {face}, true},
          {1100, {face}, false},
          {9000, {face}, false}}},
        {"moving restarts the wait",
         {{0, {face}, false}, {600, {moved}, false}, {1200, {moved}, false}, {1600, {moved}, true}}},
        {"two faces: none",
         {{0, {face, other}, false},
          {1500, {face, other}, false},
          {1600, {face}, false},
          {2600, {face}, true}}},
        {"the face leaves and comes back: a new picture after the interval",
         {{0, {face}, false},
          {1000, {face}, true},
          {1200, {}, false},
          {2000, {}, false},
          {3000, {face}, false},
          {4000, {face}, false},
          {6000, {face}, true}}},
        {"a short drop-out is no leaving",
         {{0, {face}, false},
          {1000, {face}, true},
          {1200, {}, false},
          {1400, {face}, false},
          {8000, {face}, false}}},
        {"another place may be taken after the interval",
         {{0, {face}, false},
          {1000, {face}, true},
          {1100, {moved}, false},
          {3000, {moved}, false},
          {6100, {moved}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trigger remembers earlier frames and its last picture, so each case needs a fresh
        // one: still time 1000, interval 5000.
        StillFaceTrigger trigger(1000, 5000);
        for (const Step& s : c.steps) EXPECT_EQ(trigger.see(s.t, s.faces, 1280), s.shot) << "at " << s.t;
    }
}

}  // namespace
}  // namespace vorlind
