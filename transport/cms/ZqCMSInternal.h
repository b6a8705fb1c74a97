// Helpers that the CMS unit's source files share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "transport/cms/ZqCMS.h"

namespace tvx {

// Prepare or raise seWrongDataFormat.
void CMSPrepare(TZqASN1Compiler& Compiler, TZqASN1Description Description);
// ASCII comparison ignoring case.
bool CMSSameText(std::string_view A, std::string_view B);
TBytes CMSHexToBytes(std::string_view Hex);
// "Algorithm" and, when present, "Parameters" of an AlgorithmIdentifier lexem.
void CMSWriteAlgorithm(TZqLexemInfo* Lexem, const TZqASN1AlgorithmIdentifier& Algorithm);
// Overwrites and empties a buffer that held key material.
void CMSWipe(TBytes& Data);

// Chunk size of hashing and decrypting streams.
inline constexpr int64_t cCMSChunk = 65536;

}  // namespace tvx
