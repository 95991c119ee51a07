/*
 * Registers a GObject type that answers GProxyResolver lookups by calling a FindProxy function and
 * translating its directive into GLib proxy URIs. newProxyResolver() creates the instance and
 * gives it the function on the heap; finalize() deletes it. Synchronous and asynchronous lookups
 * both end in lookupStrv().
 */
#include "platform/services/http/proxy_resolver.h"

#include <gio/gio.h>

#include <new>
#include <utility>

namespace vostrel::http {

namespace {

// `parent` must stay first, since the casts between Resolver, GObject and GProxyResolver rely on a
// shared address. The function is held by pointer because GObject zeroes instance memory and runs
// no C++ constructors or destructors.
struct Resolver {
    GObject parent;
    FindProxy* findProxy;
};

struct ResolverClass {
    GObjectClass parent;
};

GObjectClass* parentClass = nullptr;

gchar** lookupStrv(GProxyResolver* self, const gchar* uri) {
    auto* resolver = reinterpret_cast<Resolver*>(self);
    std::string directive = "DIRECT";
    // Covers both a pointer not yet set and an empty std::function, whose call would throw; either
    // way the answer stays "DIRECT".
    if (resolver->findProxy != nullptr && *resolver->findProxy) {
        directive = (*resolver->findProxy)(uri != nullptr ? uri : "");
    }
    std::vector<std::string> uris = proxyUrisForDirective(directive);
    // The extra zeroed slot is the null that ends the list for g_strfreev.
    gchar** out = g_new0(gchar*, uris.size() + 1);
    for (std::size_t i = 0; i < uris.size(); ++i) {
        out[i] = g_strdup(uris[i].c_str());
    }
    return out;
}

gboolean isSupported(GProxyResolver*) {
    return TRUE;
}

gchar** lookup(GProxyResolver* self, const gchar* uri, GCancellable*, GError**) {
    return lookupStrv(self, uri);
}

void lookupAsync(GProxyResolver* self, const gchar* uri, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
    GTask* task = g_task_new(self, cancellable, callback, userData);
    // The lookup runs here, before the function returns; the task only carries the answer to the
    // callback. The free function is for a list that is never collected.
    g_task_return_pointer(task, lookupStrv(self, uri),
                          [](gpointer strv) { g_strfreev(static_cast<gchar**>(strv)); });
    g_object_unref(task);
}

gchar** lookupFinish(GProxyResolver*, GAsyncResult* result, GError** error) {
    // Passes ownership of the list to the caller. After a cancellation GTask returns null and sets
    // `error` instead.
    return static_cast<gchar**>(g_task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

void finalize(GObject* object) {
    auto* resolver = reinterpret_cast<Resolver*>(object);
    delete resolver->findProxy;
    resolver->findProxy = nullptr;
    // Chaining up comes last, once this type's own field is released.
    parentClass->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    auto* objectClass = static_cast<GObjectClass*>(klass);
    parentClass = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
    objectClass->finalize = finalize;
}

void interfaceInit(gpointer iface, gpointer) {
    auto* resolverIface = static_cast<GProxyResolverInterface*>(iface);
    resolverIface->is_supported = isSupported;
    resolverIface->lookup = lookup;
    resolverIface->lookup_async = lookupAsync;
    resolverIface->lookup_finish = lookupFinish;
}

GType resolverType() {
    // The static local registers the type on the first call only, as GLib refuses a second
    // registration of the same name.
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(ResolverClass);
        info.class_init = classInit;
        info.instance_size = sizeof(Resolver);
        GType registered = g_type_register_static(G_TYPE_OBJECT, "VostrelProxyResolver", &info,
                                                  static_cast<GTypeFlags>(0));
        GInterfaceInfo iface{};
        iface.interface_init = interfaceInit;
        g_type_add_interface_static(registered, G_TYPE_PROXY_RESOLVER, &iface);
        return registered;
    }();
    return type;
}

}  // namespace

GProxyResolver* newProxyResolver(FindProxy findProxy) {
    auto* resolver = static_cast<Resolver*>(g_object_new(resolverType(), nullptr));
    resolver->findProxy = new FindProxy(std::move(findProxy));
    return reinterpret_cast<GProxyResolver*>(resolver);
}

std::vector<std::string> proxyUrisForDirective(std::string_view directive) {
    constexpr std::string_view kProxy = "PROXY ";
    if (directive.substr(0, kProxy.size()) == kProxy) {
        std::string_view hostPort = directive.substr(kProxy.size());
        if (!hostPort.empty() && hostPort.find_first_of(" /@") == std::string_view::npos) {
            return {"http://" + std::string(hostPort)};
        }
    }
    return {"direct://"};
}

}  // namespace vostrel::http
