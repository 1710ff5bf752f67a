/*
 * Defines the single global TConfig object, constructed at static initialisation.
 */
#include "widgets/config.h"

TConfig config;
