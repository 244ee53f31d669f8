/*
 * Turns the site settings file into a SiteConfig. LoadSiteConfig finds the path and ReadSiteConfig
 * reads the file, once per path. ParseSiteConfig then checks each setting and reports problems in
 * the `error` field instead of failing.
 */
#include "config/site_config.h"

#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "config/settings_file.h"
#include "platform/env.h"

namespace zqgroups {
namespace {

// A site file is a few lines; anything larger is not one.
constexpr size_t kSiteConfigLimit = 64 * 1024;

// The match ignores case, so "Demand" is accepted; `mode` is left untouched on failure.
bool ParseTlsMode(std::string text, TlsMode* mode) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, TlsMode> kModes[] = {
      {"off", TlsMode::kOff}, {"try", TlsMode::kTry}, {"demand", TlsMode::kDemand}};
  for (const auto& [name, value] : kModes) {
    if (text == name) {
      *mode = value;
      return true;
    }
  }
  return false;
}

SiteConfig ReadSiteConfig(Env* env, const std::string& path) {
  std::string text;
  switch (env->ReadSmallFile(path, kSiteConfigLimit, &text)) {
    // A missing file is not an error: the defaults apply.
    case FileRead::kMissing:
      return SiteConfig();
    case FileRead::kUnreadable: {
      SiteConfig failed;
      failed.error = "cannot read the configuration file " + path;
      return failed;
    }
    case FileRead::kRead:
      break;
  }
  std::istringstream in(text);
  return ParseSiteConfig(in, path);
}

}  // namespace

SiteConfig ParseSiteConfig(std::istream& in, const std::string& source) {
  SiteConfig config;
  std::map<std::string, std::string> values;
  SettingsReader reader(source);
  if (!reader.Read(in, &values)) {
    config.error = reader.message();
    return config;
  }
  // The map iterates in key order, so when several settings are bad the one reported is the
  // alphabetically first key.
  for (const auto& [key, value] : values) {
    if (key == "tls") {
      if (!ParseTlsMode(value, &config.tls)) {
        config.error = source + ": tls must be off, try or demand, not \"" + value + "\"";
      }
    } else if (key == "cafile") {
      config.caFile = value;
    } else if (key == "admintls") {
      // admin_tls is compared exactly as written, without folding case.
      if (value != "off" && value != "demand") {
        config.error = source + ": admin_tls must be off or demand, not \"" + value + "\"";
      }
      config.adminTls = value == "demand";
    } else if (key == "admincafile") {
      config.adminCaFile = value;
    } else if (key == "admincertfile") {
      config.adminCertFile = value;
    } else if (key == "adminkeyfile") {
      config.adminKeyFile = value;
    } else {
      config.error = source + ": unknown setting \"" + key + "\"";
    }
    if (!config.error.empty()) return config;
  }
  // A certificate without its key, or a key without its certificate, is rejected even when every
  // line parsed.
  if (config.adminCertFile.empty() != config.adminKeyFile.empty()) {
    config.error = source + ": admin_cert_file and admin_key_file go together";
  }
  return config;
}

SiteConfig LoadSiteConfig(Env* env) {
  std::string path;
  // The variable overrides the default path; if it is set but empty, the default is used.
  if (!env->Variable(kSiteConfigVariable, &path) || path.empty()) path = kSiteConfigPath;
  static std::mutex mutex;
  // The cache is never deleted and every lookup holds the mutex, so each path is read once per
  // process. A failed read is returned again on later calls.
  static std::map<std::string, SiteConfig>* const loaded = new std::map<std::string, SiteConfig>();
  std::lock_guard<std::mutex> lock(mutex);
  auto found = loaded->find(path);
  if (found == loaded->end()) found = loaded->emplace(path, ReadSiteConfig(env, path)).first;
  // Returned by value, so each caller gets its own copy.
  return found->second;
}

}  // namespace zqgroups
