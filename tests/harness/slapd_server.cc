/*
 * Runs a real slapd from a fresh temporary directory for the tests and answers questions from its
 * log. Start makes the directory. WriteConfiguration writes an adapted core.schema and a
 * slapd.conf that ends with the README's access rules. Load feeds each LDIF to slapadd. Restart
 * then spawns slapd with its output in slapd.log and polls until it accepts TCP connections. Each
 * query method rereads the whole log and scans it for the markers slapd writes, so it reflects
 * everything logged up to the call. Stop ends the process, escalating from SIGTERM to SIGKILL, and
 * deletes the directory.
 */
#include "slapd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zqtest {
namespace {

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";
constexpr char kSystemSchemaDir[] = "/etc/ldap/schema";
constexpr char kModuleDir[] = "/usr/lib/ldap";
// WaitUntilReady allows slapd this long to accept a connection; Stop allows this long after
// SIGTERM before it sends SIGKILL.
constexpr auto kReadyDeadline = std::chrono::seconds(20);
constexpr auto kStopDeadline = std::chrono::seconds(10);

// A missing or unreadable file yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `argv` with stdout and stderr appended to `logPath`.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  // The argument pointers are built before fork, so the child only opens the log, redirects its
  // output and execs. execv does no PATH search, so argv[0] must be a full path. A failed exec
  // exits with 127, which the caller sees only through waitpid; a failed fork returns -1.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Append mode keeps earlier output: slapd.log survives a Restart, and slapadd.log gathers the
    // output of every load.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// One blocking connect attempt, closed at once; true only when the TCP handshake succeeds.
bool CanConnect(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

// Without a certificate no TLS line is written at all, even when tlsKey or tlsRequired is set.
std::string TlsDirectives(const SlapdOptions& options) {
  if (options.tlsCertificate.empty()) return std::string();
  return "TLSCertificateFile " + options.tlsCertificate + "\n" +
         "TLSCertificateKeyFile " + options.tlsKey + "\n" +
         (options.tlsRequired ? "security tls=1\n" : "");
}

// The lines of `log` that hold `marker`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& marker) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// How often `marker` stands in `log`.
size_t CountInLog(const std::string& log, const std::string& marker) {
  size_t count = 0;
  // The next search starts at at + 1, so overlapping occurrences count too: "aa" in "aaa" counts
  // 2.
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) ++count;
  return count;
}

// The access rules and limits of the README's slapd section: the `text`
// block after "For example, in `slapd.conf`". Empty when it is not there.
std::string ReadmeAccessRules() {
  // Searches from the example sentence to the first text fence after it, then to the next closing
  // fence. When any of the three searches fails, npos carries through and the result is empty.
  const std::string readme = ReadFile(ZQ_README_FILE);
  const size_t example = readme.find("For example, in `slapd.conf`");
  const std::string open = "```text\n";
  const size_t start = example == std::string::npos ? example : readme.find(open, example);
  const size_t end = start == std::string::npos ? start : readme.find("```", start + open.size());
  if (end == std::string::npos) return std::string();
  // The result holds only the block's lines, without the opening fence line or the closing
  // backticks.
  return readme.substr(start + open.size(), end - start - open.size());
}

}  // namespace

std::string FixturePath(const std::string& name) {
  return std::string(ZQ_FIXTURES_DIR) + "/" + name;
}

SlapdServer::SlapdServer(SlapdOptions options) : options_(std::move(options)) {}

SlapdServer::~SlapdServer() { Stop(); }

bool SlapdServer::Start(std::string* error) {
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the name of the
  // directory it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "zq-slapd-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a directory for slapd";
    return false;
  }
  dir_ = pattern;
  // The configuration must exist before Load, because slapadd reads the same slapd.conf.
  if (!WriteConfiguration(error) || !Load(error)) return false;
  // Debug level "stats" logs every operation, which SearchFilters() reads.
  return Restart(error);
}

bool SlapdServer::Restart(std::string* error) {
  // slapd listens only on this URL, so the readiness probe and the tests use the same address and
  // port.
  const std::string url = "ldap://" + options_.address + ":" + std::to_string(options_.port) + "/";
  // With -d, slapd stays in the foreground, so pid_ is slapd itself, and the waitpid and kill
  // calls in WaitUntilReady, Kill and Stop reach it.
  pid_ = Spawn({kSlapd, "-d", "256", "-f", dir_ + "/slapd.conf", "-h", url}, dir_ + "/slapd.log");
  if (pid_ < 0) {
    *error = "cannot start slapd";
    return false;
  }
  return WaitUntilReady(error);
}

