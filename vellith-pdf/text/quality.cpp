#include "vellith-pdf/text/words.h"
