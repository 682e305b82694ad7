// The key/value store behind every IMFAttributes of this platform, and
// AttributesImpl, which implements the IMFAttributes methods of any
// interface derived from it over one store.
//
//   class MediaType : public mfcompat::AttributesImpl<mfcompat::ComObject<IMFMediaType>> { ... };
//
// Thread-safe: every method takes the store's lock. LockStore/UnlockStore
// hold it across several calls of one thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

namespace mfcompat {

// Orders keys by their raw bytes. The order has no meaning beyond being strict and stable, which
// is what the map and the lookup by index need.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

using AttributeValue =
    std::variant<UINT32, UINT64, double, GUID, std::wstring, std::vector<UINT8>, ComPtr<IUnknown>>;

// Holds one value per key; setting a key again replaces the value and may change its type. Values
// go in and come out by copy or move, so no caller ever holds a reference into the map.
class AttributeStore {
public:
    HRESULT get(REFGUID key, AttributeValue& value) const;
    void set(REFGUID key, AttributeValue value);
    HRESULT remove(REFGUID key);
    void clear();
    UINT32 count() const;
    HRESULT byIndex(UINT32 index, GUID& key, AttributeValue& value) const;
    std::vector<std::pair<GUID, AttributeValue>> snapshot() const;
    // Each lock needs a matching unlock from the same thread, as the mutex belongs to the thread
    // that took it.
    void lock() const { mutex.lock(); }
    void unlock() const { mutex.unlock(); }

private:
    // Recursive because a thread that holds the store through lock() goes on calling get, set and
    // the rest, which lock again. A plain mutex would deadlock there.
    mutable std::recursive_mutex mutex;
    std::map<GUID, AttributeValue, GuidLess> items;
};

// The output is initialized without being cleared first, so it must not own anything. On success
// the caller owns the content and frees it with PropVariantClear.
HRESULT toPropVariant(const AttributeValue& value, PROPVARIANT* out);
HRESULT fromPropVariant(REFPROPVARIANT value, AttributeValue& out);
bool sameValue(const AttributeValue& a, const AttributeValue& b);

// The typed getters go through getAs and the typed setters through setValue, while the PROPVARIANT
// methods go through the two converters. A derived class can also reach the store directly.
template <typename Base>
class AttributesImpl : public Base {
public:
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) override {
        AttributeValue v;
        HRESULT hr = store.get(key, v);
        // A null value turns the call into a test of whether the key exists.
        if (FAILED(hr) || !value) return hr;
        return toPropVariant(v, value);
    }
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        if (!type) return E_POINTER;
        AttributeValue v;
        HRESULT hr = store.get(key, v);
        if (FAILED(hr)) return hr;
        // Indexed by the variant's index, so the entries must stay in the order of
        // AttributeValue's alternatives: a stored double has index 2 and gives
        // MF_ATTRIBUTE_DOUBLE.
        static constexpr MF_ATTRIBUTE_TYPE types[] = {MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE,
                                                      MF_ATTRIBUTE_GUID,   MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB,
                                                      MF_ATTRIBUTE_IUNKNOWN};
        *type = types[v.index()];
        return S_OK;
    }
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
        if (!result) return E_POINTER;
        // A missing key or a value of an unsupported type is no error here: the answer is FALSE
        // with S_OK.
        AttributeValue mine, theirs;
        *result = SUCCEEDED(store.get(key, mine)) && SUCCEEDED(fromPropVariant(value, theirs)) &&
                  sameValue(mine, theirs);
        return S_OK;
    }
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result) override;
    // Reading is strict about type: a value stored with SetUINT64 gives MF_E_INVALIDTYPE here,
    // even if it would fit into 32 bits.
    HRESULT GetUINT32(REFGUID key, UINT32* value) override { return getAs<UINT32>(key, value); }
    HRESULT GetUINT64(REFGUID key, UINT64* value) override { return getAs<UINT64>(key, value); }
    HRESULT GetDouble(REFGUID key, double* value) override { return getAs<double>(key, value); }
    HRESULT GetGUID(REFGUID key, GUID* value) override { return getAs<GUID>(key, value); }
    HRESULT GetStringLength(REFGUID key, UINT32* length) override {
        std::wstring s;
        HRESULT hr = getAs<std::wstring>(key, &s);
        if (SUCCEEDED(hr) && length) *length = static_cast<UINT32>(s.size());
        return hr;
    }
    HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
        std::wstring s;
        HRESULT hr = getAs<std::wstring>(key, &s);
        if (FAILED(hr)) return hr;
        // The length, without the terminator, is written before the size check, so a caller whose
        // buffer is too small learns what it needs. "abc" reports 3 and needs a size of 4.
        if (length) *length = static_cast<UINT32>(s.size());
        if (!value || size < s.size() + 1) return MF_E_BUFFERTOOSMALL;
        std::wmemcpy(value, s.c_str(), s.size() + 1);
        return S_OK;
    }
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
        if (!value) return E_POINTER;
        std::wstring s;
        HRESULT hr = getAs<std::wstring>(key, &s);
        if (FAILED(hr)) return hr;
        *value = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
        if (!*value) return E_OUTOFMEMORY;
        std::wmemcpy(*value, s.c_str(), s.size() + 1);
        // Written only once the allocation has succeeded. The caller frees the string with
        // CoTaskMemFree.
        if (length) *length = static_cast<UINT32>(s.size());
        return S_OK;
    }
    HRESULT GetBlobSize(REFGUID key, UINT32* size) override {
        std::vector<UINT8> b;
        HRESULT hr = getAs<std::vector<UINT8>>(key, &b);
        if (SUCCEEDED(hr) && size) *size = static_cast<UINT32>(b.size());
        return hr;
    }
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) override {
        std::vector<UINT8> b;
        HRESULT hr = getAs<std::vector<UINT8>>(key, &b);
        if (FAILED(hr)) return hr;
        // As with strings, the size is reported even when the copy is then refused; a blob has no
        // terminator, so a buffer of exactly that size is enough.
        if (blobSize) *blobSize = static_cast<UINT32>(b.size());
        if (!buffer || bufferSize < b.size()) return MF_E_BUFFERTOOSMALL;
        if (!b.empty()) std::memcpy(buffer, b.data(), b.size());
        return S_OK;
    }
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
        if (!buffer || !size) return E_POINTER;
        std::vector<UINT8> b;
        HRESULT hr = getAs<std::vector<UINT8>>(key, &b);
        if (FAILED(hr)) return hr;
        *buffer = static_cast<UINT8*>(CoTaskMemAlloc(b.size()));
        if (!*buffer) return E_OUTOFMEMORY;
        if (!b.empty()) std::memcpy(*buffer, b.data(), b.size());
        *size = static_cast<UINT32>(b.size());
        return S_OK;
    }
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // This local reference keeps the object alive during QueryInterface, even if another
        // thread replaces the attribute meanwhile.
        ComPtr<IUnknown> unknown;
        HRESULT hr = getAs<ComPtr<IUnknown>>(key, &unknown);
        if (FAILED(hr)) return hr;
        return unknown ? unknown->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value) override {
        AttributeValue v;
        // Converts before touching the store, so an unsupported type leaves the old value of the
        // key in place.
        HRESULT hr = fromPropVariant(value, v);
        if (SUCCEEDED(hr)) store.set(key, std::move(v));
        return hr;
    }
    HRESULT DeleteItem(REFGUID key) override {
        // The result is dropped on purpose of the interface: deleting a key that is not there
        // still answers S_OK.
        store.remove(key);
        return S_OK;
    }
    HRESULT DeleteAllItems() override {
        store.clear();
        return S_OK;
    }
    HRESULT SetUINT32(REFGUID key, UINT32 value) override { return setValue(key, value); }
    HRESULT SetUINT64(REFGUID key, UINT64 value) override { return setValue(key, value); }
    HRESULT SetDouble(REFGUID key, double value) override { return setValue(key, value); }
    HRESULT SetGUID(REFGUID key, REFGUID value) override { return setValue(key, GUID(value)); }
    HRESULT SetString(REFGUID key, LPCWSTR value) override {
        if (!value) return E_POINTER;
        return setValue(key, std::wstring(value));
    }
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        // A null buffer is accepted with size 0 and stores an empty blob, which is different from
        // having no item.
        if (!buffer && size) return E_POINTER;
        return setValue(key, std::vector<UINT8>(buffer, buffer + size));
    }
    HRESULT SetUnknown(REFGUID key, IUnknown* value) override { return setValue(key, ComPtr<IUnknown>(value)); }
    HRESULT LockStore() override {
        store.lock();
        return S_OK;
    }
    HRESULT UnlockStore() override {
        store.unlock();
        return S_OK;
    }
    HRESULT GetCount(UINT32* count) override {
        if (!count) return E_POINTER;
        *count = store.count();
        return S_OK;
    }
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        if (!key) return E_POINTER;
        AttributeValue v;
        // The key is written even when value is null, so a caller can list the keys alone.
        HRESULT hr = store.byIndex(index, *key, v);
        if (FAILED(hr) || !value) return hr;
        return toPropVariant(v, value);
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override {
        if (!destination) return E_POINTER;
        destination->DeleteAllItems();
        // Walks a copy of the items, so this store is not locked while the destination's methods
        // run. A failure part way leaves the items copied so far in the destination.
        for (auto& [key, value] : store.snapshot()) {
            PROPVARIANT pv;
            PropVariantInit(&pv);
            HRESULT hr = toPropVariant(value, &pv);
            if (SUCCEEDED(hr)) hr = destination->SetItem(key, pv);
            // Runs before hr is tested, so the temporary value is freed on the failing path too.
            PropVariantClear(&pv);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

protected:
    AttributeStore store;

private:
    // Copies the value out of the store, then checks its type. The output is written only on
    // success, so callers keep their own default when the key is missing or of another type.
    template <typename T>
    HRESULT getAs(REFGUID key, T* out) {
        if (!out) return E_POINTER;
        AttributeValue v;
        HRESULT hr = store.get(key, v);
        if (FAILED(hr)) return hr;
        if (!std::holds_alternative<T>(v)) return MF_E_INVALIDTYPE;
        *out = std::get<T>(v);
        return S_OK;
    }
    HRESULT setValue(REFGUID key, AttributeValue value) {
        store.set(key, std::move(value));
        return S_OK;
    }
};

// Uses only IMFAttributes methods on the other side, so it may be any implementation. Counts and
// items are read in separate calls; the comparison as a whole does not hold either store's lock.
template <typename Base>
HRESULT AttributesImpl<Base>::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result) {
    if (!theirs || !result) return E_POINTER;
    // True when each item of the first set is in the second with an equal value. An empty first
    // set gives true.
    auto containsAll = [](IMFAttributes* subset, IMFAttributes* superset) {
        UINT32 n = 0;
        subset->GetCount(&n);
        for (UINT32 i = 0; i < n; ++i) {
            GUID key;
            PROPVARIANT value;
            PropVariantInit(&value);
            if (FAILED(subset->GetItemByIndex(i, &key, &value))) return false;
            // Starts as FALSE, so a CompareItem that fails without writing an answer counts as a
            // difference.
            BOOL same = FALSE;
            superset->CompareItem(key, value, &same);
            PropVariantClear(&value);
            if (!same) return false;
        }
        return true;
    };
    UINT32 mine = store.count(), other = 0;
    theirs->GetCount(&other);
    switch (matchType) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS: *result = containsAll(this, theirs); break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: *result = containsAll(theirs, this); break;
    // Keys are unique, so equal counts plus one direction are enough: if all 3 of ours are among
    // their 3, nothing of theirs is left over.
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS: *result = mine == other && containsAll(this, theirs); break;
    // The set with fewer items is looked up in the other. With 2 of ours and 5 of theirs, only our
    // 2 must match; on equal counts ours is the one searched for.
    case MF_ATTRIBUTES_MATCH_SMALLER:
        *result = mine <= other ? containsAll(this, theirs) : containsAll(theirs, this);
        break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION: *result = TRUE; break;
    default: return E_INVALIDARG;
    }
    return S_OK;
}

}  // namespace mfcompat
