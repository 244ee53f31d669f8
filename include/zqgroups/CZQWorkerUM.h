// CZQWorkerUM: one worker (employee) of the organisation's directory, named
// by user name (uid) or worker number (employeenumber).
//
// Every operation is const and never throws; its outcome is read afterwards
// with GetErrorStatusCode() (1 = success) and GetErrorStatusText(). Results
// are returned by reference to storage inside the handle: a reference stays
// valid for the handle's life and shows the result of the latest call that
// fills the same storage. A handle is used by one thread at a time.
//
// A worker's values come from its directory record and from the employee
// data; each source is loaded on first need and kept until the identity
// changes.
#ifndef ZQGROUPS_CZQWORKERUM_H_
#define ZQGROUPS_CZQWORKERUM_H_

#include <zqgroups/export.h>
#include <zqgroups/types.h>

#include <memory>

namespace zqgroups {
class WorkerState;

// Loads the directory records of many workers at once: one search per
// hundred workers named by user name, all over one connection, instead of a
// connection and a search each (as asking each for a value would). Each
// worker afterwards answers as if it had loaded its own record: a worker
// the directory does not hold has 30005, and when a search fails, the
// workers it was for have its status (after the domain's hosts were tried).
// Workers named by number, in another domain than the first, or loaded
// already are loaded one by one, or left as they are. Returns 1 when every
// record was found, else the status of the first that was not.
ZQGROUPS_EXPORT long LoadWorkerRecords(WorkerList& workers);
}  // namespace zqgroups

class ZQGROUPS_EXPORT CZQWorkerUM {
 public:
  // An unnamed worker; nothing is searched.
  CZQWorkerUM();
  // Names the worker and loads its record at once.
  CZQWorkerUM(const WString& userName);
  // Names the worker; nothing is loaded until a value is asked for. The
  // flag's value is not read.
  CZQWorkerUM(const WString& userName, bool deferred);
  // Selects `domain` first (see SetDomain); a rejected domain leaves the
  // worker unnamed.
  CZQWorkerUM(const WString& userName, const WString& domain);
  CZQWorkerUM(const WString& userName, const WString& domain, bool deferred);
  // As (userName, domain): without it a domain written as a literal, such as
  // u"kes", would select the deferred constructor.
  CZQWorkerUM(const WString& userName, const char16_t* domain);
  // A narrow literal as the domain ("kes") would silently select the
  // deferred constructor and drop the domain: such calls do not compile.
  // Write the domain as u"kes".
  CZQWorkerUM(const WString& userName, const char* domain) = delete;
  CZQWorkerUM(const WString& userName, const char* domain, bool deferred) = delete;
  // Names the worker by number and loads its record at once.
  CZQWorkerUM(long workerNumber);
  CZQWorkerUM(long workerNumber, const WString& domain);
  // A copy answers every value as its source did, without loading again; it
  // starts in the local domain with default time-outs and status 1.
  CZQWorkerUM(const CZQWorkerUM& other);
  CZQWorkerUM& operator=(const CZQWorkerUM& other);
  ~CZQWorkerUM();

  // Identity: the name is upper-cased and cut to 50 characters. SetUserName
  // loads at once, SetUserNameOnly does not.
  void SetUserName(const WString& userName) const;
  void SetUserNameOnly(const WString& userName) const;
  // 1 when the directory holds a worker with this user name; the handle
  // keeps the new identity.
  long IsValidWorker(const WString& userName) const;
  const WString& GetWorkerDN() const;
  // Names the worker (as SetUserName) and returns its DN.
  const WString& GetWorkerDN(const WString& userName) const;
  long GetWorkerNumber() const;
  // The user name as the directory spells it once loaded.
  const WString& GetUserNameA() const;
  const WString& GetOstrelUserName() const;
  long GetSupervisorWorkerNumber() const;

