#pragma once
// Binds the classes of the model's entities (the model library's own registration, recordings and
// jobs) and registers the archivable classes their stored values need; an entity without a bound
// class is a plain managed object.
//
// Threads: the main thread, at start.

#include "ModelSchema.h"

void bindApplicationModelClasses(ModelClasses& classes);
