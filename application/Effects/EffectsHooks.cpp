/*
 * Gives the catalogue hook a receiver that ignores whatever the call returns.
 */
#include "Effects/EffectsHooks.h"

#include "Delegate/StartupHooks.h"
#include "Effects/EffectsCatalogue.h"

void connectEffectsHooks(StartupHooks& hooks) {
    hooks.availableSingleSourceEffects.connect([] { Effects::availableSingleSourceEffects(); });
}
