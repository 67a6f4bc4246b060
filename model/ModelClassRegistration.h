#pragma once
// The classes of this library bound to their entities, and the archivable classes their stored
// values need; called once at start (registration is explicit, never a static initialiser).

#include "ModelSchema.h"
#include "ModelServices.h"

// Binds CompressionPreset, Folder, SelectedEffect, LogEntry and Set.
void registerModelClasses(ModelClasses& classes, const ModelServicesRef& services);
// The archivable classes read from stored values (settings, crop, effect values) and the filters.
void registerModelArchivableClasses();