  // The worker's values; empty when the worker could not be loaded.
  const WString& GetActiveStatusCode() const;
  const WString& GetBuildingNumber() const;
  const WString& GetCity() const;
  const WString& GetCompanyName() const;
  const WString& GetCompanyNumber() const;
  const WString& GetCompanyDescription() const;
  const WString& GetCostCenter() const;
  const WString& GetCostCenterDescription() const;
  const WString& GetCountry() const;
  const WString& GetDepartmentOrganizationalUnit() const;
  const WString& GetEmailAddress() const;
  const WString& GetEmployeeType() const;
  const WString& GetEmployeeTypeCodeDesc() const;
  const WString& GetEventualReportToCode() const;
  const WString& GetFaxNumber() const;
  const WString& GetFullName() const;
  const WString& GetGivenName() const;
  const WString& GetHireDate() const;
  const WString& GetJobTitle() const;
  const WString& GetLegalFirstName() const;
  const WString& GetMailStop() const;
  const WString& GetOstrelSupvrFlag() const;
  const WString& GetOfficeLocation() const;
  const WString& GetOrganizationalUnit() const;
  const WString& GetPagerNumber() const;
  const WString& GetPhoneNumber() const;
  const WString& GetRoomNumber() const;
  const WString& GetSeperationDate() const;
  const WString& GetShiftCode() const;
  const WString& GetShipToCity() const;
  const WString& GetShipToCountry() const;
  const WString& GetShipToState() const;
  const WString& GetShipToStreet() const;
  const WString& GetShipToZipCode() const;
  const WString& GetSiteNumber() const;
  const WString& GetState() const;
  const WString& GetStreet() const;
  const WString& GetSupervisorUserName() const;
  const WString& GetSurName() const;
  const WString& GetTemporarySupvrFlag() const;
  const WString& GetZipCode() const;
  // The same value as GetCostCenter().
  const WString& GetDepartment() const;

  // Workers whose user name, given name or surname matches `searchString`
  // (directory wildcards such as * work), sorted by user name; each listed
  // worker loads nothing until asked.
  const WorkerList& FindWorkers(const WString& searchString) const;
  const WorkerList& FindWorkersByFirstName(const WString& searchString) const;
  const WorkerList& FindWorkersByLastName(const WString& searchString) const;

  // The groups in which the worker is a contact, a direct member, an
  // eventual member or an owner, sorted by name; each listed group holds
  // only its name. The four share one result.
  const GroupList& GetContactGroups() const;
  const GroupList& GetDirectGroups() const;
  const GroupList& GetEventualGroups() const;
  const GroupList& GetOwnerGroups() const;
  // 1 when the named group has that relation to the worker.
  long IsValidContactGroup(const WString& groupName) const;
  long IsValidDirectGroup(const WString& groupName) const;
  long IsValidEventualGroup(const WString& groupName) const;
  long IsValidOwnerGroup(const WString& groupName) const;

  // The Domains catalogue.
  const WStringList& GetDomains() const;
  // `domain` is a NUL-terminated UTF-16 string (null counts as empty). 1
  // when it is empty or listed; 0 otherwise, with status 30044.
  long IsValidDomain(const unsigned short* domain) const;
  const WString& GetDomain() const;
  // Selects a listed domain ("" or "LOCAL" for the local one): 1, or 0 with
  // the status set and the previous domain kept. Values already loaded stay.
  long SetDomain(const WString& domain) const;
  // As above, with UTF-8 text (null counts as empty).
  long SetDomain(const char* domain) const;

  long GetErrorStatusCode() const;
  // At most 255 characters.
  const WString& GetErrorStatusText() const;

  // Seconds and microseconds to wait for a directory server's bind answer
  // (default 5 s) and for each search (default 120 s).
  void SetConnectTimeOut(long seconds, long microSeconds) const;
  void SetSearchTimeOut(long seconds, long microSeconds) const;
  // The seconds of the search time-out.
  void SetTimeOut(long seconds) const;
  long GetConnectTimeOutSeconds() const;
  long GetConnectTimeOutMicroSeconds() const;
  long GetSearchTimeOutSeconds() const;
  long GetSearchTimeOutMicroSeconds() const;
  long GetTimeOut() const;

  // Kept with the worker and copied with it; no operation depends on it.
  void SetAllowGenericAuthentication(long allow) const;

 private:
  friend class zqgroups::WorkerState;
  friend long zqgroups::LoadWorkerRecords(WorkerList& workers);
  explicit CZQWorkerUM(std::unique_ptr<zqgroups::WorkerState> state);

  std::unique_ptr<zqgroups::WorkerState> impl_;
};

#endif  // ZQGROUPS_CZQWORKERUM_H_
