#pragma once
// Connects the effects catalogue to the start-up sequence: the catalogue is built once while
// the main interface wakes. Threads: the main thread only.

struct StartupHooks;

void connectEffectsHooks(StartupHooks& hooks);
