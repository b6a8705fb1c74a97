// Blobs under a fuzzed sequence of edits against a byte-string model: writes, truncations,
// growth, line-break conversions, defrags, filler pieces, cached mode with commit and cancel,
// and the text forms. After every step the content, a read, the rollback content and the
// piece chain match the model. The content may move to record-store blobs carved from a shared
// run (small first pieces carved with them), be shared by another of them, and the run's
// holder may let go at any step.
//
// Input: a settings byte (UTF-16 content, piece sizes), then one operation per byte with its
// arguments (0xFD to 0xFF: the carved-blob operations).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/QVFunctionsEncoding.h"
#include "fuzz/FuzzTools.h"
#include "memdata/MemDataBlob.h"

namespace tvx {
namespace {

using P = TPieceHeader;

// LF (and a CR at the very end) to CR LF; CR LF stays.
std::string WithCR(const std::string& S) {
  std::string r;
  for (size_t i = 0; i < S.size(); ++i) {
    const bool pair = S[i] == '\r' && i + 1 < S.size() && S[i + 1] == '\n';
    if (pair || S[i] == '\n' || (S[i] == '\r' && i + 1 == S.size())) {
      r += "\r\n";
      i += pair ? 1 : 0;
    } else {
      r += S[i];
    }
  }
  return r;
}

std::string WithoutCR(const std::string& S) {
  std::string r;
  for (size_t i = 0; i < S.size(); ++i) {
    const bool pair = S[i] == '\r' && i + 1 < S.size() && S[i + 1] == '\n';
    r += pair ? '\n' : S[i];
    i += pair ? 1 : 0;
  }
  return r;
}

std::u16string Units(const std::string& Bytes) {
  std::u16string w(Bytes.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * i]) |
                                 (static_cast<uint8_t>(Bytes[2 * i + 1]) << 8));
  return w;
}

// Written bytes: letters, line breaks and the bytes of multi-byte characters.
std::string Source(fuzz::TFuzzInput& In, uint32_t Count) {
  static const char alphabet[] = "ab\r\n\xC3\xA9\xE2\x82\xAC\x00";
  std::string s(Count, ' ');
  for (char& c : s) c = alphabet[In.Below(sizeof alphabet - 2)];
  return s;
}

class TBlobHolder {
 public:
  explicit TBlobHolder(TBlob* B) : FBlob(B) {}
  ~TBlobHolder() { TSharedObject::Release(FBlob); }
  TBlobHolder(const TBlobHolder&) = delete;
  TBlobHolder& operator=(const TBlobHolder&) = delete;
  TBlob& operator*() const { return *FBlob; }
  TBlob* operator->() const { return FBlob; }
  TBlob* get() const { return FBlob; }
  // Holds B in place of the blob held so far, which goes.
  void Replace(TBlob* B) {
    TSharedObject::Release(FBlob);
    FBlob = B;
  }

 private:
  TBlob* FBlob;
};

