// Throw-away certificates for tests of protected directory connections: a
// CA made for one test run and a server certificate it signed.
#ifndef ZQGROUPS_TESTS_HARNESS_TEST_CERTIFICATES_H_
#define ZQGROUPS_TESTS_HARNESS_TEST_CERTIFICATES_H_

#include <string>
#include <vector>

namespace zqtest {

struct TestCertificates {
  std::string caFile;       // the CA's certificate (PEM)
  std::string certificate;  // the server's certificate (PEM)
  std::string key;          // the server's private key (PEM)
};

// Makes a new CA named `caName` in `dir` and a server certificate valid for
// `hostNames` (DNS names, or IPv4 addresses), with the openssl tool. False,
// with `error` saying why, when openssl fails.
bool MakeTestCertificates(const std::string& dir, const std::string& caName,
                          const std::vector<std::string>& hostNames, TestCertificates* out,
                          std::string* error);

// Another certificate of the CA that MakeTestCertificates made as `caName`
// in `dir`: for `subject` (its CN, and a DNS name), valid for `days` (-1: it
// expired yesterday). A client's certificate, or another server's.
bool MakeSignedCertificate(const std::string& dir, const std::string& caName,
                           const std::string& subject, int days, std::string* certificate,
                           std::string* key, std::string* error);

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_TEST_CERTIFICATES_H_
