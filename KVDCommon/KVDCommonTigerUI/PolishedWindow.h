#pragma once
// A frameless top-level window that draws its own frame (PolishedFrame) and forwards the bar
// operations to it. Its content widget covers the frame below the fixed 25-point top inset;
// the frame's bars show through wherever the content paints nothing. A resize redraws the
// whole window, and the window's shape follows the frame's rounded outline.
//
// Threads: the main thread only.

#include <QWidget>

#include "KVDCommonTigerUI/PolishedFrame.h"

class PolishedWindow : public QWidget {
public:
    explicit PolishedWindow(QWidget* parent = nullptr);

    PolishedFrame* frameView() const { return frame_; }
    // The content widget (made with the window); its children are the window's views.
    QWidget* contentView() const { return content_; }

    double titleBarHeight() const { return frame_->titleBarHeight(); }
    void setTitleBarHeight(double height) { frame_->setTitleBarHeight(height); }
    double bottomBarHeight() const { return frame_->bottomBarHeight(); }
    void setBottomBarHeight(double height) { frame_->setBottomBarHeight(height); }
    double midBarHeight() const { return frame_->midBarHeight(); }
    double midBarOriginY() const { return frame_->midBarOriginY(); }
    void setMidBarHeight(double height, double originY) { frame_->setMidBarHeight(height, originY); }
    bool hasTitleBar() const { return frame_->hasTitleBar(); }
    void setHasTitleBar(bool flag);
    bool hasBottomBar() const { return frame_->hasBottomBar(); }
    void setHasBottomBar(bool flag) { frame_->setHasBottomBar(flag); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShape();

    PolishedFrame* frame_;
    QWidget* content_;
};
