#include "Delegate/ModelClassBindings.h"

void bindApplicationModelClasses(ModelClasses&) {}
