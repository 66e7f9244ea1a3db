/*
 * Shows the desktop portal's file chooser over a private session-bus connection and turns its
 * answer into a FileDialogWayResult. ShowPortalFileDialog opens the connection and checks with
 * PortalPresent that the portal runs or can be started. It subscribes to the Response signal of
 * the request object, then sends the OpenFile or SaveFile call built by PortalCall and the option
 * helpers. It then pumps the connection in 100 ms steps until ReadResponse can read a Response,
 * the portal's name loses its owner, or the caller's cancel flag is set, in which case it asks the
 * portal to close the chooser. Each call owns its connection, and BusPtr closes and releases it on
 * every return.
 */
#include "FileDialogPortal.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vell {

namespace {

// Kept as a const char* because libdbus append calls take the address of a char pointer.
const char* const kPortalName = "org.freedesktop.portal.Desktop";

// A private connection has to be closed before its last reference is dropped, so the close comes
// first.
struct BusDeleter {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageDeleter {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using BusPtr = std::unique_ptr<DBusConnection, BusDeleter>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageDeleter>;

// Takes over `call` and releases it whether or not a reply comes. A failed call or a timeout gives
// an empty pointer, and the error text is dropped.
MessagePtr CallBlocking(DBusConnection* bus, DBusMessage* call, int timeoutMs) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, timeoutMs, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    return MessagePtr(reply);
}

// Whether the portal runs, or the bus can start it.
bool PortalPresent(DBusConnection* bus) {
    // NameHasOwner answers with a boolean for a running portal; ListActivatableNames lists the
    // names the bus can start on demand. A failed or unexpected reply to the first question just
    // moves on to the second.
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
        if (!call) return false;
        // Only NameHasOwner, the method starting with 'N', takes an argument: the name asked
        // about.
        if (method[0] == 'N') dbus_message_append_args(call, DBUS_TYPE_STRING, &kPortalName, DBUS_TYPE_INVALID);
        MessagePtr reply = CallBlocking(bus, call, 2000);
        if (!reply) continue;
        DBusMessageIter it;
        if (!dbus_message_iter_init(reply.get(), &it)) continue;
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t owned = FALSE;
            dbus_message_iter_get_basic(&it, &owned);
            if (owned) return true;
        } else if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
            DBusMessageIter names;
            // Walks the array of names; the walk stops at its end, where the type read is no
            // longer a string.
            for (dbus_message_iter_recurse(&it, &names); dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
                 dbus_message_iter_next(&names)) {
                const char* name = nullptr;
                dbus_message_iter_get_basic(&names, &name);
                if (std::string(name) == kPortalName) return true;
            }
        }
    }
    // Neither running nor startable, or both questions failed; the caller then treats this way as
    // unavailable.
    return false;
}

// Opens one {sv} entry of an options dictionary: the key, then a variant holding the given
// signature. Each OpenEntry needs a CloseEntry with the same iterators, or the message stays half
// built.
void OpenEntry(DBusMessageIter* dict, DBusMessageIter* entry, DBusMessageIter* variant, const char* key,
               const char* signature) {
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, entry);
    dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, signature, variant);
}

// Closes in the reverse order of opening: the variant inside the entry first, then the entry.
void CloseEntry(DBusMessageIter* dict, DBusMessageIter* entry, DBusMessageIter* variant) {
    dbus_message_iter_close_container(entry, variant);
    dbus_message_iter_close_container(dict, entry);
}

// A string value in a variant of signature "s".
void AppendOption(DBusMessageIter* dict, const char* key, const std::string& value) {
    DBusMessageIter entry, variant;
    OpenEntry(dict, &entry, &variant, key, "s");
    const char* text = value.c_str();
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
    CloseEntry(dict, &entry, &variant);
}

// A boolean value in a variant of signature "b".
void AppendOption(DBusMessageIter* dict, const char* key, bool value) {
    DBusMessageIter entry, variant;
    OpenEntry(dict, &entry, &variant, key, "b");
    dbus_bool_t flag = value ? TRUE : FALSE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &flag);
    CloseEntry(dict, &entry, &variant);
}

// A path as the portal takes it: its bytes with a closing NUL.
void AppendPathOption(DBusMessageIter* dict, const char* key, const std::string& path) {
    DBusMessageIter entry, variant, bytes;
    OpenEntry(dict, &entry, &variant, key, "ay");
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
    const char* data = path.c_str();
    // The length counts the NUL that c_str() ends with, so "/home" goes out as 6 bytes.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(path.size() + 1));
    dbus_message_iter_close_container(&variant, &bytes);
    CloseEntry(dict, &entry, &variant);
}

