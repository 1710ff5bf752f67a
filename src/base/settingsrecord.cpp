/*
 * Defines the one global config object, so every file using it shares the same instance.
 */
#include "base/settingsrecord.h"

TConfig config;
