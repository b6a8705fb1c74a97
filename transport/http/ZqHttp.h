// The HTTP/1.1 client's text routines: URL splitting, header lines, comma lists, parameter
// lists such as an authentication challenge's, and the form encoding of values.
//
// A URL splits into separators that stay on their parts, nothing decoded and no default
// filled in ("http://u:pw@h:8080/d/f.html;p=1?q=2#x" gives "http:", "u", "pw", "h", ":8080",
// "/d/", "f.html", ";p=1", "?q=2", "#x"). The fragment is cut first, at the first "#" after
// the scheme, then the query, the authority, the parameters and the document; the authority
// splits at its first "@" and then at its first ":", so a bracketed IPv6 host is not known
// as one. Positions are 1-based where the routines take them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClassesEncoding.h"
#include "core/QVTypes.h"

namespace tvx {

class TZqHttpParser {
 public:
  TZqHttpParser() = delete;

  static void ParseURL(std::string_view URL, std::string& Scheme, std::string& User,
                       std::string& Password, std::string& Host, std::string& Port,
                       std::string& Path, std::string& Document, std::string& Params,
                       std::string& Query, std::string& Fragment);

  // The scheme with its colon ("http:") when ":/" follows scheme characters; removed from S.
  static void ExtractScheme(std::string& Result, std::string& S);
  // From the first "#" to the end, "#" included; removed from S.
  static void ExtractFragment(std::string& Result, std::string& S);
  // From the first "?" to the end, "?" included; removed from S.
  static void ExtractQuery(std::string& Result, std::string& S);
  // The authority after "//" up to the next "/", or the text before a first "/" past the
  // start; removed from S (the "//" with it).
  static void ExtractAuthority(std::string& Result, std::string& S);
  // From the first ";" to the end, ";" included; removed from S.
  static void ExtractParams(std::string& Result, std::string& S);
  // The last path segment when S holds a "." anywhere; S keeps the text up to its last "/".
  static void ExtractDocument(std::string& Result, std::string& S);
  // The text before the first "@"; it and the "@" are removed from S.
  static void ExtractUserInfo(std::string& Result, std::string& S);
  // The text after the first ":"; it and the ":" are removed from S.
  static void ExtractPassword(std::string& Result, std::string& S);
  // From the first ":" to the end, ":" included; removed from S.
  static void ExtractPort(std::string& Result, std::string& S);
  // From the first Ch to the end (without Ch unless KeepChar); removed from S.
  static void ExtractFromChar(std::string& Result, char Ch, std::string& S, bool KeepChar);

  // The Index-th field (from 1) of S split at Separator; "" outside 1 .. CountFields.
  static void GetField(std::string& Result, std::string_view S, char Separator, int32_t Index);
  // 0 for an empty S, else 1 + the number of separators.
  static int32_t CountFields(std::string_view S, char Separator);
  // "Name: value": Name as it stands, Value trimmed; no colon gives the whole line as Name.
  static void SplitHeader(std::string_view Line, std::string& Name, std::string& Value);
  // The trimmed texts between separators; the text after the last separator only when it
  // is not empty ("a;" gives a, ";a" gives "" and a).
  static void SplitList(std::vector<std::string>& Parts, std::string_view Text, char Separator);
  // A part of the comma list equals Item, ignoring case.
  static bool ListContains(std::string_view Item, std::string_view List);
  // The comma list with the first element equal to Item (ignoring case) replaced by NewItem,
  // or removed for an empty NewItem; NewItem appended when no element matches.
  static void ReplaceListItem(std::string& Result, std::string_view List, std::string_view Item,
                              std::string_view NewItem);
  // The name/value pairs of "a=1, b="x,y", c" (also in braces, "=" or ":" between), quotes
  // around a name or value dropped; pairs without a name are left out.
  static std::unique_ptr<TStrValueStringList> ParseParams(std::string_view Text);
};

// The form encoding of Text: a space becomes "+", letters, digits and "*-._" stay, every
// other byte becomes "%" and two upper-case hex digits. With a code-page AEncoding (nullptr:
// UTF-8) each character is encoded in it, and one it cannot map becomes "&#code;".
void UrlEncode(std::string& Result, std::string_view Text, const Encoding* AEncoding);

}  // namespace tvx
