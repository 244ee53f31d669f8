/*
 * Builds and sends one usage line for each distinct reported name. Report strips trailing newlines
 * and records the name in reportedNames_, so a repeated name returns early. It then fills the host
 * name and, on first use, the executable and library names, paths and versions through Env, and
 * formats the labelled fields. The text is cut to 2047 bytes, converted to UTF-16 and handed to an
 * IpcSender. The cached module and host fields are reused by every later report of the same
 * reporter, and IPC errors and other exceptions are written to stderr instead of reaching the
 * caller.
 */
#include "usage/usage_report.h"

#include <cstdio>
#include <new>

#include "directory/narrow_text.h"
#include "platform/env.h"
#include "usage/ipc.h"
#include "text/conversion.h"

namespace zqgroups {
namespace {

// Caps in bytes: module paths are cut to 255, reported names to 80 and the report text to 2047
// before conversion. The UTF-16 buffer holds 4096 bytes, which is 2048 units.
constexpr size_t kModulePathLimit = 255;
constexpr size_t kReportedNameLimit = 80;
constexpr size_t kReportTextLimit = 2047;
constexpr int32_t kReportWideBufferBytes = 4096;

// Its address locates this library's file.
const char kLibraryAnchor = 0;

// Splits `path` at its last backslash or, failing that, its last slash.
bool SplitModulePath(const std::string& path, std::string* name) {
  // Example: "C:\\app\\tool.exe" gives the name "tool.exe". A path with neither separator returns
  // false and leaves *name untouched, so the caller keeps its previous module fields.
  size_t separator = path.rfind('\\');
  if (separator == std::string::npos) separator = path.rfind('/');
  if (separator == std::string::npos) return false;
  *name = path.substr(separator + 1);
  return true;
}

std::string ReadFileVersion(Env* env, const std::string& path) {
  std::string version;
  try {
    // Each outcome of ReadModuleVersion becomes a report value. An allocation failure while
    // reading becomes the text "Error finding version" instead of leaving the reporter.
    switch (env->ReadModuleVersion(path, &version)) {
      case ModuleVersion::kFound:
        return version;
      case ModuleVersion::kNotFound:
        return "No Version found";
      case ModuleVersion::kUnreadable:
        return "";
    }
  } catch (const std::bad_alloc&) {
    return "Error finding version";
  }
  // Reached only when the status is none of the three handled enumerators.
  return "";
}

}  // namespace

std::string FormatUsageReport(const UsageReportFields& f) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"ZQGROUP_USAGE APPNAME=", &f.applicationName},
      {" EXEPATH=", &f.applicationPath},
      {" APPVERSION=", &f.applicationVersion},
      {" ZQGROUPNAME=", &f.groupName},
      {" FUNCTION=", &f.functionName},
      {" CLASS=", &f.className},
      {" MACHINE=", &f.hostName},
      {" DLLNAME=", &f.libraryName},
      {" DLLPATH=", &f.libraryPath},
      {" DLLVERSION=", &f.libraryVersion},
      {" DOMAIN=", &f.domain},
  };
  std::string text;
  // Each label is followed by the quoted value with a space before the closing quote, e.g.
  // APPNAME="tool.exe " then CLASS="Worker ".
  for (const auto& [label, value] : fields) {
    text += label;
    text += '"';
    text += *value;
    text += " \"";
  }
  return text;
}

std::string CleanReportedName(std::string_view name) {
  std::string clean;
  for (char c : name.substr(0, kReportedNameLimit)) {
    // Only ASCII letters are folded, and only for the test; the original character is appended.
    // Example: "Grp_1/x" becomes "Grp_1x". Bytes of multibyte UTF-8 characters fail every test and
    // are dropped.
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == '.' || upper == '_' || upper == ' ' || upper == '-' ||
        (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z')) {
      clean += c;
    }
  }
  return clean;
}

// Runs only while applicationName_ is empty. Paths are cut on UTF-8 boundaries before splitting,
// and versions already set are kept. If the executable path cannot be split, applicationName_
// stays empty, so the next report gathers the module information again.
void UsageReporter::GatherModuleInformation() {
  Env* env = env_;
  std::string path;
  if (env->ExecutablePath(&path)) {
    path = std::string(CutUtf8(path, kModulePathLimit));
    std::string name;
    if (SplitModulePath(path, &name)) {
      applicationName_ = name;
      applicationPath_ = path;
    }
    if (applicationVersion_.empty()) applicationVersion_ = ReadFileVersion(env, path);
  }
  if (env->ModulePath(&kLibraryAnchor, &path)) {
    path = std::string(CutUtf8(path, kModulePathLimit));
    std::string name;
    if (SplitModulePath(path, &name)) {
      libraryName_ = name;
      libraryPath_ = path;
    }
    if (libraryVersion_.empty()) libraryVersion_ = ReadFileVersion(env, path);
  } else {
    libraryName_ = "Error finding the filename for DLL";
    libraryVersion_ = "Error finding the filename for DLL";
  }
}

void UsageReporter::Report(const char* className, const char* functionName,
                           std::string_view reportedName, const std::string& domain) {
  try {
    while (!reportedName.empty() && reportedName.back() == '\n') reportedName.remove_suffix(1);
    // emplace yields false for a name already reported, which stops a second report. The name is
    // recorded before sending, so a failed send is not retried for it.
    if (!reportedNames_.emplace(reportedName).second) return;
    // A failed host lookup stores "FAILURE", which is non-empty, so the lookup is not tried again.
    if (hostName_.empty() && !env_->HostName(&hostName_)) hostName_ = "FAILURE";
    if (applicationName_.empty()) GatherModuleInformation();

    IpcSender sender(env_);
    const std::string text = FormatUsageReport(
        {applicationName_, applicationPath_, applicationVersion_, CleanReportedName(reportedName),
         functionName, className, hostName_, libraryName_, libraryPath_, libraryVersion_, domain});
    const std::string_view cut = CutUtf8(text, kReportTextLimit);
    // The size is in UTF-16 units; Utf8ToUtf16 receives the byte capacity 4096.
    WString wide(kReportWideBufferBytes / 2, u'\0');
    unicode::ConversionStatus status;
    const int32_t units = unicode::Utf8ToUtf16(cut.data(), static_cast<int32_t>(cut.size()),
                                              wide.data(), kReportWideBufferBytes, &status);
    // A failed conversion drops the report without any message.
    if (units == -1) return;
    // Shrinks the buffer to the units actually written.
    wide.resize(static_cast<size_t>(units));
    sender.Send(IpcMessage(u"", kUsageDestination, u"", wide));
  } catch (const IpcError& error) {
    std::string message;
    unicode::ToUtf8(error.message(), &message);
    std::fprintf(stderr, "Exception occurred. Reported error msg: %s\n", message.c_str());
  } catch (...) {
    std::fputs("Simple CZIPC SendReceive() test failed. Unknown exception thrown.\n", stderr);
  }
}

}  // namespace zqgroups
