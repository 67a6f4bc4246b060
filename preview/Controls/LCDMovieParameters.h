#pragma once
// The movie-parameters display: the shown recording's codec, frame size and frame rate on the
// upper line (shortened to what fits) and its audio format on the lower one, or
// "No video selected".
//
// Threads: the main thread only.

#include <QFont>

#include "Controls/PresetAwareView.h"

class LCDMovieParameters : public PresetAwareView {
public:
    explicit LCDMovieParameters(QWidget* parent = nullptr);

    // The two lines as drawn in a panel of `width` (the upper one empty without codec or size).
    QString parametersLine(double width) const;
    QString audioLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont smallFont_;
    QFont largeFont_;
};