// Writes the "filters" option as a list of (label, list of (kind, pattern)) structs, one struct
// per filter, with the patterns as DesktopPatterns rewrites them.
void AppendFilters(DBusMessageIter* dict, const std::vector<FileFilter>& filters) {
    DBusMessageIter entry, variant, list;
    OpenEntry(dict, &entry, &variant, "filters", "a(sa(us))");
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
    for (const auto& filter : filters) {
        DBusMessageIter one, patterns;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &one);
        const char* label = filter.label.c_str();
        dbus_message_iter_append_basic(&one, DBUS_TYPE_STRING, &label);
        dbus_message_iter_open_container(&one, DBUS_TYPE_ARRAY, "(us)", &patterns);
        for (const auto& p : DesktopPatterns(filter.patterns)) {
            DBusMessageIter pair;
            // Kind 0 marks a glob pattern in the portal's filter format, as opposed to a MIME
            // type.
            dbus_uint32_t glob = 0;
            const char* text = p.c_str();
            dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pair);
            dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &glob);
            dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &text);
            dbus_message_iter_close_container(&patterns, &pair);
        }
        dbus_message_iter_close_container(&one, &patterns);
        dbus_message_iter_close_container(&list, &one);
    }
    dbus_message_iter_close_container(&variant, &list);
    CloseEntry(dict, &entry, &variant);
}

// Builds the FileChooser call: parent window handle, title, then the options dictionary. The
// caller owns the returned message; it is null when libdbus cannot make it.
DBusMessage* PortalCall(const FileDialogRequest& request, const std::string& parent, const std::string& token) {
    bool save = request.kind == FileDialogRequest::Save;
    DBusMessage* call = dbus_message_new_method_call(kPortalName, "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.FileChooser", save ? "SaveFile" : "OpenFile");
    if (!call) return nullptr;
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call, &args);
    const char* parentText = parent.c_str();
    const char* title = request.title.c_str();
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parentText);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // The token fixes the last part of the request object's path, so the caller can match Response
    // before the call returns.
    AppendOption(&dict, "handle_token", token);
    AppendOption(&dict, "modal", true);
    // "multiple" belongs to OpenFile only, and is true only for OpenMany.
    if (!save) AppendOption(&dict, "multiple", request.kind == FileDialogRequest::OpenMany);
    if (!request.filters.empty()) AppendFilters(&dict, request.filters);
    if (save && !request.defaultName.empty()) AppendOption(&dict, "current_name", request.defaultName);
    // The starting folder is always sent, as a NUL-ended byte array.
    AppendPathOption(&dict, "current_folder", StartFolder(request).string());
    dbus_message_iter_close_container(&args, &dict);
    return call;
}

// With no error argument, a rule the bus refuses goes unnoticed here.
void AddSignalMatch(DBusConnection* bus, const std::string& rule) {
    dbus_bus_add_match(bus, rule.c_str(), nullptr);  // without an error: no wait for the reply
}

// The Response signal's outcome: 0 chosen (the "uris" of the results), 1 cancelled, else failed.
FileDialogWayResult ReadResponse(DBusMessage* signal) {
    // The result starts as Failed. Tracing the codes: 1 gives Cancelled, 2 or any other code stays
    // Failed, and 0 gives Chosen only when at least one URI becomes a path.
    FileDialogWayResult result;
    DBusMessageIter it, results;
    if (!dbus_message_iter_init(signal, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return result;
    dbus_uint32_t code = 2;
    dbus_message_iter_get_basic(&it, &code);
    if (code == 1) result.outcome = FileDialogWayResult::Cancelled;
    if (code != 0) return result;
    // A success with no usable path counts as a cancel, so no other way of showing a dialog is
    // tried.
    result.outcome = FileDialogWayResult::Cancelled;
    if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return result;
    for (dbus_message_iter_recurse(&it, &results); dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&results)) {
        DBusMessageIter entry, value, uris;
        dbus_message_iter_recurse(&results, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // Only the "uris" entry of the results is read; every other key is skipped.
        if (std::string(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY) continue;
        for (dbus_message_iter_recurse(&value, &uris); dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&uris)) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&uris, &uri);
            // A URI that FileUriToPath cannot turn into a local path is dropped.
            if (auto path = FileUriToPath(uri)) result.paths.push_back(*path);
        }
    }
    if (!result.paths.empty()) result.outcome = FileDialogWayResult::Chosen;
    return result;
}

