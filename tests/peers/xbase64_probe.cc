// The index peer: a small program over Debian's 32-bit Xbase64 library, which the interop tests
// run to see what another writer makes of our data and index files. It only calls the library.
//
//   xbase64_probe build DBF NDX EXPR   builds NDX on EXPR over DBF (the library's create and
//                                      reindex); prints nothing, exits 0
//   xbase64_probe eval DBF EXPR        prints, one line per record, "RECNO TYPE VALUE": a number
//                                      as %.17g, text as hexadecimal bytes
//   xbase64_probe walk DBF NDX         walks NDX from its first key to its last, printing the
//                                      record number of each entry
// A refusal of the library prints "failed STEP CODE" and exits 1.
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstring>

namespace {

int Failed(const char* step, int code) {
  std::printf("failed %s %d\n", step, code);
  return 1;
}

int Build(xbDbf* dbf, const char* ndx, const char* expr) {
  xbNdx index(dbf);
  xbShort rc = index.CreateIndex(ndx, expr, XB_NOT_UNIQUE, XB_OVERLAY);
  if (rc != XB_NO_ERROR) return Failed("create", rc);
  if ((rc = index.ReIndex()) != XB_NO_ERROR) return Failed("reindex", rc);
  index.CloseIndex();
  return 0;
}

int Eval(xbXBase* x, xbDbf* dbf, const char* expr) {
  xbExpn e(x);
  xbShort rc = e.ParseExpression(expr, dbf);
  if (rc != XB_NO_ERROR) return Failed("parse", rc);
  for (xbLong r = 1; r <= dbf->NoOfRecords(); ++r) {
    if ((rc = dbf->GetRecord(r)) != XB_NO_ERROR) return Failed("read", rc);
    if ((rc = e.ProcessExpression()) != XB_NO_ERROR) return Failed("evaluate", rc);
    char type = e.GetExpressionResultType();
    std::printf("%ld %c ", static_cast<long>(r), type);
    if (type == 'N') {
      std::printf("%.17g\n", e.GetDoubleResult());
    } else {
      const char* s = e.GetStringResult().getData();
      for (size_t i = 0; s && s[i]; ++i) std::printf("%02x", static_cast<unsigned char>(s[i]));
      std::printf("\n");
    }
  }
  return 0;
}

int Walk(xbDbf* dbf, const char* ndx) {
  xbNdx index(dbf);
  xbShort rc = index.OpenIndex(ndx);
  if (rc != XB_NO_ERROR) return Failed("open index", rc);
  for (rc = index.GetFirstKey(); rc == XB_NO_ERROR; rc = index.GetNextKey())
    std::printf("%lu\n", static_cast<unsigned long>(index.GetCurDbfRec()));
  if (rc != XB_EOF) return Failed("walk", rc);
  index.CloseIndex();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: xbase64_probe build DBF NDX EXPR | eval DBF EXPR | walk DBF NDX\n");
    return 2;
  }
  xbXBase x;
  xbDbf dbf(&x);
  xbShort rc = dbf.OpenDatabase(argv[2]);
  if (rc != XB_NO_ERROR) return Failed("open", rc);
  int status = 2;
  if (std::strcmp(argv[1], "build") == 0 && argc == 5)
    status = Build(&dbf, argv[3], argv[4]);
  else if (std::strcmp(argv[1], "eval") == 0)
    status = Eval(&x, &dbf, argv[3]);
  else if (std::strcmp(argv[1], "walk") == 0)
    status = Walk(&dbf, argv[3]);
  dbf.CloseDatabase();
  return status;
}
