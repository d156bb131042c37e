// Placeholder until this file is written.
#include "vemo/updater.h"