void Check(fuzz::TFuzzInput& In) {
  const uint8_t settings = In.Byte();
  const bool unicode = (settings & 1) != 0;
  // Declared before the blob, so that at the end the holder goes after it unless it went earlier.
  std::optional<TBlobRunHolder> run(std::in_place);
  TBlobHolder b(new TBlob(unicode));
  b->SetPieceSize(1 + static_cast<int32_t>((settings >> 1) & 7));
  b->SetLargePieceSize(1 + static_cast<int32_t>(settings >> 4));
  std::string model, original, log;
  bool cached = false, rollback = false;
  auto change = [&] {
    if (cached && !rollback) {
      original = model;
      rollback = true;
    }
  };
  for (int step = 0; step < 64 && !In.Empty(); ++step) {
    const uint8_t raw = In.Byte();
    const uint8_t op = raw >= 0xFD ? static_cast<uint8_t>(13 + (raw - 0xFD)) : raw % 13;
    log += std::to_string(op) + " ";
    if (op <= 2) {
      auto pos = In.Below(static_cast<uint32_t>(model.size()) + 4);
      const uint32_t count = In.Below(24);
      const std::string src = Source(In, count);
      change();
      b->Write(pos, count, src.data());
      pos = std::min<uint32_t>(pos, static_cast<uint32_t>(model.size()));
      if (pos + count > model.size()) model.resize(pos + count);
      model.replace(pos, count, src);
    } else if (op == 3) {
      const uint32_t n = In.Below(static_cast<uint32_t>(model.size()) + 2);
      change();
      b->Truncate(n);
      model.resize(std::min<size_t>(n, model.size()));
    } else if (op == 4) {
      const uint32_t n = In.Below(static_cast<uint32_t>(model.size()) + 9);
      b->SetSize(n);
      model.resize(n, '\0');
    } else if (op == 5 && !unicode) {
      change();
      b->AddCR();
      model = WithCR(model);
    } else if (op == 6 && !unicode) {
      change();
      b->RemoveCR();
      model = WithoutCR(model);
    } else if (op == 7) {
      b->Defrag(static_cast<int32_t>(In.Below(13)) - 2);
    } else if (op == 8 && !rollback) {
      // A filler's piece, possibly with spare capacity or empty.
      const auto capacity = static_cast<int32_t>(1 + In.Below(5));
      const auto used = static_cast<int32_t>(In.Below(static_cast<uint32_t>(capacity)));
      PPieceHeader p = TBlob::AllocPiece(capacity);
      for (int32_t i = 0; i < used; ++i) P::Data(p)[i] = static_cast<uint8_t>('A' + i);
      P::SetUsed(p, used);
      b->AppendPiece(p);
      model.append(reinterpret_cast<const char*>(P::Data(p)), static_cast<size_t>(used));
    } else if (op == 9) {
      b->SetCached(true);
      cached = true;
    } else if (op == 10) {
      if (In.Bool()) {
        b->Commit();
      } else {
        b->Cancel();
        if (rollback) model = original;
      }
      rollback = false;
    } else if (op == 11) {
      const std::string text = Source(In, In.Below(24));
      change();
      b->SetAsString(text);
      model = unicode ? std::string() : text;
      if (unicode) {
        for (char16_t u : DecodeUtf8(text)) {
          model.push_back(static_cast<char>(u & 0xFF));
          model.push_back(static_cast<char>(u >> 8));
        }
      }
    } else if (op == 12) {
      // The text forms of the content.
      if (unicode) {
        const std::u16string w = Units(model);
        if (model.size() % 2 == 0) {
          TVX_FUZZ_CHECK(b->GetAsWideString() == w, log + ": the UTF-16 text differs");
          TVX_FUZZ_CHECK(b->GetAsString() == EncodeUtf8(w), log + ": the UTF-8 text differs");
          TVX_FUZZ_CHECK(b->GetSizeAnsi() == EncodeUtf8(w).size(), log + ": GetSizeAnsi");
        }
      } else {
        const std::u16string w = DecodeUtf8(model);
        TVX_FUZZ_CHECK(b->GetAsWideString() == w,
                       log + ": the UTF-16 text of '" + fuzz::Escaped(model) + "' differs");
        TVX_FUZZ_CHECK(b->GetSizeUni() == 2 * w.size(),
                       log + ": GetSizeUni of '" + fuzz::Escaped(model) + "'");
      }
    } else if (op == 13 && !rollback) {
      // The content moves to a carved blob; with the default piece sizes a first write of up to
      // 1 KiB takes its piece from the run.
      if (!run) run.emplace();
      TBlob* c = TCompressedBlob::CreatePaired(unicode, *run);
      if (In.Bool()) {
        c->GetData()->PieceSize = b->GetData()->PieceSize;
        c->GetData()->LargePieceSize = b->GetData()->LargePieceSize;
      }
      if (!model.empty()) c->Write(0, static_cast<uint32_t>(model.size()), model.data());
      c->SetCached(cached);
      b.Replace(c);
    } else if (op == 14 && !rollback) {
      // Another carved blob shares the content and the first one goes.
      if (!run) run.emplace();
      TBlob* c = TCompressedBlob::CreatePaired(unicode, *run);
      c->ShareData(*b);
      c->SetCached(cached);
      b.Replace(c);
    } else if (op == 15) {
      // The run's holder lets go (its store closes); what was carved stays.
      run.reset();
    }
    TVX_FUZZ_CHECK(b->HasRollback() == rollback, log + ": rollback state");
    const std::string content(reinterpret_cast<const char*>(b->GetAsBytes().data()),
                              b->GetAsBytes().size());
    TVX_FUZZ_CHECK(content == model, log + ": content '" + fuzz::Escaped(content) + "', model '" +
                                         fuzz::Escaped(model) + "'");
    const uint32_t from = In.Below(static_cast<uint32_t>(model.size()) + 1);
    const uint32_t count = In.Below(9);
    std::string part(model.size() + 1, '?');
    const uint32_t got = b->Read(from, count, part.data());
    const std::string expected =
        from > model.size() ? std::string() : model.substr(from, count ? count : std::string::npos);
    TVX_FUZZ_CHECK(part.substr(0, got) == expected, log + ": read at " + std::to_string(from));
    if (rollback) {
      b->SetUseRollback(true);
      const auto saved = b->GetAsBytes();
      b->SetUseRollback(false);
      TVX_FUZZ_CHECK(std::string(saved.begin(), saved.end()) == original,
                     log + ": rollback content '" +
                         fuzz::Escaped(std::string(saved.begin(), saved.end())) + "', model '" +
                         fuzz::Escaped(original) + "'");
    }
    PPieceHeader prev = nullptr;
    for (PPieceHeader p = b->GetFirstPiece(); p; p = P::GetNext(p)) {
      TVX_FUZZ_CHECK(P::GetPrev(p) == prev && P::GetUsed(p) <= P::GetSize(p),
                     log + ": piece chain");
      prev = p;
    }
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  tvx::Check(in);
  return 0;
}
