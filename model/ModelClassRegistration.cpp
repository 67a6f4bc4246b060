/*
 * Connects the model's entities to their C++ classes and registers the archivable classes and
 * filters. The binding must precede makePelluxModel, which takes its factories from ModelClasses
 * as it adds each entity.
 */
#include "ModelClassRegistration.h"

#include "CompressionPreset.h"
#include "DravelServer/Job/ExportParameters.h"
#include "Folder.h"
#include "LogEntry.h"
#include "SelectedEffect.h"
#include "Set.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "imaging/CIFilter.h"

void registerModelClasses(ModelClasses& classes, const ModelServicesRef& services) {
    // Each lambda holds its own shared reference to the services, keeping them alive as long as
    // the factory exists.
    classes.bind(kCompressionPresetEntity, [services] { return std::make_shared<CompressionPreset>(services); });
    classes.bind(kFolderEntity, [services] { return std::make_shared<Folder>(services); });
    classes.bind(kSelectedEffectEntity, [services] { return std::make_shared<SelectedEffect>(services); });
    classes.bind<LogEntry>(kLogEntryEntity);
    classes.bind<Set>(kSetEntity);
}

void registerModelArchivableClasses() {
    platform::registerFoundationArchivableClasses();
    registerCommonArchivableClasses();
    registerEngineArchivableClasses();
    platform::imaging::registerBuiltinFilters();
}
