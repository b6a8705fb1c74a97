// Storages of certificates and CRLs: stored items, their lists, the in-memory storage and the
// read-only file storage (one file per certificate in a folder, loaded on demand).
//
// Items are shared: a list holds a std::shared_ptr to each item, so removing an item drops
// only the list's reference. An item is linked to the first list it joins; through that list
// it reaches its storage, which loads its data when it is made ready. A storage's lists and
// the loading of its items are guarded by one mutex per storage, so a storage may be shared
// between threads (the system CA store is); free-standing lists are not locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/RtlStreams.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

class TZqStorage;
class TZqStorageList;
class TZqCertificate;
class TZqCertificateList;
class TZqCRL;
class TZqCRLList;
class TZqDistinguishedName;

// Base of stored objects: a name and the ready state (data present).
class TZqStorageItem {
 public:
  TZqStorageItem() = default;
  virtual ~TZqStorageItem() = default;
  TZqStorageItem(const TZqStorageItem&) = delete;
  TZqStorageItem& operator=(const TZqStorageItem&) = delete;

  std::string GetItemName() const;
  // A non-empty name equal, ignoring case, to another item's of the same list raises
  // seInvalidInputArgs; an item of a read-only storage keeps its name (seInvalidOperation).
  void SetItemName(std::string_view Name);
  bool GetReady() const { return FReady.load(std::memory_order_acquire); }
  // True loads the data from the storage (seStorageNoSet without one); False drops it.
  void SetReady(bool Value);
  // The list the item is linked to and that list's storage (nullptr when free-standing).
  TZqStorageList* GetList() const { return FList.load(std::memory_order_acquire); }
  TZqStorage* GetStorage() const;

 protected:
  // Replaces the item's data by the stream's rest; malformed data raises and leaves the item
  // empty.
  virtual void ReadData(TStream& Stream) = 0;
  virtual void ClearData() = 0;
  void MarkReady(bool Value) { FReady.store(Value, std::memory_order_release); }
  // Loads the item from its storage when it has one and is not ready yet.
  void EnsureReady() const;

 private:
  friend class TZqStorageList;
  friend class TZqStorage;

  std::string FItemName;
  // Atomic: one item may sit in several lists of several threads (free-standing lists have no
  // lock); only the first list links it and only that list unlinks it.
  std::atomic<TZqStorageList*> FList{nullptr};
  std::atomic<bool> FReady{false};
};

// A list of stored items of one class, in insertion order.
class TZqStorageList {
 public:
  explicit TZqStorageList(TZqStorage* Storage = nullptr) : FStorage(Storage) {}
  virtual ~TZqStorageList();
  TZqStorageList(const TZqStorageList&) = delete;
  TZqStorageList& operator=(const TZqStorageList&) = delete;

  // Appends Item and links it to this list when it has no list yet. Refused with
  // seInvalidInputArgs: nullptr, an item already in the list, a non-empty name that another
  // item has (ignoring case); seInvalidObjectClass for another item class; seInvalidOperation
  // on a read-only storage.
  int32_t Add(std::shared_ptr<TZqStorageItem> Item);
  // Drops the list's reference and the link; the index it had, or -1.
  int32_t Remove(const TZqStorageItem* Item);
  void Clear();
  int32_t GetCount() const;
  std::shared_ptr<TZqStorageItem> GetItem(int32_t Index) const;
  // The item of that name (ignoring case), or nullptr.
  std::shared_ptr<TZqStorageItem> FindItem(std::string_view Name) const;
  TZqStorage* GetStorage() const { return FStorage; }

 protected:
  virtual bool IsItemClass(const TZqStorageItem& Item) const = 0;
  // Called under the lock after every change of the items.
  virtual void Changed() {}
  // The storage's lock, or an empty lock for a free-standing list.
  std::unique_lock<std::mutex> Lock() const;
  // Unlocked forms for the storage, which holds the lock.
  int32_t AddUnlocked(std::shared_ptr<TZqStorageItem> Item, bool CheckReadOnly);
  void ClearUnlocked();
  // The item if ready, loading it first; nullptr when it cannot be loaded (lock held).
  std::shared_ptr<TZqStorageItem> LoadedUnlocked(size_t Index) const;
  int32_t IndexOfNameUnlocked(std::string_view Name, const TZqStorageItem* Except) const;
  // Links Item to this list when it has none; unlinks it when it is linked to this list.
  void Link(TZqStorageItem& Item);
  void Unlink(TZqStorageItem& Item);

