// An Env that passes every call to the real one; tests derive from it and
// replace the calls whose failures they need.
#ifndef ZQGROUPS_TESTS_HARNESS_FORWARDING_ENV_H_
#define ZQGROUPS_TESTS_HARNESS_FORWARDING_ENV_H_

#include "platform/env.h"

namespace zqtest {

// Every method forwards its arguments unchanged to real_ and returns its result as is, including
// the out-parameters it fills. A derived test Env can override one call and let all the others
// keep their default behaviour. An override that replaces Send or Receive must set `sent` or
// `received` itself, because nothing here fills them for it.
class ForwardingEnv : public zqgroups::Env {
 public:
  void SleepForMilliseconds(long ms) override { real_->SleepForMilliseconds(ms); }
  int64_t NowSeconds() override { return real_->NowSeconds(); }
  bool HostName(std::string* name) override { return real_->HostName(name); }
  bool ExecutablePath(std::string* path) override { return real_->ExecutablePath(path); }
  bool ModulePath(const void* address, std::string* path) override {
    return real_->ModulePath(address, path);
  }
  zqgroups::ModuleVersion ReadModuleVersion(const std::string& path,
                                            std::string* version) override {
    return real_->ReadModuleVersion(path, version);
  }
  zqgroups::DatagramResult SendDatagram(std::string_view name, std::string_view payload) override {
    return real_->SendDatagram(name, payload);
  }
  bool Variable(const char* name, std::string* value) override {
    return real_->Variable(name, value);
  }
  zqgroups::FileRead ReadSmallFile(const std::string& path, size_t limit,
                                   std::string* contents) override {
    return real_->ReadSmallFile(path, limit, contents);
  }
  bool LogonName(std::string* name) override { return real_->LogonName(name); }
  int CreateTcpSocket(int* socket) override { return real_->CreateTcpSocket(socket); }
  int ResolveHost(const std::string& host, uint32_t* address) override {
    return real_->ResolveHost(host, address);
  }
  int Connect(int socket, uint32_t address, int port, long timeoutMs) override {
    return real_->Connect(socket, address, port, timeoutMs);
  }
  int Send(int socket, std::string_view data, long timeoutMs, size_t* sent) override {
    return real_->Send(socket, data, timeoutMs, sent);
  }
  int Receive(int socket, char* buffer, size_t size, long timeoutMs, size_t* received) override {
    return real_->Receive(socket, buffer, size, timeoutMs, received);
  }
  void CloseSocket(int socket) override { real_->CloseSocket(socket); }

 private:
  // This pointer is taken from Env::Default() at construction and is never deleted here. It is
  // private, so an override can reach the default behaviour only by calling the ForwardingEnv
  // method it replaces, for example ForwardingEnv::Connect.
  zqgroups::Env* real_ = zqgroups::Env::Default();
};

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_FORWARDING_ENV_H_
