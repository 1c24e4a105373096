// The window's running displays: the frame rate's label and panel, the speed strip chart, the date
// panel and the size panel.
#pragma once

#include <ctime>
#include <string>

#include "mosaic/geometry.h"
#include "mosaic/picture.h"

namespace vorlind {

// "Speed: %2.1f fps" (Label3) and " %2.1f fps" (the frame rate panel).
std::string speedLabelText(double frameRate);
std::string fpsPanelText(double frameRate);

// What decides the colour of the chart's new column.
struct SpeedPenState {
    bool dynamicMotion = false;  // MotBox
    bool staticMotion = false;   // CBRefresh
    double threshold = 0.99;     // motionThreshold(MotBar position)
    double similarity = 0.0;     // FrameSimilarity
    bool cameraRunning = false;  // StartBtn down
    bool fileSource = false;     // FileSourceBox
};
// Grey; green in dynamic motion and blue in static motion when threshold >= similarity; white when
// the camera is not running; yellow with the file source. The later rule wins.
Bgr speedPenColour(const SpeedPenState& s);

// The strip chart: one column a tick, newest at the right, height = rate as a fraction of 15 fps.
class SpeedChart {
  public:
    static constexpr int kWidth = 269;  // ImgProg 275 x 25 less 6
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

// SizePanel: " Size: %d x %d px (%d x %d tiles)"
std::string sizePanelText(const MosaicGeometry& g);

}  // namespace vorlind
