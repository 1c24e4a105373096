// LiveSource: one interface for whatever hands live frames on (the camera, the video file, the
// sources to come), so that the live session takes frames from any of them the same way.
#pragma once

#include "pipeline/frame_mailbox.h"

namespace vorlind {

// Where live frames come from: the camera, the video file, and the sources to come. A source hands
// each frame on through its mailbox, from a thread of its own.
class LiveSource {
  public:
    enum class Kind { Camera, File };
    virtual ~LiveSource() = default;
    virtual Kind kind() const = 0;
    virtual FrameMailbox& frames() = 0;
};

// A camera as a live source: the capture device is started into frames().
class CameraFeed final : public LiveSource {
  public:
    Kind kind() const override { return Kind::Camera; }
    FrameMailbox& frames() override { return mailbox_; }

  private:
    FrameMailbox mailbox_;
};

}  // namespace vorlind
