/*
 * Fills a table of libssh function pointers from the shared library at run time and hands out one
 * process-wide copy of it, built by the first call that asks.
 */
#include "junos/connection/libssh.h"

#include "utils/shared_library.h"

namespace kyt::junos {

namespace {

Result<Libssh> Load() {
  PrepareSharedOpenSsl();
  KYT_ASSIGN_OR_RETURN(SharedLibrary lib, SharedLibrary::Open("libssh.so.4", "libssh"));
  // Zeroed first, so a pointer that no line below binds is null rather than garbage.
  Libssh api{};
  // The pointer's type comes from libssh's header but the symbol is picked by its string, so the
  // compiler cannot catch a name paired with the wrong member.
  lib.Bind(api.new_session, "ssh_new");
  lib.Bind(api.free, "ssh_free");
  lib.Bind(api.options_set, "ssh_options_set");
  lib.Bind(api.connect, "ssh_connect");
  lib.Bind(api.disconnect, "ssh_disconnect");
  lib.Bind(api.get_error, "ssh_get_error");
  lib.Bind(api.get_serverbanner, "ssh_get_serverbanner");
  lib.Bind(api.get_server_publickey, "ssh_get_server_publickey");
  lib.Bind(api.pki_export_pubkey_base64, "ssh_pki_export_pubkey_base64");
  lib.Bind(api.pki_import_privkey_base64, "ssh_pki_import_privkey_base64");
  lib.Bind(api.key_free, "ssh_key_free");
  lib.Bind(api.string_free_char, "ssh_string_free_char");
  lib.Bind(api.userauth_publickey, "ssh_userauth_publickey");
  lib.Bind(api.userauth_password, "ssh_userauth_password");
  lib.Bind(api.channel_new, "ssh_channel_new");
  lib.Bind(api.channel_open_session, "ssh_channel_open_session");
  lib.Bind(api.channel_request_subsystem, "ssh_channel_request_subsystem");
  lib.Bind(api.channel_poll, "ssh_channel_poll");
  lib.Bind(api.channel_read_nonblocking, "ssh_channel_read_nonblocking");
  lib.Bind(api.channel_write, "ssh_channel_write");
  lib.Bind(api.channel_is_eof, "ssh_channel_is_eof");
  lib.Bind(api.channel_is_closed, "ssh_channel_is_closed");
  lib.Bind(api.channel_close, "ssh_channel_close");
  lib.Bind(api.channel_free, "ssh_channel_free");
  lib.Bind(api.set_channel_callbacks, "ssh_set_channel_callbacks");
  lib.Bind(api.set_blocking, "ssh_set_blocking");
  lib.Bind(api.get_status, "ssh_get_status");
  // The binds above are not checked one by one; this single check stands for them all, so a new
  // bind belongs above it.
  KYT_RETURN_IF_ERROR(lib.Bound());
  return api;
}

}  // namespace

Result<const Libssh*> LoadLibssh() {
  // Initialisation of a local static runs once even when threads race here: the others wait for
  // the first. A failure is kept as well, so installing the library later takes effect only in a
  // new process.
  static const Result<Libssh> loaded = Load();
  if (!loaded) return Fail(loaded.error());
  // Points into the static, so callers share it and must not free it.
  return &*loaded;
}

}  // namespace kyt::junos
