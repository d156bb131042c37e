// trust_test_ca.exe CA.der: adds the test CA to the current user's Root
// store of the prefix it runs in, so WinHTTP accepts the local update
// server's certificate. Only ever run inside the build tree's Wine prefix:
// on Windows this store is the user's real trust store.
//
// Exit codes: 0 added (or already there), 2 usage, 3 unreadable file,
// 4 store not opened, 5 certificate not added.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "verification/handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_test_ca CA.der\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return 3;
  if (der.empty()) return 3;

  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "CertOpenStore failed: %lu\n", GetLastError());
    return 4;
  }
  const vemo::ScopeExit closeStore([store] { CertCloseStore(store, 0); });
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "CertAddEncodedCertificateToStore failed: %lu\n", GetLastError());
    return 5;
  }
  return 0;
}
