// Stored items, their lists, the in-memory storage and the read-only file storage.
#include "transport/x509/ZqStorage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/RtlStrings.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {

namespace {

// Backs certificate look-ups with lists whose items get their data late. A storage fills its
// certificate list on first access, and the file storage adds items that carry just a name. Data
// arrives when SetReady or a look-up such as FindBySubjectName reaches LoadItem, which reads the
// file through ReadItem. Lists owned by a storage share its mutex, which is not recursive, so code
// already holding it has to stay with the Unlocked methods. Edits to a list end in Changed, which
// lets the certificate list drop its subject index.
[[noreturn]] void InvalidArgs() { throw EZqError(TZqErrorCode::seInvalidInputArgs); }

// A key that two names share exactly when they are Equal: per RDN the sorted (OID, type,
// value) triples, each part length-prefixed.
std::string SubjectKey(const TZqDistinguishedName& Name) {
  // RDN order counts, while attribute order inside one RDN does not, hence the sort per RDN. The
  // length prefix turns "abc" into "3:abc", so "ab" then "c" cannot collide with "a" then "bc".
  // The braces keep one RDN of two attributes apart from two RDNs of one.
  std::string key;
  auto put = [](std::string& To, std::string_view Part) {
    To += std::to_string(Part.size());
    To += ':';
    To += Part;
  };
  for (int32_t r = 0; r < Name.GetCount(); ++r) {
    const TZqRelativeDistinguishedName* rdn = Name.GetRDN(r);
    std::vector<std::string> parts;
    for (int32_t a = 0; a < rdn->GetCount(); ++a) {
      const TZqASN1Attribute* attr = rdn->GetAttribute(a);
      std::string part;
      put(part, attr->OId.GetValue());
      part += static_cast<char>(attr->DataType);
      put(part,
          std::string_view(reinterpret_cast<const char*>(attr->Data.data()), attr->Data.size()));
      parts.push_back(std::move(part));
    }
    std::sort(parts.begin(), parts.end());
    key += '{';
    for (const auto& p : parts) put(key, p);
    key += '}';
  }
  return key;
}

}  // namespace

// ---- TZqStorageItem ----

std::string TZqStorageItem::GetItemName() const { return FItemName; }

void TZqStorageItem::SetItemName(std::string_view Name) {
  TZqStorageList* list = GetList();
  if (!list) {
    FItemName = Name;
    return;
  }
  auto lock = list->Lock();
  TZqStorage* storage = list->GetStorage();
  if (storage && storage->GetReadOnly()) throw EZqError(TZqErrorCode::seInvalidOperation);
  // Passing the item itself as the exception lets "Root" be renamed to "root".
  if (list->IndexOfNameUnlocked(Name, this) >= 0) InvalidArgs();
  FItemName = Name;
  list->Changed();
}

TZqStorage* TZqStorageItem::GetStorage() const {
  TZqStorageList* list = GetList();
  return list ? list->GetStorage() : nullptr;
}

void TZqStorageItem::SetReady(bool Value) {
  TZqStorage* storage = GetStorage();
  if (!Value) {
    std::unique_lock<std::mutex> lock;
    // An item without a storage has no mutex to take and is cleared unlocked.
    if (storage) lock = std::unique_lock<std::mutex>(storage->GetLock());
    ClearData();
    MarkReady(false);
    return;
  }
  // Tested before the storage check, so an item that already has data succeeds here even when
  // free-standing.
  if (GetReady()) return;
  if (!storage) throw EZqError(TZqErrorCode::seStorageNoSet);
  std::lock_guard<std::mutex> lock(storage->GetLock());
  // Tested again under the lock, since another thread may have loaded the item while this one
  // waited.
  if (!GetReady()) storage->LoadItem(*this);
}

void TZqStorageItem::EnsureReady() const {
  // A free-standing item returns quietly here, where SetReady(true) would raise seStorageNoSet.
  if (GetReady() || !GetStorage()) return;
  const_cast<TZqStorageItem*>(this)->SetReady(true);
}

// ---- TZqStorageList ----

TZqStorageList::~TZqStorageList() {
  // Items can outlive the list through other holders, so the back pointer is cleared before it
  // would dangle.
  for (auto& item : FItems) Unlink(*item);
}

void TZqStorageList::Link(TZqStorageItem& Item) {
  // The exchange succeeds only from nullptr, so an item linked elsewhere keeps its first list. A
  // failed exchange overwrites the expected value, which is why it is a local variable.
  TZqStorageList* none = nullptr;
  Item.FList.compare_exchange_strong(none, this, std::memory_order_acq_rel);
}

void TZqStorageList::Unlink(TZqStorageItem& Item) {
  TZqStorageList* self = this;
  Item.FList.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

std::unique_lock<std::mutex> TZqStorageList::Lock() const {
  if (!FStorage) return {};
  return std::unique_lock<std::mutex>(FStorage->GetLock());
}

int32_t TZqStorageList::IndexOfNameUnlocked(std::string_view Name,
                                            const TZqStorageItem* Except) const {
  // Unnamed items never clash, so a list can hold several of them.
  if (Name.empty()) return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() != Except && SameText(FItems[i]->FItemName, Name))
      return static_cast<int32_t>(i);
  return -1;
}

