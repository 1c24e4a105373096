// Frame rate measurement and its displays: the rate texts, the speed strip chart and the date panel.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "mosaic/picture.h"

namespace vorlind {

// Counts frames and measures the rate every FramesPerCount frames.
class FrameRateCounter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFramesPerCount = 15;

    explicit FrameRateCounter(Clock::time_point now = Clock::now()) : countStart_(now) {}

    // CountFrames: once per frame of the active source. After the 16th frame since the reset (and
    // every 15 frames after that) FrameRate := 15 * 1000 / whole milliseconds elapsed. An elapsed
    // time of 0 ms keeps the previous rate.
    void countFrames(Clock::time_point now = Clock::now());
    // FrameCount := 0, CountStart := now. FrameRate keeps its value.
    void reset(Clock::time_point now = Clock::now());

    double frameRate() const { return frameRate_; }
    int frameCount() const { return frameCount_; }
    Clock::time_point countStart() const { return countStart_; }

  private:
    int frameCount_ = 0;
    Clock::time_point countStart_;
    double frameRate_ = 0.0;
};

// "Speed: %2.1f fps" and " %2.1f fps".
std::string speedLabelText(double frameRate);
std::string fpsPanelText(double frameRate);

// What decides the colour of the chart's new column.
struct SpeedPenState {
    bool dynamicMotion = false;  // motion detection decides between the live picture and the idle logo
    bool staticMotion = false;   // only the changed cells are redrawn
    double threshold = 0.99;     // motionThreshold of the motion sensitivity
    double similarity = 0.0;     // FrameSimilarity
    bool cameraRunning = false;  // the camera delivers frames
    bool fileSource = false;     // the video file is the active source
};
// Grey; green in dynamic motion and blue in static motion when threshold >= similarity; white when
// the camera is not running; yellow with the file source. The later rule wins.
Bgr speedPenColour(const SpeedPenState& s);

// The strip chart: one column a tick, newest at the right, height = rate as a fraction of 15 fps.
class SpeedChart {
  public:
    static constexpr int kWidth = 269;  // the chart view of 275 x 25 less 3 pixels of border each side
    static constexpr int kHeight = 19;

    explicit SpeedChart(int width = kWidth, int height = kHeight);
    // PlotSpeed's drawing: shift left by one pixel, white right column, then the rate's line.
    void plot(double frameRate, Bgr pen);
    const Picture& picture() const { return picture_; }

  private:
    Picture picture_;
};

// The first row drawn for a rate in a chart of `height` rows: trunc((15 - rate) * (height - 1) / 15).
// Rows from there (clipped to 0) down to height - 2 are drawn; a rate of 0 draws nothing.
int speedColumnTop(double frameRate, int height);

// The date panel: " d mmmm yyyy   hh:mm" with the month name of the current LC_TIME locale.
std::string dateText(const std::tm& when);
// The panel's width: Round(characters * 5.75), halves to even.
int datePanelWidth(const std::string& text);

}  // namespace vorlind
