#include "support/iso_reader.h"
