#pragma once
// The floating preview panel in a dark, translucent heads-up style: a frameless, rounded panel
// that draws its own title bar (the title centred in it) and a small close button at its top
// left, can be dragged by its background, and never takes the keyboard focus, so typing stays in
// the main window. The background (body gradient, title bar, title) is rebuilt for each size and
// title and cached as one image.
//
// Threads: the main thread.

#include <QImage>
#include <QWidget>
#include <functional>

class QToolButton;

class HUDWindow final : public QWidget {
public:
    static constexpr int kTitleBarHeight = 19;
    static constexpr int kCornerRadius = 6;
    static constexpr int kCloseButtonSize = 13;

    explicit HUDWindow(QWidget* parent = nullptr);

    // The area below the title bar, where the panel's pages go.
    QWidget* contentArea() const { return content_; }
    QToolButton* closeButton() const { return close_; }
    // The drawn background, rebuilt when missing or when the size or title changed.
    const QImage& sizedHUDBackground();
    // Runs when the user closes the panel (its close button or the window system's close).
    void setWillClose(std::function<void()> willClose) { willClose_ = std::move(willClose); }
    // Floats above normal windows when true.
    void setFloatsOnTop(bool onTop);
    bool floatsOnTop() const { return onTop_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void addCloseWidget();
    QImage drawBackground(QSize size, double ratio) const;

    QWidget* content_ = nullptr;
    QToolButton* close_ = nullptr;
    QImage background_;
    QString backgroundTitle_;
    QPoint dragOffset_;
    bool dragging_ = false;
    bool onTop_ = false;
    std::function<void()> willClose_;
};
