// ProgramParts: the real pieces that the program plugs into the window: the data folder's first
// start, the library catalogue and builder, the demo movie's player, the recorder and the codec list.
// Tests give the window synthetic pieces instead.
#pragma once

#include <QObject>
#include <QPointer>

#include <future>
#include <string>

#include "app/main_form.h"
#include "libraries/catalogue.h"
#include "pipeline/recorder.h"
#include "pipeline/video_source.h"

namespace vorlind::app {

class ProgramParts {
  public:
    // Lays down the data folder on a first start and lists the libraries.
    ProgramParts();
    ProgramParts(const ProgramParts&) = delete;
    ProgramParts& operator=(const ProgramParts&) = delete;

    // The window's options, bound to these parts (which must outlive the window's event loop).
    FormOptions formOptions();
    // The window that the video file's frames go to; frames before it is attached are dropped.
    void attach(TForm1* form) { form_ = form; }

  private:
    void deliverFileFrame();

    // The codec list is made while the rest of the program starts: on a first run (nothing kept in the
    // cache yet) its trial takes a few seconds of processor time.
    std::future<void> codecTrial_;
    std::string dataFolder_;
    std::string resourceFolder_;
    LibraryCatalogue catalogue_;
    // The receiver of the calls that the decode thread queues for the UI thread. Declared before the
    // player so that it goes after it: once the player's thread is joined, calls still queued are dropped
    // with this object rather than run on parts that are gone.
    QObject uiCalls_;
    VideoFileSource video_;
    VideoRecorder recorder_;
    std::string moviePath_;
    int loadedPosition_ = 0;
    QPointer<TForm1> form_;
};

}  // namespace vorlind::app
