// The exported entry points of the driver library.
#include <odbcinst.h>

#define TVX_EXPORT extern "C" __attribute__((visibility("default")))

// The driver keeps no set-up dialog: data sources are edited in odbc.ini. Always FALSE.
TVX_EXPORT BOOL INSTAPI ConfigDSN(HWND /*hwndParent*/, WORD /*fRequest*/, LPCSTR /*lpszDriver*/,
                                  LPCSTR /*lpszAttributes*/) {
  return 0;
}
