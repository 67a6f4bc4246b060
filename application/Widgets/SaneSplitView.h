#pragma once
// The application's split view: image dividers, and panes kept from becoming too small — the
// first pane at least `minGap`, the last at least `maxGap` (0: no limit), both while dragging
// the divider and at every layout. `saveDefault`/`restoreDefault` keep the two panes' frames in
// the user defaults as the text "%f %f %f %f %f %f %f %f", written and read the same way in every
// locale.
//
// Threads: the main thread only.

#include <QPixmap>
#include <QSplitter>
#include <QSplitterHandle>
#include <string>

namespace platform {
class UserDefaults;
}

class SaneSplitView : public QSplitter {
public:
    explicit SaneSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);

    int minGap() const { return minGap_; }
    void setMinGap(int gap);
    int maxGap() const { return maxGap_; }
    void setMaxGap(int gap);
    double overriddenDividerThickness() const { return overriddenDividerThickness_; }
    void setOverriddenDividerThickness(double thickness);
    double dividerThickness() const;

    // The divider's position (the first pane's extent) clamped to the limits.
    int constrainedDividerPosition(int proposed) const;
    // Puts the first divider at `position` (within the limits).
    void setDividerPosition(int position);
    int dividerPosition() const;
    // The split view's extent along its orientation.
    int extent() const;

    const QPixmap& dividerImage() const;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    friend class SaneSplitHandle;
    void enforceGaps();

    QPixmap horizSplitterImg_;
    QPixmap vertSplitterImg_;
    int minGap_ = 0;
    int maxGap_ = 0;
    double overriddenDividerThickness_ = -1.0;
};

// Stores the first two panes' frames under `key`.
void saveDefault(const QSplitter& split, const std::string& key, platform::UserDefaults& defaults);
// Restores them when the key holds all eight numbers; answers whether it did.
bool restoreDefault(QSplitter& split, const std::string& key, const platform::UserDefaults& defaults);
// The stored text for two frames (x, y, width, height each), and its reading.
std::string splitFramesText(const QRectF& first, const QRectF& second);
bool readSplitFramesText(const std::string& text, QRectF& first, QRectF& second);
