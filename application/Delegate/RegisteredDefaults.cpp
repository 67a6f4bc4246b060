/*
 * Fills the registered layer of the user defaults with typed values, so that a read of one of
 * these keys finds something before the user has stored a choice; the two functions use separate
 * keys and share no state.
 */
#include "Delegate/RegisteredDefaults.h"

#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/KeyedArchiver.h"

void registerFirstDefaultsGroup(platform::UserDefaults& defaults) {
    const auto black = std::make_shared<platform::ArchivedColor>(0.0f, 0.0f, 0.0f, 1.0f);
    // The colour goes in as a keyed archive of opaque black, so a reader has to unarchive it
    // before use. Both paths are worked out when this call runs.
    defaults.registerDefaults({
        {"creationDirectoryOption", platform::Value(std::int64_t{0})},
        {"creationDirectory", platform::Value(platform::paths::moviesDirectory())},
        {"temporaryFileLocation", platform::Value(platform::paths::temporaryDirectory())},
        {"videoBackgroundColor", platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(
                                     platform::Value(platform::ObjectRef(black))))},
        {"useGrowl", platform::Value(false)},
        {"beNice", platform::Value(true)},
        {"drawCropOutline", platform::Value(false)},
    });
}

void registerSecondDefaultsGroup(platform::UserDefaults& defaults) {
    defaults.registerDefaults({
        {"maximumConcurrentTasks", platform::Value(std::int64_t{4})},
        {"checkForUpdateOnStartup", platform::Value(true)},
        {"extendVideoToEnd", platform::Value(true)},
    });
}
