// The secret-service kind through libsecret. Items live in a collection labelled with the service
// name when one exists (the Go library's layout); otherwise in the default collection, marked with
// the service name, since a new collection needs a prompt that a headless session cannot show.
#include <libsecret/secret.h>

#include <filesystem>
#include <memory>

#include "vault/env.h"
#include "vault/keyring/backends.h"

namespace kyt::vault::keyring {

namespace {

// Drops one GObject reference. A GPtr takes over a reference the caller already holds, so a
// borrowed pointer needs g_object_ref first, as in Place.
template <class T>
struct GDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GDeleter<T>>;

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

// "WHAT: MESSAGE", the error freed.
std::string Take(GError* e, const char* what) {
  // Holds the error until the message has been copied into the result. A null error is allowed and
  // gives "WHAT: failed".
  std::unique_ptr<GError, ErrorDeleter> owned(e);
  return std::string(what) + ": " + (e ? e->message : "failed");
}

struct HashDeleter {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using Attributes = std::unique_ptr<GHashTable, HashDeleter>;

Attributes MakeAttributes(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The table releases its keys and values with g_free, which is why each string goes in as a
  // g_strdup copy.
  Attributes a(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [k, v] : pairs)
    g_hash_table_insert(a.get(), g_strdup(k.c_str()), g_strdup(v.c_str()));
  return a;
}

// A session bus that can be reached without starting one.
bool SessionBus() {
  // A set address variable is enough, without a check that the bus answers. Otherwise the socket
  // "bus" in the runtime directory must exist; the error_code overload keeps exists from throwing.
  if (!Getenv("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = Getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return !runtime.empty() && std::filesystem::exists(runtime + "/bus", ec);
}

// Stores each item as a JSON secret found again by its attributes. Get and Set both begin with
// Place, which picks the collection and with it the attribute set, so the two agree on where an
// item lives as long as the collections stay the same.
class SecretServiceBackend final : public Backend {
 public:
  SecretServiceBackend(GPtr<SecretService> svc, std::string service_name)
      : svc_(std::move(svc)), service_(std::move(service_name)) {}

  std::string_view Kind() const override { return "secret-service"; }

  Result<Item> Get(const std::string& key) override {
    KYT_ASSIGN_OR_RETURN(const Where where, Place(false));
    GError* err = nullptr;
    Attributes attrs = where.attributes(key);
    // No schema is passed, so the attributes alone decide the match. Without the flag for all
    // matches, the search yields at most one item. Its secret is loaded along with it, which lets
    // secret_item_get_secret below work on the result directly.
    GList* found = secret_collection_search_sync(
        where.collection.get(), nullptr, attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &err);
    // A null list is also the plain "nothing found" result, so the error has to be tested first.
    if (err != nullptr) return Fail("secret-service: " + Take(err, "search"));
    if (found == nullptr) return Fail("The specified item could not be found in the keyring");
    std::string data;
    bool have = false;
    // No value is returned while the item is still locked. The bytes belong to the value, hence
    // the copy into data before the unref.
    if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(found->data))) {
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      data.assign(bytes, len);
      secret_value_unref(value);
      have = true;
    }
    // Frees the list and its items before the check on have, so that both outcomes release them.
    g_list_free_full(found, g_object_unref);
    if (!have) return Fail("secret-service: item is locked");
    return ParseItemJson(data);
  }

  Status Set(const Item& item) override {
    KYT_ASSIGN_OR_RETURN(const Where where, Place(true));
    const std::string json = ItemJson(item);
    SecretValue* value =
        secret_value_new(json.data(), static_cast<gssize>(json.size()), "application/json");
    GError* err = nullptr;
    Attributes attrs = where.attributes(item.key);
    // With the replace flag, an item that has the same attributes is overwritten, so a repeated
    // Set leaves one item per key. The key also serves as the visible label.
    SecretItem* created =
        secret_item_create_sync(where.collection.get(), nullptr, attrs.get(), item.key.c_str(),
                                value, SECRET_ITEM_CREATE_REPLACE, nullptr, &err);
    // Released before the result is examined, so the error path does not leak it.
    secret_value_unref(value);
    if (created == nullptr) return Fail("secret-service: " + Take(err, "store"));
    g_object_unref(created);
    return {};
  }

 private:
  struct Where {
    GPtr<SecretCollection> collection;
    bool own;  // the service's own collection
    std::string service;
    Attributes attributes(const std::string& key) const {
      // In the service's own collection the key is enough. The default collection is shared, so
      // the service is added: key "token" of service "mail" becomes {service: mail, profile:
      // token} and does not clash with another service's "token".
      if (own) return MakeAttributes({{"profile", key}});
      return MakeAttributes({{"service", service}, {"profile", key}});
    }
  };

  // Prefers a collection whose label equals the service name exactly and falls back to the default
  // one.
  Result<Where> Place(bool for_write) {
    GList* all = secret_service_get_collections(svc_.get());
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* c = SECRET_COLLECTION(l->data);
      gchar* label = secret_collection_get_label(c);
      const bool match = label != nullptr && service_ == label;
      g_free(label);
      if (match) {
        // The list holds its own reference to c, which the next line drops; the extra one taken
        // here passes to the returned GPtr.
        g_object_ref(c);
        g_list_free_full(all, g_object_unref);
        return Where{GPtr<SecretCollection>(c), true, service_};
      }
    }
    g_list_free_full(all, g_object_unref);
    GError* err = nullptr;
    SecretCollection* def = secret_collection_for_alias_sync(svc_.get(), SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &err);
    // Null without an error means that no default collection is set. For a read that amounts to a
    // missing item, for a write there is nowhere to store.
    if (def == nullptr) {
      if (err != nullptr) return Fail("secret-service: " + Take(err, "default collection"));
      return Fail(for_write ? "secret-service: no default collection"
                            : "The specified item could not be found in the keyring");
    }
    return Where{GPtr<SecretCollection>(def), false, service_};
  }

  GPtr<SecretService> svc_;
  std::string service_;
};

}  // namespace

Result<std::unique_ptr<Backend>> OpenSecretService(const Settings& s) {
  if (!SessionBus()) return Fail("no D-Bus session bus");
  GError* err = nullptr;
  // The collections have to be loaded here because Place reads the list held by the service
  // object. The returned reference passes to the backend.
  SecretService* svc =
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &err);
  if (svc == nullptr) return Fail(Take(err, "connect"));
  return std::unique_ptr<Backend>(
      new SecretServiceBackend(GPtr<SecretService>(svc), s.ServiceName));
}

}  // namespace kyt::vault::keyring
