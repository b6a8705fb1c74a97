// The concrete ciphers.
#pragma once

#include "QVCipherRijndael.h"
#include "QVCipherBlowfish.h"
#include "QVCipherCAST128.h"
#include "QVCipherChaCha20.h"
#include "QVCipherDES.h"
#include "QVCipherRC2.h"
#include "QVCipherRC4.h"
