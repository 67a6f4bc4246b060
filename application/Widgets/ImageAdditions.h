#pragma once
// Image helpers of the window widgets. Vector images stand in for the platform's PDF resources:
// `imageForPDFInBundle` answers the SVG of that name (drawn at the device pixel ratio asked).
// Threads: the main thread only.

#include <QPainter>
#include <QPixmap>
#include <QSizeF>
#include <QString>

QPixmap imageForPDFInBundle(const QString& name, double devicePixelRatio = 1.0);
QPixmap imageInOurBundle(const QString& name, const QString& type, double devicePixelRatio = 1.0);

// A new image of the same size holding `image` drawn whole with `mode` at `fraction` opacity.
QPixmap imageWithAlpha(const QPixmap& image, double fraction, QPainter::CompositionMode mode);
// The image at 0.85 opacity, flipped top to bottom when asked, under a white shadow of blur
// radius 3 moved `offset` points down (up when flipped); no shadow for an offset of 0.
QPixmap shadowedVariant(const QPixmap& image, double offset, bool flipped);
// `size` fitted to the target's shorter side with its aspect kept, times `factor`.
QSizeF scaleKeepingAspectRatioTo(const QSizeF& size, const QSizeF& target, double factor);