// dir_ is left alone so Restart can start on the same database; with pid_ at -1, a later Stop only
// removes the directory.
void SlapdServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool SlapdServer::WriteConfiguration(std::string* error) {
  namespace fs = std::filesystem;
  // The mdb database lives in db, which slapd.conf names as its directory.
  fs::create_directories(dir_ + "/db");
  // The organisation keeps plain text (domain names, ports, companies) in the
  // member values of its catalogue entries, so member is a string here.
  std::string core = ReadFile(std::string(kSystemSchemaDir) + "/core.schema");
  // The member definition is found first and only the SUP clause after it is rewritten, so other
  // attributes that also inherit from distinguishedName keep that syntax.
  const size_t member = core.find("NAME 'member'");
  const std::string dnSyntax = "SUP distinguishedName )";
  const size_t sup = member == std::string::npos ? member : core.find(dnSyntax, member);
  if (sup == std::string::npos) {
    *error = "core.schema has no member attribute to adapt";
    return false;
  }
  // The inherited DN syntax gives way to case-insensitive equality and substring matching with the
  // syntax given here.
  core.replace(sup, dnSyntax.size(),
               "EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch "
               "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )");
  // slapd.conf includes this adapted copy instead of the system core.schema, which stays
  // untouched.
  std::ofstream(dir_ + "/core.schema") << core;
  const std::string accessRules = ReadmeAccessRules();
  // A README block without a limits line counts as missing, so a server never starts with only the
  // access rules.
  if (accessRules.find("limits ") == std::string::npos) {
    *error = std::string(ZQ_README_FILE) + " has no slapd.conf example with access rules and limits";
    return false;
  }

  std::ofstream conf(dir_ + "/slapd.conf");
  // Global lines (schemas, modules, TLS) come before "database mdb"; everything after it, the
  // access rules and replication lines included, belongs to that database.
  conf << "include " << dir_ << "/core.schema\n"
       << "include " << kSystemSchemaDir << "/cosine.schema\n"
       << "include " << kSystemSchemaDir << "/inetorgperson.schema\n"
       << "include " << ZQ_SCHEMA_DIR << "/zqgroups.schema\n"
       << "pidfile " << dir_ << "/slapd.pid\n"
       << "modulepath " << kModuleDir << "\n"
       << "moduleload back_mdb\n"
       << (options_.provider ? "moduleload syncprov\n" : "")
       << TlsDirectives(options_)
       << "database mdb\n"
       << "suffix \"o=KESTRA\"\n"
       << "rootdn \"" << kRootDN << "\"\n"
       << "rootpw " << kRootPassword << "\n"
       << "directory " << dir_ << "/db\n"
       << "maxsize 268435456\n"
       << "index objectClass eq\n"
       << "index cn,uid,member,uniqueMember eq\n"
       << "index ExplicitMember,SubGroup,SuperGroup,zqGroupName,zqRequestState,zqRequestNumber eq\n"
       // Large groups: values kept sorted, so one is found or added without
       // a scan of the rest.
       << "sortvals uniqueMember ExplicitMember owner contactusername\n"
       // ... and stored apart from the entry once they are many, so that a
       // change of one value does not rewrite the whole entry.
       << "multival uniqueMember,ExplicitMember 100,10\n"
       << options_.limitsFirst << accessRules;
  // A provider also indexes entryCSN and entryUUID and loads the syncprov overlay onto the
  // database.
  if (options_.provider) {
    conf << "index entryCSN,entryUUID eq\n"
         << "overlay syncprov\n"
         << "syncprov-checkpoint 100 1\n";
  }
  if (!options_.consumerOf.empty()) {
    // The consumer binds to the provider as the root DN and copies the whole suffix;
    // refreshAndPersist keeps the connection open for later changes.
    conf << "syncrepl rid=001 provider=" << options_.consumerOf
         << " bindmethod=simple binddn=\"" << kRootDN << "\" credentials=" << kRootPassword
         << " searchbase=\"o=KESTRA\" type=refreshAndPersist retry=\"1 +\" schemachecking=off\n";
  }
  // A failure in any of the writes above shows here, because the stream keeps its failbit.
  if (!conf) {
    *error = "cannot write slapd.conf";
    return false;
  }
  return true;
}

// `ldif` with a structuralObjectClass line added to every entry that has
// none: slapadd leaves it out when schema checking is off, and slapd refuses
// to modify an entry without it. The first objectClass an entry lists is
// taken as its structural class, as the fixtures write them.
static std::string WithStructuralClasses(const std::string& ldif) {
  // Entries are separated by blank lines. endEntry runs at each blank line, and once more after
  // the last line for an entry that no blank line follows.
  std::istringstream in(ldif);
  std::string out, firstClass;
  bool hasStructural = false;
  auto endEntry = [&] {
    // The line is added after the entry's last attribute, before the blank line, because endEntry
    // runs before that line is copied.
    if (!firstClass.empty() && !hasStructural) out += "structuralObjectClass: " + firstClass + "\n";
    firstClass.clear();
    hasStructural = false;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) endEntry();
    const std::string lower = [&] {
      // Only the attribute name before the first colon is compared, lower-cased, so objectClass
      // and OBJECTCLASS match alike; a blank line gives an empty name.
      std::string l = line.substr(0, line.find(':'));
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    if (lower == "objectclass" && firstClass.empty()) {
      // The value after the colon, with leading spaces removed: "objectClass: person" gives
      // "person".
      firstClass = line.substr(line.find(':') + 1);
      firstClass.erase(0, firstClass.find_first_not_of(' '));
    }
    if (lower == "structuralobjectclass") hasStructural = true;
    out += line + "\n";
  }
  endEntry();
  return out;
}

