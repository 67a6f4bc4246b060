#include "Delegate/ModelClassBindings.h"

#include <memory>

#include "CompressionJob.h"
#include "ModelClassRegistration.h"
#include "ModelServices.h"
#include "foundation/Bundle.h"

void bindApplicationModelClasses(ModelClasses& classes) {
    registerModelArchivableClasses();
    auto services = std::make_shared<ModelServices>();
    // The factory settings files and the localized copy names come from the application's resources.
    services->bundle = &platform::Bundle::mainBundle();
    registerModelClasses(classes, services);
    bindRecordingAndJobClasses(classes);
}
