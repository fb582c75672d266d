// Whether the system's own chain check vouches for a TLS server's chain:
// the decision of hostCheckChainLater, apart from the CryptoAPI calls that
// feed it, so that both platforms' tests can put it to every case.
#ifndef ZEMTO_CHAIN_VERDICT_H
#define ZEMTO_CHAIN_VERDICT_H

// What the check found, as the Windows layer reads it.
struct SystemChainCheck {
    bool built;                 // CertGetCertificateChain gave a chain
    unsigned long chainErrors;  // its TrustStatus.dwErrorStatus; 0: none
    bool policyChecked;         // CertVerifyCertificateChainPolicy could check it
    unsigned long policyError;  // the SSL policy's status.dwError for the name; 0: none
    bool endsSelfSigned;        // the chain's last certificate is self-signed: a root
    bool distrusted;            // one of its certificates is among the distrusted
};

// Only a chain the system calls trusted for the server's name, down to a
// root, may lend its root to the program's own trust store: an untrusted
// root, a distrusted or expired certificate, a chain for another name or
// one that stops short of a root is no reason to trust anything.  The
// distrusted certificates are looked up by the program as well, as for the
// roots it reads at start, whatever the chain engine made of them.
inline bool systemChainTrusted(const SystemChainCheck &c)
{
    return c.built && c.chainErrors == 0 && c.policyChecked && c.policyError == 0 &&
           c.endsSelfSigned && !c.distrusted;
}

#endif
