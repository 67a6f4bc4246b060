#pragma once
// Binds the classes of the model's entities that the application implements; an entity
// without a bound class is a plain managed object. The model classes add their bindings here.
//
// Threads: the main thread, at start.

#include "ModelSchema.h"

void bindApplicationModelClasses(ModelClasses& classes);