// Turns the X11 window number into the portal's parent form in hex: 0x3a00007 becomes
// "x11:3a00007". Zero gives an empty string, meaning no parent.
std::string PortalParent(unsigned long xid) {
    if (!xid) return {};
    char text[32];
    std::snprintf(text, sizeof text, "x11:%lx", xid);
    return text;
}

}  // namespace

// Every return of {} is a Failed result with no paths. Each call opens its own private connection,
// so calls never share one.
FileDialogWayResult ShowPortalFileDialog(const FileDialogRequest& request, unsigned long x11Window,
                                         const std::atomic<bool>& cancel) {
    // libdbus guards its own state only when asked to, once.
    static const bool threadsReady = dbus_threads_init_default();
    (void)threadsReady;
    // Numbers the calls, so that together with the process id each request gets its own token.
    static std::atomic<unsigned> serial{0};
    // The address is read here each time: libdbus's own session bus lookup keeps the first
    // address it saw for the life of the process.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without a session bus address this way is unavailable.
    if (!address || !*address) return {};
    BusPtr bus(dbus_connection_open_private(address, nullptr));
    if (!bus) return {};
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);  // the bus going away is no reason to end
    // Registering sends Hello, which gives the connection its unique name; until then it cannot
    // make calls.
    if (!dbus_bus_register(bus.get(), nullptr)) return {};
    if (!PortalPresent(bus.get())) return {};

    // The request object's path is known before the call, so its Response cannot slip past.
    std::string sender = dbus_bus_get_unique_name(bus.get());
    // A unique name such as ":1.42" becomes "1_42", the form the portal uses in request paths.
    sender.erase(0, sender.find_first_not_of(':'));
    std::replace(sender.begin(), sender.end(), '.', '_');
    // For process 1234 on its third call, the token is "vellstream1234_3".
    std::string token = "vellstream" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    const std::string responseRule = "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='";
    // The rule is in place before the call goes out, so a Response sent right after the call still
    // reaches this connection.
    AddSignalMatch(bus.get(), responseRule + path + "'");
    // Watches the portal's own name, so the wait can end if the portal goes away.
    AddSignalMatch(bus.get(), std::string("type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                  kPortalName + "'");

    DBusMessage* call = PortalCall(request, PortalParent(x11Window), token);
    if (!call) return {};
    // Waits up to 10 s for the request handle only; the chooser itself is waited for below with no
    // limit.
    MessagePtr reply = CallBlocking(bus.get(), call, 10000);
    const char* handle = nullptr;
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
        return {};
    if (path != handle) {  // a portal older than the token: it names the object itself
        path = handle;
        // Adds a rule for the path the portal named; the wait below matches Response only against
        // this path.
        AddSignalMatch(bus.get(), responseRule + path + "'");
    }
    // The cancel flag is seen at least once every 100 ms plus the time taken handling the
    // messages.
    while (!cancel) {
        // False means the connection is gone, and the result is Failed.
        if (!dbus_connection_read_write(bus.get(), 100)) return {};
        // Drains every queued message; MessagePtr releases each one, including those that are not
        // of interest.
        while (DBusMessage* raw = dbus_connection_pop_message(bus.get())) {
            MessagePtr message(raw);
            if (dbus_message_is_signal(raw, "org.freedesktop.portal.Request", "Response") &&
                dbus_message_has_path(raw, path.c_str()))
                return ReadResponse(raw);
            const char *name = nullptr, *before = nullptr, *after = nullptr;
            // An empty new owner for the portal's name means the name was released.
            if (dbus_message_is_signal(raw, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
                dbus_message_get_args(raw, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before, DBUS_TYPE_STRING,
                                      &after, DBUS_TYPE_INVALID) &&
                std::string(name) == kPortalName && !*after)
                return {};  // the portal ended without an answer
        }
    }
    // The program is ending: take the chooser away.
    if (DBusMessage* close = dbus_message_new_method_call(kPortalName, path.c_str(), "org.freedesktop.portal.Request", "Close")) {
        // No reply is wanted. The flush makes the message leave before BusPtr closes the
        // connection on return.
        dbus_message_set_no_reply(close, TRUE);
        dbus_connection_send(bus.get(), close, nullptr);
        dbus_message_unref(close);
        dbus_connection_flush(bus.get());
    }
    // A set cancel flag always gives Cancelled, whether or not the Close message reached the
    // portal.
    FileDialogWayResult cancelled;
    cancelled.outcome = FileDialogWayResult::Cancelled;
    return cancelled;
}

}  // namespace vell
