/* A stand-in for the ODBC installer library in the tests: SQLGetPrivateProfileString reads
   the ini file named by TVX_STUB_ODBCINI (sections "[name]", lines "key=value", no length
   limit); the other seven entry points answer failure. An answer that does not fit is cut to
   the buffer and reports the count written, as the installer library does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TVX_STUB_EXPORT __attribute__((visibility("default")))

static int Put(char* Buffer, int Size, int At, const char* Text, size_t Length) {
  for (size_t I = 0; I < Length && At < Size - 1; ++I) Buffer[At++] = Text[I];
  return At;
}

static char* Trim(char* S) {
  while (*S == ' ' || *S == '\t') ++S;
  size_t N = strlen(S);
  while (N > 0 && (S[N - 1] == ' ' || S[N - 1] == '\t' || S[N - 1] == '\r' || S[N - 1] == '\n'))
    S[--N] = '\0';
  return S;
}

TVX_STUB_EXPORT int SQLGetPrivateProfileString(const char* Section, const char* Entry,
                                               const char* Default, char* Buffer, int Size,
                                               const char* File) {
  (void)File;
  if (!Buffer || Size <= 0) return 0;
  Buffer[0] = '\0';
  const char* Path = getenv("TVX_STUB_ODBCINI");
  FILE* In = Path ? fopen(Path, "r") : NULL;
  int At = 0;
  int Found = 0;
  if (In) {
    size_t Capacity = 0;
    char* Line = NULL;
    int InSection = 0;
    while (getline(&Line, &Capacity, In) >= 0) {
      char* Text = Trim(Line);
      if (*Text == '[') {
        char* Close = strchr(Text, ']');
        if (Close) *Close = '\0';
        InSection = Section && strcmp(Text + 1, Section) == 0;
        continue;
      }
      char* Equals = strchr(Text, '=');
      if (!InSection || !Equals) continue;
      *Equals = '\0';
      char* Key = Trim(Text);
      char* Value = Trim(Equals + 1);
      if (!Entry) {
        /* The key list: names separated by NUL characters. */
        At = Put(Buffer, Size, At, Key, strlen(Key) + 1);
        Found = 1;
      } else if (strcasecmp(Key, Entry) == 0) {
        At = Put(Buffer, Size, 0, Value, strlen(Value));
        Found = 1;
        break;
      }
    }
    free(Line);
    fclose(In);
  }
  if (!Found && Default) At = Put(Buffer, Size, 0, Default, strlen(Default));
  Buffer[At < Size ? At : Size - 1] = '\0';
  return At;
}

TVX_STUB_EXPORT int SQLWritePrivateProfileString(const char* S, const char* K, const char* V,
                                                 const char* F) {
  (void)S, (void)K, (void)V, (void)F;
  return 0;
}
TVX_STUB_EXPORT short SQLInstallerError(unsigned short I, unsigned int* C, char* M,
                                        unsigned short N, unsigned short* L) {
  (void)I, (void)C, (void)M, (void)N, (void)L;
  return 100; /* SQL_NO_DATA */
}
TVX_STUB_EXPORT short SQLPostInstallerError(unsigned int C, const char* M) {
  (void)C, (void)M;
  return 0;
}
TVX_STUB_EXPORT int SQLConfigDataSource(void* W, unsigned short R, const char* D, const char* A) {
  (void)W, (void)R, (void)D, (void)A;
  return 0;
}
TVX_STUB_EXPORT int SQLValidDSN(const char* N) { return N && *N; }
TVX_STUB_EXPORT int SQLWriteDSNToIni(const char* D, const char* R) {
  (void)D, (void)R;
  return 0;
}
TVX_STUB_EXPORT int SQLRemoveDSNFromIni(const char* D) {
  (void)D;
  return 0;
}