// The checks all come before Link, so a refused item leaves both itself and the list as they were.
// Duplicates are found by pointer, not by content.
int32_t TZqStorageList::AddUnlocked(std::shared_ptr<TZqStorageItem> Item, bool CheckReadOnly) {
  if (!Item) InvalidArgs();
  if (!IsItemClass(*Item)) throw EZqError(TZqErrorCode::seInvalidObjectClass);
  if (CheckReadOnly && FStorage && FStorage->GetReadOnly())
    throw EZqError(TZqErrorCode::seInvalidOperation);
  for (const auto& i : FItems)
    if (i == Item) InvalidArgs();
  if (IndexOfNameUnlocked(Item->FItemName, nullptr) >= 0) InvalidArgs();
  // Has to precede the push_back, because the move leaves Item null.
  Link(*Item);
  FItems.push_back(std::move(Item));
  Changed();
  return static_cast<int32_t>(FItems.size() - 1);
}

int32_t TZqStorageList::Add(std::shared_ptr<TZqStorageItem> Item) {
  auto lock = Lock();
  return AddUnlocked(std::move(Item), true);
}

int32_t TZqStorageList::Remove(const TZqStorageItem* Item) {
  auto lock = Lock();
  if (FStorage && FStorage->GetReadOnly()) throw EZqError(TZqErrorCode::seInvalidOperation);
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() != Item) continue;
    // Unlinked before the erase, which may release the last reference and destroy the item. Later
    // items move down: removing index 1 of three turns index 2 into 1.
    Unlink(*FItems[i]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    Changed();
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Has no read-only check, because ResetListing also needs it for the read-only file storage.
void TZqStorageList::ClearUnlocked() {
  for (auto& item : FItems) Unlink(*item);
  FItems.clear();
  Changed();
}

void TZqStorageList::Clear() {
  auto lock = Lock();
  if (FStorage && FStorage->GetReadOnly()) throw EZqError(TZqErrorCode::seInvalidOperation);
  ClearUnlocked();
}

int32_t TZqStorageList::GetCount() const {
  auto lock = Lock();
  return static_cast<int32_t>(FItems.size());
}

std::shared_ptr<TZqStorageItem> TZqStorageList::GetItem(int32_t Index) const {
  auto lock = Lock();
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size())
    throw Exception(SZqListIndexError, {Index});
  // The shared pointer is copied under the lock, so the caller's item survives a removal by
  // another thread. It may not be ready yet.
  return FItems[static_cast<size_t>(Index)];
}

std::shared_ptr<TZqStorageItem> TZqStorageList::FindItem(std::string_view Name) const {
  auto lock = Lock();
  const int32_t i = IndexOfNameUnlocked(Name, nullptr);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)];
}

std::shared_ptr<TZqStorageItem> TZqStorageList::LoadedUnlocked(size_t Index) const {
  const auto& item = FItems[Index];
  // An item linked to another list is not loaded here, as this list's storage is not the one it
  // belongs to.
  if (!item->GetReady() && FStorage && item->GetList() == this) {
    try {
      FStorage->LoadItem(*item);
    } catch (const Exception&) {
      return nullptr;  // a file that does not parse stays not ready
    }
  }
  return item->GetReady() ? item : nullptr;
}

// ---- TZqCertificateList ----

bool TZqCertificateList::IsItemClass(const TZqStorageItem& Item) const {
  return dynamic_cast<const TZqCertificate*>(&Item) != nullptr;
}

void TZqCertificateList::Changed() {
  // The index holds shared pointers, so without this a removed certificate would stay alive and
  // still be found.
  FIndexed = false;
  FSubjectIndex.clear();
}

std::shared_ptr<TZqCertificate> TZqCertificateList::GetCertificate(int32_t Index) const {
  // The static cast holds because AddUnlocked admits only what IsItemClass accepts.
  return std::static_pointer_cast<TZqCertificate>(GetItem(Index));
}

std::shared_ptr<TZqCertificate> TZqCertificateList::FindCertificate(std::string_view Name) const {
  auto lock = Lock();
  const int32_t i = IndexOfNameUnlocked(Name, nullptr);
  if (i < 0) return nullptr;
  return std::static_pointer_cast<TZqCertificate>(LoadedUnlocked(static_cast<size_t>(i)));
}

std::shared_ptr<TZqCertificate> TZqCertificateList::FindBySubjectName(
    const TZqDistinguishedName& Name) const {
  auto lock = Lock();
  if (!FIndexed) {
    FSubjectIndex.clear();
    for (size_t i = 0; i < FItems.size(); ++i) {
      auto cert = std::static_pointer_cast<TZqCertificate>(LoadedUnlocked(i));
      // try_emplace keeps the existing entry, so of two certificates with the same subject the
      // earlier in the list wins.
      if (cert) FSubjectIndex.try_emplace(SubjectKey(cert->GetSubjectName()), std::move(cert));
    }
    // Set only after the whole pass, so an exception on the way makes the next call rebuild the
    // index.
    FIndexed = true;
  }
  const auto found = FSubjectIndex.find(SubjectKey(Name));
  return found == FSubjectIndex.end() ? nullptr : found->second;
}

