// Certificates for the TLS tests, made at test time with Debian's openssl
// command into a folder of the test's own; never kept anywhere else.
#ifndef ZEMTO_E2E_TLS_PKI_H
#define ZEMTO_E2E_TLS_PKI_H

#include <string>

// Every file lands in dir:
//   ca.crt ca.key          the deployment's CA
//   other-ca.crt           a CA that signed none of the certificates here
//   server.key             the broker's key, readable by the broker's user
//   server.crt             for every address 127.0.0.firstOctet..lastOctet
//   server-expired.crt     the same, expired since yesterday
//   server-othername.crt   for broker.invalid and 127.0.0.254 only
//   server-localhost.crt   for DNS name localhost only
//   server-cn-localhost.crt    no subjectAltName, CN localhost
//   server-cn-address.crt      no subjectAltName, CN 127.0.0.1
//   server-cn-beside-san.crt   CN localhost, subjectAltName broker.invalid
//   client.crt client.key  a client certificate signed by the CA
//   client-encrypted.key   client.key under a passphrase
//   other.key              a key that belongs to no certificate here
// Fails the test when a file cannot be made.
void makeTestPki(const std::string &dir, int firstOctet, int lastOctet);

// The mosquitto.conf lines of a TLS listener on port 8883 of address (the
// broker's own by default), with this server certificate (a file name from
// the list above).
std::string tlsListenerConfig(const std::string &dir, const std::string &serverCert,
                              bool requireClientCertificate,
                              const std::string &address = "@ADDRESS@");

#endif
