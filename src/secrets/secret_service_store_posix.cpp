// The credential store on Linux: the Secret Service over the D-Bus session bus
// (gnome-keyring, KeePassXC, ...), through libsecret. Items carry the attributes
// `service` and `username` and are labelled with the target name; secrets are
// stored as UTF-8 text, the form other Secret Service tools read.
//
// libsecret is loaded when the store is first used, not linked: only a secret kept
// in the store needs it, and every process would otherwise pay for mapping it at start.

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"
#include "fmt/format.h"
#include "fmt/ranges.h"
#include "secrets/platform_credential_store.h"

namespace {

// Each name here is expanded twice, into a member of Libsecret and into its dlsym() lookup. A
// libsecret function used further down needs an entry here and a forwarding definition in the
// extern "C" block. Some are reached only through macros: SECRET_ERROR calls
// secret_error_get_quark and SECRET_ITEM() uses secret_item_get_type.
#define BRIDGE_LIBSECRET_FUNCTIONS(X)                                                                 \
  X(secret_error_get_quark) X(secret_item_get_type) X(secret_item_delete) X(secret_item_delete_finish) \
  X(secret_item_get_label) X(secret_item_get_secret) X(secret_item_set_secret)                        \
  X(secret_item_set_secret_finish) X(secret_service_get) X(secret_service_get_finish)                 \
  X(secret_service_search) X(secret_service_search_finish) X(secret_service_store)                    \
  X(secret_service_store_finish) X(secret_value_get) X(secret_value_new) X(secret_value_unref)

// The library's functions that the store calls, resolved together.
struct Libsecret {
// The pointer's type comes from the declaration in libsecret's header, so the two cannot drift
// apart. The leading :: is needed because the member has the same name as the function.
#define BRIDGE_LIBSECRET_MEMBER(name) decltype(&::name) name = nullptr;
  BRIDGE_LIBSECRET_FUNCTIONS(BRIDGE_LIBSECRET_MEMBER)
#undef BRIDGE_LIBSECRET_MEMBER
  std::string failure;  // why the library could not be loaded; empty when it was
};

// Loads the library on the first call and keeps the outcome for the life of the process, so a
// failed load is not tried again. The handle is never closed, which keeps the resolved pointers
// valid.
const Libsecret& libsecret() {
  static const Libsecret api = [] {
    Libsecret a;
    // RTLD_NOW makes a library with unresolvable symbols fail here, where it can be reported, and
    // not at some later call.
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      a.failure = why ? why : "libsecret-1.so.0 could not be loaded";
      return a;
    }
// Looking the name up through the handle finds the library's function, not the forwarder of the
// same name below. The loop does not stop at a gap, so failure names the last one: with
// secret_item_get_label and secret_value_unref both absent it ends in "lacks secret_value_unref".
#define BRIDGE_LIBSECRET_RESOLVE(name)                                  \
  a.name = reinterpret_cast<decltype(a.name)>(dlsym(handle, #name));  \
  if (!a.name) a.failure = "libsecret-1.so.0 lacks " #name;
    BRIDGE_LIBSECRET_FUNCTIONS(BRIDGE_LIBSECRET_RESOLVE)
#undef BRIDGE_LIBSECRET_RESOLVE
    return a;
  }();
  return api;
}

}  // namespace

// The names the code below (and libsecret's macros) call, handed to the library;
// only called once connect() found it loaded.
extern "C" {
GQuark secret_error_get_quark(void) { return libsecret().secret_error_get_quark(); }
GType secret_item_get_type(void) { return libsecret().secret_item_get_type(); }
void secret_item_delete(SecretItem* self, GCancellable* cancellable, GAsyncReadyCallback callback,
                        gpointer user_data) {
  libsecret().secret_item_delete(self, cancellable, callback, user_data);
}
gboolean secret_item_delete_finish(SecretItem* self, GAsyncResult* result, GError** error) {
  return libsecret().secret_item_delete_finish(self, result, error);
}
gchar* secret_item_get_label(SecretItem* self) { return libsecret().secret_item_get_label(self); }
SecretValue* secret_item_get_secret(SecretItem* self) { return libsecret().secret_item_get_secret(self); }
void secret_item_set_secret(SecretItem* self, SecretValue* value, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer user_data) {
  libsecret().secret_item_set_secret(self, value, cancellable, callback, user_data);
}
gboolean secret_item_set_secret_finish(SecretItem* self, GAsyncResult* result, GError** error) {
  return libsecret().secret_item_set_secret_finish(self, result, error);
}
void secret_service_get(SecretServiceFlags flags, GCancellable* cancellable, GAsyncReadyCallback callback,
                        gpointer user_data) {
  libsecret().secret_service_get(flags, cancellable, callback, user_data);
}
SecretService* secret_service_get_finish(GAsyncResult* result, GError** error) {
  return libsecret().secret_service_get_finish(result, error);
}
void secret_service_search(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                           SecretSearchFlags flags, GCancellable* cancellable, GAsyncReadyCallback callback,
                           gpointer user_data) {
  libsecret().secret_service_search(service, schema, attributes, flags, cancellable, callback, user_data);
}
GList* secret_service_search_finish(SecretService* service, GAsyncResult* result, GError** error) {
  return libsecret().secret_service_search_finish(service, result, error);
}
void secret_service_store(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                          const gchar* collection, const gchar* label, SecretValue* value,
                          GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  libsecret().secret_service_store(service, schema, attributes, collection, label, value, cancellable,
                                   callback, user_data);
}
gboolean secret_service_store_finish(SecretService* service, GAsyncResult* result, GError** error) {
  return libsecret().secret_service_store_finish(service, result, error);
}
const gchar* secret_value_get(SecretValue* value, gsize* length) {
  return libsecret().secret_value_get(value, length);
}
SecretValue* secret_value_new(const gchar* secret, gssize length, const gchar* content_type) {
  return libsecret().secret_value_new(secret, length, content_type);
}
void secret_value_unref(gpointer value) { libsecret().secret_value_unref(value); }
}  // extern "C"

namespace bridge {
namespace {

// No operation may keep a command waiting longer than this (a locked keyring whose
// unlock prompt nobody answers, a bus that stops answering).
constexpr guint kDeadlineSeconds = 10;

// The schema is static because callers get a pointer to it. Attribute slots that are not set stay
// zero, and the first null name ends the list.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.parvel.Credential";
    // Entries written by other tools lack our schema name; match on the attributes only.
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // These two names must match the keys that Attributes puts in its table, since libsecret
    // checks a table against the schema.
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Without a configured session bus GLib would try to autolaunch one; refuse instead.
std::optional<std::string> missing_session_bus() {
  // An empty variable counts as unset. A non-empty address is taken as it is; whether it works
  // shows only when connect() uses it.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::nullopt;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    // The usual place of a user's bus, for example /run/user/1000/bus. Something there that is not
    // a socket does not count.
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return std::nullopt;
  }
  return "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
}

// Borrows the error, which the caller still has to clear. For an error sent by the bus peer the
// "GDBus.Error:name: " prefix is cut off in place, leaving only the readable text.
std::string error_message(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

// One store operation: its async calls run on a private main context under one deadline.
class Call {
 public:
  Call() : cancellable_(g_cancellable_new()) {
    // GIO delivers a callback to the context that was the thread's default when the operation
    // started, so this must come before any async call; otherwise wait() would iterate a context
    // where nothing arrives.
    g_main_context_push_thread_default(context());
    // The clock starts with the Call, not with each step: if connecting and searching take 7 s,
    // the final store or delete has about 3 s left.
    timer_ = g_timeout_source_new_seconds(kDeadlineSeconds);
    g_source_set_callback(
        timer_,
        [](gpointer data) noexcept -> gboolean {
          auto* self = static_cast<Call*>(data);
          // Cancelling does not end wait() by itself: the pending operation finishes with a
          // cancellation error and calls ready(). The flag then lets failure() report a timeout in
          // place of that error.
          self->timed_out_ = true;
          g_cancellable_cancel(self->cancellable_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, context());
  }
  // The timer goes first because its callback holds a pointer to this object. Destroying it again
  // after it has fired is harmless, as the Call keeps its own reference. The pop must happen on
  // the thread that did the push.
  ~Call() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    g_main_context_pop_thread_default(context());
    g_object_unref(cancellable_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // Takes a reference because GIO drops its own after the callback. Whoever passed the slot must
  // unref the result once the matching finish function has read it.
  static void ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
    *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
  }
  // Runs the context until the started operation has called ready() with the slot.
  static void wait(GAsyncResult** slot) {
    while (!*slot) g_main_context_iteration(context(), TRUE);
  }

  // Leaves the error for the caller to clear and accepts null. A passed deadline outranks whatever
  // error came with it; access is true where any failure means the store could not be reached.
  StoreError failure(GError* error, bool access) const {
    if (timed_out_)
      return StoreError::no_storage_access(
          fmt::format("the Secret Service did not answer within {} s", kDeadlineSeconds));
    std::string message = error_message(error);
    // A locked collection or a D-Bus error, such as no service owning the Secret Service name,
    // counts as no access even during a search or write. Other errors become PlatformFailure.
    if (access || g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        (error && error->domain == G_DBUS_ERROR))
      return StoreError::no_storage_access(message);
    return StoreError::platform_failure(message);
  }

 private:
  // Created on first use and never released, so each Call pushes, iterates and pops the same
  // context.
  static GMainContext* context() {
    static GMainContext* ctx = g_main_context_new();
    return ctx;
  }
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  // Set only by the timer callback, which runs inside wait() on the waiting thread, so it needs no
  // lock.
  bool timed_out_ = false;
};

// The lookup table for one entry. It borrows the entry's strings and has no free functions, so the
// entry must outlive it and the const_casts lead to no write or free.
struct Attributes {
  GHashTable* table;
  explicit Attributes(const CredentialEntry& entry)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// The items of one entry, with the service they came from; more than one item is
// the store's ambiguity.
class Items {
 public:
  // Takes over the caller's reference to the service and releases it in the destructor.
  explicit Items(SecretService* service) : service_(service) {}
  // Emptying the source keeps the list and the service from being released twice when search()
  // hands its result back by value.
  Items(Items&& other) noexcept : service_(other.service_), list_(other.list_) {
    other.service_ = nullptr;
    other.list_ = nullptr;
  }
  Items& operator=(Items&&) = delete;
  ~Items() {
    g_list_free_full(list_, g_object_unref);
    if (service_) g_object_unref(service_);
  }

  SecretService* service() const { return service_; }
  // Takes ownership of the list and of a reference to each item. It does not free an earlier list,
  // so call it once; null means no items.
  void adopt(GList* list) { list_ = list; }
  size_t size() const { return g_list_length(list_); }
  // Requires size() to be 1, as an empty list would be dereferenced. The pointer is borrowed and
  // lives as long as this object.
  SecretItem* only() const { return SECRET_ITEM(list_->data); }
  // Two items both labelled "ann.parvel" give the count 2 and the text "ann.parvel, ann.parvel".
  // Each label is a copy that must be freed, and a missing one is listed as empty text.
  StoreError ambiguity() const {
    std::vector<std::string> labels;
    for (GList* l = list_; l; l = l->next) {
      gchar* label = secret_item_get_label(SECRET_ITEM(l->data));
      labels.push_back(label ? label : "");
      g_free(label);
    }
    return StoreError::ambiguous(labels.size(), fmt::format("{}", fmt::join(labels, ", ")));
  }

 private:
  SecretService* service_;
  GList* list_ = nullptr;
};

// On success the caller owns a reference to the service. The bus is checked first, so without one
// the library is not even loaded.
StoreResult<SecretService*> connect(Call& call) {
  if (auto missing = missing_session_bus()) return fail(StoreError::no_storage_access(*missing));
  // Every store operation passes this check before it reaches a forwarder, whose pointer could
  // otherwise be null.
  if (!libsecret().failure.empty()) return fail(StoreError::no_storage_access(libsecret().failure));
  GAsyncResult* result = nullptr;
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), Call::ready, &result);
  // The wait goes on even after a cancellation, because ready() writes to this function's local
  // variable and must not run after it returns.
  Call::wait(&result);
  GError* error = nullptr;
  SecretService* service = secret_service_get_finish(result, &error);
  g_object_unref(result);
  if (!service) {
    StoreError e = call.failure(error, true);
    g_clear_error(&error);
    return fail(e);
  }
  return service;
}

// Finds all items with the entry's two attributes. No match is a success with an empty Items, and
// each caller decides what that means.
StoreResult<Items> search(Call& call, const CredentialEntry& entry, bool load_secrets) {
  TRY(SecretService* service, connect(call));
  // Owns the service from here on, so the error return below releases it too.
  Items items(service);
  Attributes attributes(entry);
  // Without SECRET_SEARCH_ALL libsecret returns a single match and an ambiguous entry would go
  // unnoticed. SECRET_SEARCH_UNLOCK may raise a prompt, and the time it stays open counts against
  // the deadline.
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GAsyncResult* result = nullptr;
  secret_service_search(service, schema(), attributes.table, static_cast<SecretSearchFlags>(flags),
                        call.cancellable(), Call::ready, &result);
  Call::wait(&result);
  GError* error = nullptr;
  items.adopt(secret_service_search_finish(service, result, &error));
  g_object_unref(result);
  // The list is null both on failure and when nothing matched, so only the error tells them apart.
  if (error) {
    StoreError e = call.failure(error, false);
    g_clear_error(&error);
    return fail(e);
  }
  return items;
}

// Shared by the set and delete operations, whose finish functions have the same signature.
// Consumes the result reference; the item stays with the caller.
StoreResult<void> finish_bool(Call& call, GAsyncResult* result,
                              gboolean (*finish)(SecretItem*, GAsyncResult*, GError**),
                              SecretItem* item) {
  GError* error = nullptr;
  gboolean ok = finish(item, result, &error);
  g_object_unref(result);
  if (!ok) {
    StoreError e = call.failure(error, false);
    g_clear_error(&error);
    return fail(e);
  }
  return {};
}

// Each operation declares its Call before its Items, so the items and service are released while
// the private context is still the thread's default.
class SecretServiceStore final : public CredentialStore {
 protected:
  StoreResult<std::string> read_secret(const CredentialEntry& entry) override {
    Call call;
    TRY(Items items, search(call, entry, true));
    if (items.size() == 0) return fail(StoreError::no_matching_entry());
    if (items.size() > 1) return fail(items.ambiguity());
    // Null when no secret was loaded, as for an item that stayed locked because its prompt was
    // dismissed. Otherwise it is a reference that must be released.
    SecretValue* value = secret_item_get_secret(items.only());
    if (!value) return fail(StoreError::no_storage_access("the entry is locked"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so zero bytes inside the secret survive, and copied before the unref
    // because the bytes belong to the value.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!is_valid_utf8(secret)) return fail(StoreError::bad_encoding());
    return secret;
  }

  // Replaces the secret of an existing item in place, which avoids a second match that would make
  // later reads ambiguous. It creates an item only when none was found.
  StoreResult<void> write_secret(const CredentialEntry& entry, const std::string& secret) override {
    Call call;
    TRY(Items items, search(call, entry, false));
    if (items.size() > 1) return fail(items.ambiguity());
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GAsyncResult* result = nullptr;
    // Kept in a variable instead of returned at once, so that both branches reach the release of
    // the value below.
    StoreResult<void> outcome;
    if (items.size() == 1) {
      secret_item_set_secret(items.only(), value, call.cancellable(), Call::ready, &result);
      Call::wait(&result);
      outcome = finish_bool(call, result, secret_item_set_secret_finish, items.only());
    } else {
      Attributes attributes(entry);
      // The new item goes to the default collection with the target name as its label; later
      // searches go by the attributes, not by that label.
      secret_service_store(items.service(), schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                           entry.target.c_str(), value, call.cancellable(), Call::ready, &result);
      Call::wait(&result);
      GError* error = nullptr;
      if (!secret_service_store_finish(items.service(), result, &error)) {
        outcome = fail(call.failure(error, false));
        g_clear_error(&error);
      }
      // Only this branch releases the result here; in the other one finish_bool() has already done
      // it.
      g_object_unref(result);
    }
    secret_value_unref(value);
    return outcome;
  }

  // Deleting an entry that does not exist is a NoEntry failure, and with several matches nothing
  // is deleted.
  StoreResult<void> remove_secret(const CredentialEntry& entry) override {
    Call call;
    TRY(Items items, search(call, entry, false));
    if (items.size() == 0) return fail(StoreError::no_matching_entry());
    if (items.size() > 1) return fail(items.ambiguity());
    GAsyncResult* result = nullptr;
    secret_item_delete(items.only(), call.cancellable(), Call::ready, &result);
    Call::wait(&result);
    return finish_bool(call, result, secret_item_delete_finish, items.only());
  }
};

}  // namespace

// Touches neither the bus nor libsecret, so a missing keyring shows up as the error of the first
// read, write or remove.
std::unique_ptr<CredentialStore> make_platform_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace bridge
