#pragma once
// The small drawn images of the preset editor: a padlock, closed or open, and a gear, drawn in
// the palette's text colour at the device pixel ratio of the screen.
// Threads: the main thread only.

#include <QIcon>

QIcon padlockIcon(bool locked);
QIcon gearIcon();
