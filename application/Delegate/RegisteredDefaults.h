#pragma once
// The registered user defaults of the application, in two groups: the second group is
// registered while the main interface wakes (it holds the keys read during that time), the first
// when the main window is laid out. A registered value applies only while the user has stored
// none of their own.
//
// Threads: the main thread (at start).

namespace platform {
class UserDefaults;
}

// creationDirectoryOption, creationDirectory (the XDG videos folder, expanded), the private
// temporary folder, videoBackgroundColor, useGrowl, beNice, drawCropOutline.
void registerFirstDefaultsGroup(platform::UserDefaults& defaults);
// maximumConcurrentTasks, checkForUpdateOnStartup, extendVideoToEnd.
void registerSecondDefaultsGroup(platform::UserDefaults& defaults);
