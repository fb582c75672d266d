/* add_root.exe CERT.der [STORE]: puts one certificate into a store of the
 * machine, "ROOT" unless named: the trusted roots every user's ROOT store
 * shows, as an administrator deploying a company CA would ("Disallowed":
 * the certificates Windows is told to distrust).  wine's certutil is a
 * stub, so the Windows tests bring this to trust their test CA.  Exit
 * status 0 once the store holds it. */
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: add_root CERT.der [STORE]\n");
        return 2;
    }
    wchar_t store[64] = L"ROOT";
    if (argc == 3 && MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, store, 64) == 0) {
        fprintf(stderr, "add_root: bad store name %s\n", argv[2]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        fprintf(stderr, "add_root: cannot open %s\n", argv[1]);
        return 1;
    }
    static BYTE der[65536];
    size_t n = fread(der, 1, sizeof der, f);
    int tooLong = !feof(f);
    fclose(f);
    if (n == 0 || tooLong) {
        fprintf(stderr, "add_root: %s is empty or too long\n", argv[1]);
        return 1;
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE, store);
    if (root == NULL) {
        fprintf(stderr, "add_root: cannot open the store %ls (%lu)\n", store, GetLastError());
        return 1;
    }
    BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der, (DWORD)n,
                                               CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    DWORD error = GetLastError();
    CertCloseStore(root, 0);
    if (!ok) {
        fprintf(stderr, "add_root: the store %ls refused the certificate (%lu)\n", store, error);
        return 1;
    }
    printf("add_root: added %s to %ls\n", argv[1], store);
    return 0;
}
