#pragma once
// The wait at quit while jobs that no server has taken yet (the pre-queue) are handed over: a
// sheet on the main window with a bar from 0 to the number that waited when quitting began. The
// main run loop keeps turning in 0.1 s slices (the queue's dequeue thread hands jobs on, timers
// fire); when the pre-queue has not changed for 10 s it is given up and quitting goes on.
// Time comes from the main run loop's clock.
//
// Threads: the main thread only.

#include <QPointer>
#include <functional>

class QProgressDialog;
class QWidget;

class PrequeueDrain {
public:
    static constexpr double kGiveUpSeconds = 10.0;
    static constexpr double kSliceSeconds = 0.1;

    // `prequeueSize` is asked once per slice; `window` carries the sheet (may be null).
    PrequeueDrain(std::function<int()> prequeueSize, QWidget* window);
    ~PrequeueDrain();

    // Waits as above; YES when the pre-queue emptied, NO when it was given up (or was empty: YES).
    bool run();
    // Shown while `run` waits; null before and after.
    QProgressDialog* sheet() const { return sheet_; }

private:
    void runSlice();

    std::function<int()> prequeueSize_;
    QPointer<QWidget> window_;
    QProgressDialog* sheet_ = nullptr;  // the sheet on `run`'s stack while it waits
};
