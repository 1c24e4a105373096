// VideoFileSource: plays a video file on its own decode thread, paced by the stream's timestamps,
// and hands each frame to the owner through a FrameMailbox (the newest frame wins). Sound is never
// decoded. At the end of the stream it stops delivering and posts an end-of-stream event; the owner
// loops the file with handleEvents(). A pass from the start that gives no frame at all (the file was
// emptied or cut short while playing) ends without an event, so such a file is not looped for ever.
//
// Every method is for the owner's thread. None waits for decoding, except that connecting probes the
// file (to know its frame size) and disconnecting waits for the frame being decoded. A missing or
// unplayable file gives a source that reports 0 x 0 and delivers no frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/frame_mailbox.h"
#include "pipeline/live_source.h"

namespace vorlind {

class VideoFileSource final : public LiveSource {
  public:
    enum class State { Stopped, Paused, Running };

    VideoFileSource();
    ~VideoFileSource() override;  // stops and joins the decode thread
    VideoFileSource(const VideoFileSource&) = delete;
    VideoFileSource& operator=(const VideoFileSource&) = delete;

    // The new frames. Set the mailbox's wake-up before running to be told of each one. Both wake-ups
    // run on the decode thread and must not call back into this source.
    FrameMailbox& frames() override { return mailbox_; }
    Kind kind() const override { return Kind::File; }
    // Called on the decode thread when an end-of-stream event is posted to an empty event queue; it
    // must be cheap and must not block (in the program: a queued call). The owner then calls
    // handleEvents() on its own thread.
    void setEventWake(std::function<void()> wake);
    // Paced (the default): each frame is handed over at its timestamp, relative to the first frame
    // after a run or a seek. Unpaced: as fast as the file decodes (for batch work and tests).
    void setPaced(bool paced);

    // StartVideoFile: disconnects, connects `path`, seeks to the start and runs. Returns whether the
    // file could be opened (the program ignores it; the size then reads 0 x 0).
    bool start(const std::string& path);
    // Connects `path`, stopped at its start. Returns whether it could be opened; error() says why not.
    bool connect(const std::string& path);
    // Stops the decode thread and releases the file. The size reads 0 x 0 again.
    void disconnect();
    bool connected() const;

    void run();
    void pause();
    void stop();
    // Back to the first frame; the state is kept. The next frame delivered is the first one.
    void seekToStart();
    State state() const;

    // Size of the file's video frames; 0 x 0 when none is connected or it cannot be played.
    int width() const { return width_; }
    int height() const { return height_; }
    // Frames per second of the connected file's video (0 when unknown or none).
    double frameRate() const { return frameRate_; }
    const std::string& error() const { return error_; }

    // The file's playback events: takes the pending events; for each end of stream seeks to the start,
    // then runs when the file is the active source, else pauses. Returns the number of
    // end-of-stream events taken. Does nothing when no file is connected.
    int handleEvents(bool fileSourceActive);
    // End-of-stream events posted and not yet taken.
    int pendingEvents() const;

  private:
    struct Player;
    std::unique_ptr<Player> player_;
    std::function<void()> eventWake_;
    bool paced_ = true;
    FrameMailbox mailbox_;
    int width_ = 0;
    int height_ = 0;
    double frameRate_ = 0.0;
    std::string error_;
};

}  // namespace vorlind
