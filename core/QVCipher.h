// The concrete ciphers.
#pragma once

#include "QVCipherRijndael.h"
