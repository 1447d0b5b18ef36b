// Placeholder so the library links until the analysis lands.
#include "VELAdmOpt.h"
