/*
 * Creates throw-away TLS material by running the openssl command-line tool. MakeTestCertificates
 * makes a self-signed CA and a server key and certificate signed by it; MakeSignedCertificate
 * later signs more certificates with that CA's files. Every file name is built from dir and
 * caName, which is how the second function finds the CA's certificate and key. Each openssl run
 * appends its output to a log beside the files, and on failure that log's text becomes the error.
 */
#include "test_certificates.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zqtest {
namespace {

// Runs openssl with `arguments`, its output appended to `log`.
bool Openssl(const std::vector<std::string>& arguments, const std::string& log) {
  // execvp searches PATH for openssl. The child appends its stdout and stderr to the log, so all
  // the runs of one call share one log.
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(log.c_str(), "a", stdout) == nullptr || freopen(log.c_str(), "a", stderr) == nullptr) {
      _exit(127);
    }
    std::vector<char*> args;
    // The pointers refer to the child's own copy of argv, which lives until execvp replaces the
    // process.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp("openssl", args.data());
    _exit(127);
  }
  int status = 0;
  // True only for a normal exit with code 0; a failed fork, a signal, or the 127 from a failed
  // exec or freopen all count as failure.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string SubjectAltNames(const std::vector<std::string>& hostNames) {
  std::string names = "subjectAltName=";
  for (const std::string& name : hostNames) {
    in_addr address{};
    const bool ip = inet_pton(AF_INET, name.c_str(), &address) == 1;
    names += (names.back() == '=' ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  return names;
}

}  // namespace

bool MakeTestCertificates(const std::string& dir, const std::string& caName,
                          const std::vector<std::string>& hostNames, TestCertificates* out,
                          std::string* error) {
  const std::string prefix = dir + "/" + caName;
  const std::string log = prefix + "-openssl.log";
  const std::string caKey = prefix + "-ca.key";
  out->caFile = prefix + "-ca.pem";
  out->certificate = prefix + "-server.pem";
  out->key = prefix + "-server.key";
  const std::string request = prefix + "-server.csr";
  const std::string extensions = prefix + "-server.ext";
  // This extension file is passed with -extfile at signing, which puts the alternative names into
  // the server certificate.
  std::ofstream(extensions) << SubjectAltNames(hostNames) << "\n";
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> makeCa = {"req", "-x509", "-days", "2", "-subj", "/CN=" + caName,
                                     "-keyout", caKey, "-out", out->caFile};
  // The options for an unencrypted P-256 key are spliced in after "req -x509", and below after
  // "req" for the server's request.
  makeCa.insert(makeCa.begin() + 2, ecKey.begin(), ecKey.end());
  // hostNames.front() becomes the server certificate's CN, so the list must not be empty.
  std::vector<std::string> makeRequest = {"req", "-subj", "/CN=" + hostNames.front(), "-keyout",
                                          out->key, "-out", request};
  makeRequest.insert(makeRequest.begin() + 1, ecKey.begin(), ecKey.end());
  // The server certificate lasts 2 days, like the CA. -CAcreateserial creates a serial file beside
  // the CA when it is first used.
  const std::vector<std::string> sign = {
      "x509", "-req", "-days", "2", "-in", request, "-CA", out->caFile, "-CAkey", caKey,
      "-CAcreateserial", "-extfile", extensions, "-out", out->certificate};
  // The steps run in order and stop at the first failure.
  if (Openssl(makeCa, log) && Openssl(makeRequest, log) && Openssl(sign, log)) return true;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  *error = "openssl failed:\n" + text.str();
  return false;
}

bool MakeSignedCertificate(const std::string& dir, const std::string& caName,
                           const std::string& subject, int days, std::string* certificate,
                           std::string* key, std::string* error) {
  const std::string ca = dir + "/" + caName;
  // A negative days value gets its own file names, so an expired certificate does not overwrite a
  // valid one for the same subject; openssl gets the negative count as it is.
  const std::string prefix = ca + "-" + subject + (days < 0 ? "-expired" : "");
  const std::string log = prefix + "-openssl.log";
  *certificate = prefix + ".pem";
  *key = prefix + ".key";
  const std::string request = prefix + ".csr";
  const std::string extensions = prefix + ".ext";
  // The subject is also written as an alternative name: DNS, unless it parses as an IPv4 address.
  std::ofstream(extensions) << SubjectAltNames({subject}) << "\n";
  const std::vector<std::string> makeRequest = {
      "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-subj", "/CN=" + subject, "-keyout", *key, "-out", request};
  const std::vector<std::string> sign = {
      "x509", "-req", "-days", std::to_string(days), "-in", request, "-CA", ca + "-ca.pem",
      "-CAkey", ca + "-ca.key", "-CAcreateserial", "-extfile", extensions, "-out", *certificate};
  if (Openssl(makeRequest, log) && Openssl(sign, log)) return true;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  *error = "openssl failed:\n" + text.str();
  return false;
}

}  // namespace zqtest