// ---- TZqStorage ----

TZqStorage::TZqStorage()
    : FCertificates(std::make_unique<TZqCertificateList>(this)),
      FCRLs(std::make_unique<TZqCRLList>(this)) {}

TZqStorage::~TZqStorage() {
  // The callbacks run on a swapped-out copy with the lock released, so one may call
  // RemoveFreeNotification without deadlock. A descendant's part is already destroyed by then, so
  // virtual calls on the storage reach the base versions.
  std::vector<TZqFreeNotification> notifications;
  {
    std::lock_guard<std::mutex> lock(FNotificationLock);
    notifications.swap(FNotifications);
  }
  for (const auto& n : notifications) n.Notify(n.Self, *this);
}

TZqCertificateList& TZqStorage::GetCertificates() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FListed) {
    FListed = true;
    try {
      ListCertificates(*FCertificates);
    } catch (...) {
      // Drops a half-filled list so that the next call lists afresh.
      FCertificates->ClearUnlocked();
      FListed = false;
      throw;
    }
  }
  return *FCertificates;
}

TZqCRLList& TZqStorage::GetCRLs() { return *FCRLs; }

void TZqStorage::AppendListed(TZqStorageList& List, std::shared_ptr<TZqStorageItem> Item) {
  // False skips the read-only check, which would otherwise refuse the file storage's own listing.
  List.AddUnlocked(std::move(Item), false);
}

// ReadData is protected and friendship is not inherited, so descendants reach it through this
// method.
void TZqStorage::ReadItem(TZqStorageItem& Item, TStream& Stream) { Item.ReadData(Stream); }

void TZqStorage::ResetListing() {
  FCertificates->ClearUnlocked();
  FListed = false;
}

void TZqStorage::LoadItem(TZqStorageItem& Item) {
  (void)Item;
  throw EZqError(TZqErrorCode::seWrongDataFormat);  // nothing stored behind a memory item
}

void TZqStorage::AddFreeNotification(const TZqFreeNotification& Notification) {
  if (!Notification.Notify) InvalidArgs();
  std::lock_guard<std::mutex> lock(FNotificationLock);
  // A pair is stored once however often it is added.
  if (std::find(FNotifications.begin(), FNotifications.end(), Notification) == FNotifications.end())
    FNotifications.push_back(Notification);
}

void TZqStorage::RemoveFreeNotification(const TZqFreeNotification& Notification) {
  std::lock_guard<std::mutex> lock(FNotificationLock);
  std::erase(FNotifications, Notification);
}

// ---- TZqFileStorage ----

std::string TZqFileStorage::GetPath() const {
  std::lock_guard<std::mutex> lock(GetLock());
  return FPath;
}

void TZqFileStorage::SetPath(std::string_view Path) {
  std::lock_guard<std::mutex> lock(GetLock());
  FPath = Path;
  // Done under the same lock as the path change, so no thread sees the new path with the old
  // listing. Items still held elsewhere lose their link to the storage.
  ResetListing();
}

std::string TZqFileStorage::GetCertificateExt() const {
  std::lock_guard<std::mutex> lock(GetLock());
  return FCertificateExt;
}

void TZqFileStorage::SetCertificateExt(std::string_view Ext) {
  std::lock_guard<std::mutex> lock(GetLock());
  FCertificateExt = Ext;
  ResetListing();
}

void TZqFileStorage::ListCertificates(TZqCertificateList& List) {
  if (FPath.empty()) return;
  const std::string suffix = "." + FCertificateExt;
  std::vector<std::string> names;
  std::error_code ec;
  // The error code replaces exceptions: a folder that cannot be opened gives an empty list.
  for (std::filesystem::directory_iterator it(FPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // With extension "crt", "root.crt" becomes "root". The <= also rejects a file called just
    // ".crt", whose item name would be empty. Case matters, so "root.CRT" is passed over.
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (!it->is_regular_file(ec)) continue;  // follows links, as the CA folder's are
    names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  // Directory order is unspecified; sorting makes the indexes, and the winner among equal
  // subjects, repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto cert = std::make_shared<TZqCertificate>();
    // Named before joining the list: afterwards SetItemName would try to take the mutex already
    // held here.
    cert->SetItemName(name);
    AppendListed(List, std::move(cert));
  }
}

// Callers hold the lock, so the fields are read directly; GetPath would lock the same mutex again.
void TZqFileStorage::LoadItem(TZqStorageItem& Item) {
  if (!dynamic_cast<TZqCertificate*>(&Item)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  const std::string name = Item.GetItemName();
  // A slash would make the name point into another folder.
  if (name.empty() || name.find('/') != std::string::npos)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TFileStream stream((std::filesystem::path(FPath) / (name + "." + FCertificateExt)).string(),
                     fmOpenRead);
  ReadItem(Item, stream);
}

}  // namespace tvx
