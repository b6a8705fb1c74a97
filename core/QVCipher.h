// The concrete ciphers.
#pragma once

#include "core/QVCipherBlowfish.h"
#include "core/QVCipherCAST128.h"
#include "core/QVCipherChaCha20.h"
#include "core/QVCipherDES.h"
#include "core/QVCipherRC2.h"
#include "core/QVCipherRC4.h"
#include "core/QVCipherRijndael.h"