bool SlapdServer::Load(std::string* error) {
  int count = 0;
  std::vector<std::string> sources = options_.ldifFiles;
  // The service account is appended only when the test names fixture files, so a server started
  // with no LDIF has no entries at all.
  if (!sources.empty()) sources.push_back(FixturePath("service_account.ldif"));
  for (const std::string& source : sources) {
    // Each source is rewritten to its own numbered copy in the server directory, so the fixture
    // files stay as they are.
    const std::string ldif = dir_ + "/load-" + std::to_string(count++) + ".ldif";
    std::ofstream(ldif) << WithStructuralClasses(ReadFile(source));
    // -q and -s make slapadd skip its consistency and schema checks. Each load must exit 0 before
    // the next starts, and the first failure stops the loop, with slapadd.log in the error.
    pid_t pid = Spawn({kSlapadd, "-q", "-s", "-f", dir_ + "/slapd.conf", "-l", ldif},
                      dir_ + "/slapadd.log");
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      *error = "slapadd failed on " + source + ":\n" + ReadFile(dir_ + "/slapadd.log");
      return false;
    }
  }
  return true;
}

bool SlapdServer::WaitUntilReady(std::string* error) {
  // Polls every 20 ms. A slapd that exits before it answers is reaped and reported with its log;
  // otherwise the first successful connect ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so pid_ is cleared to keep Stop from signalling a process ID
      // that may have been reused.
      pid_ = -1;
      *error = "slapd exited during start-up:\n" + Log();
      return false;
    }
    if (CanConnect(options_.address, options_.port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "slapd did not accept connections in time:\n" + Log();
  return false;
}

std::string SlapdServer::Log() const { return ReadFile(dir_ + "/slapd.log"); }

std::vector<std::string> SlapdServer::BindDNs() const {
  std::vector<std::string> dns;
  const std::string marker = " BIND dn=\"";
  for (const std::string& line : LinesWith(Log(), marker)) {
    if (line.find(" method=") == std::string::npos) continue;  // the result's line
    // The DN runs from after dn=" to the next quote, so an anonymous bind with dn="" yields an
    // empty string.
    const size_t start = line.find(marker) + marker.size();
    dns.push_back(line.substr(start, line.find('"', start) - start));
  }
  return dns;
}

size_t SlapdServer::BindsInClear() const {
  size_t count = 0;
  for (const std::string& line : LinesWith(Log(), " mech=SIMPLE ")) {
    // Counts only lines that end in exactly " ssf=0", that is, binds with no security layer; a
    // line ending with any other ssf value is not counted.
    if (line.size() >= 6 && line.compare(line.size() - 6, 6, " ssf=0") == 0) ++count;
  }
  return count;
}

size_t SlapdServer::TransactionsEnded() const { return LinesWith(Log(), " TXN END").size(); }

size_t SlapdServer::StartTlsRequests() const { return LinesWith(Log(), " STARTTLS").size(); }

size_t SlapdServer::Connections() const { return CountInLog(Log(), " ACCEPT from "); }

bool SlapdServer::WaitUntilQuiet(std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const std::string log = Log();
    // Quiet means the count of " closed" markers has caught up with the count of accepts, both
    // taken from the same snapshot of the log. The log is checked before the deadline is, so a
    // zero deadline still gets one look.
    if (CountInLog(log, " closed") >= CountInLog(log, " ACCEPT from ")) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SlapdServer::WaitForConnections(size_t connections, std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (Connections() < connections) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The quiet wait gets only what is left of the same deadline, so the whole call stays within it;
  // when no time is left it still checks the log once.
  return WaitUntilQuiet(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
}

std::vector<std::string> SlapdServer::SearchFilters() const {
  std::vector<std::string> filters;
  std::istringstream log(Log());
  const std::string marker = " filter=\"";
  for (std::string line; std::getline(log, line);) {
    // Only search request lines are used. The filter runs from after filter=" to the last quote on
    // the line, so quotes inside the filter are kept.
    if (line.find(" SRCH base=") == std::string::npos) continue;
    const size_t start = line.find(marker);
    if (start == std::string::npos) continue;
    const size_t end = line.rfind('"');
    filters.push_back(line.substr(start + marker.size(), end - start - marker.size()));
  }
  return filters;
}

void SlapdServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    int status = 0;
    // The loop ends as soon as waitpid returns anything but 0: the reaped pid, or an error.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  // The directory is removed even when no process is running, as after a failed Start or a Kill;
  // the error_code keeps a failed removal from throwing.
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

}  // namespace zqtest
