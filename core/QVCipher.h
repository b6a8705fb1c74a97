// The concrete ciphers.
#pragma once

#include "core/QVCipherRijndael.h"
#include "core/QVCipherBlowfish.h"
#include "core/QVCipherCAST128.h"
#include "core/QVCipherChaCha20.h"
#include "core/QVCipherDES.h"
#include "core/QVCipherRC2.h"
#include "core/QVCipherRC4.h"