  std::vector<std::shared_ptr<TZqStorageItem>> FItems;

 private:
  friend class TZqStorageItem;
  friend class TZqStorage;
  TZqStorage* FStorage;
};

// Certificates, with look-ups by item name and by subject.
class TZqCertificateList : public TZqStorageList {
 public:
  using TZqStorageList::TZqStorageList;
  std::shared_ptr<TZqCertificate> GetCertificate(int32_t Index) const;
  // The loaded certificate of that item name, or nullptr (also when it does not load).
  std::shared_ptr<TZqCertificate> FindCertificate(std::string_view Name) const;
  // The first certificate whose subject Equals Name; items that do not load are skipped.
  // Every item is loaded once and a subject index kept until the list changes.
  std::shared_ptr<TZqCertificate> FindBySubjectName(const TZqDistinguishedName& Name) const;

 protected:
  bool IsItemClass(const TZqStorageItem& Item) const override;
  void Changed() override;

 private:
  mutable bool FIndexed = false;
  mutable std::unordered_map<std::string, std::shared_ptr<TZqCertificate>> FSubjectIndex;
};

// Notification that a storage is being destroyed: a {self, function} pair.
struct TZqFreeNotification {
  void* Self = nullptr;
  void (*Notify)(void* Self, TZqStorage& Storage) = nullptr;
  bool operator==(const TZqFreeNotification&) const = default;
};

// A storage in memory: certificate and CRL lists.
class TZqStorage {
 public:
  TZqStorage();
  // Tells every registered component, then frees the lists (items live on for their holders).
  virtual ~TZqStorage();
  TZqStorage(const TZqStorage&) = delete;
  TZqStorage& operator=(const TZqStorage&) = delete;

  // The certificate list, filled with the stored names on first use.
  TZqCertificateList& GetCertificates();
  TZqCRLList& GetCRLs();
  virtual bool GetReadOnly() const { return false; }

  void AddFreeNotification(const TZqFreeNotification& Notification);
  void RemoveFreeNotification(const TZqFreeNotification& Notification);

 protected:
  // Appends the stored certificate items (not ready) to the list; lock held.
  virtual void ListCertificates(TZqCertificateList& List) { (void)List; }
  // Reads an item's data; lock held. The memory storage has nothing to read.
  virtual void LoadItem(TZqStorageItem& Item);
  // Drops the listing so that the next GetCertificates lists again; lock held.
  void ResetListing();
  std::mutex& GetLock() const { return FLock; }
  // For descendants: a listed item joins List (lock held); an item reads its data.
  static void AppendListed(TZqStorageList& List, std::shared_ptr<TZqStorageItem> Item);
  static void ReadItem(TZqStorageItem& Item, TStream& Stream);

 private:
  friend class TZqStorageItem;
  friend class TZqStorageList;

  mutable std::mutex FLock;
  std::unique_ptr<TZqCertificateList> FCertificates;
  std::unique_ptr<TZqCRLList> FCRLs;
  bool FListed = false;
  std::mutex FNotificationLock;
  std::vector<TZqFreeNotification> FNotifications;
};

// A read-only storage over a folder: every file named <item name>.<certificate extension> is
// a certificate (PEM or DER), listed on first use and read when it is made ready.
class TZqFileStorage : public TZqStorage {
 public:
  TZqFileStorage() = default;
  bool GetReadOnly() const override { return true; }
  std::string GetPath() const;
  void SetPath(std::string_view Path);
  std::string GetCertificateExt() const;
  void SetCertificateExt(std::string_view Ext);

 protected:
  void ListCertificates(TZqCertificateList& List) override;
  void LoadItem(TZqStorageItem& Item) override;

 private:
  std::string FPath;
  std::string FCertificateExt = "crt";
};

}  // namespace tvx
