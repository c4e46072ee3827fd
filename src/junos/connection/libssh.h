// libssh, loaded when a device is first dialled. Linked in, it and the Kerberos libraries it
// depends on would be mapped and bound at every start of the provider, before its handshake.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "utils/error.h"

namespace kyt::junos {

// The functions of libssh this module calls, by libssh's own names without the "ssh_" prefix
// (`new_session` is ssh_new).
struct Libssh {
  decltype(&::ssh_new) new_session;
  decltype(&::ssh_free) free;
  decltype(&::ssh_options_set) options_set;
  decltype(&::ssh_connect) connect;
  decltype(&::ssh_disconnect) disconnect;
  decltype(&::ssh_get_error) get_error;
  decltype(&::ssh_get_serverbanner) get_serverbanner;
  decltype(&::ssh_get_server_publickey) get_server_publickey;
  decltype(&::ssh_pki_export_pubkey_base64) pki_export_pubkey_base64;
  decltype(&::ssh_pki_import_privkey_base64) pki_import_privkey_base64;
  decltype(&::ssh_key_free) key_free;
  decltype(&::ssh_string_free_char) string_free_char;
  decltype(&::ssh_userauth_publickey) userauth_publickey;
  decltype(&::ssh_userauth_password) userauth_password;
  decltype(&::ssh_channel_new) channel_new;
  decltype(&::ssh_channel_open_session) channel_open_session;
  decltype(&::ssh_channel_request_subsystem) channel_request_subsystem;
  decltype(&::ssh_channel_poll) channel_poll;
  decltype(&::ssh_channel_read_nonblocking) channel_read_nonblocking;
  decltype(&::ssh_channel_write) channel_write;
  decltype(&::ssh_channel_is_eof) channel_is_eof;
  decltype(&::ssh_channel_is_closed) channel_is_closed;
  decltype(&::ssh_channel_close) channel_close;
  decltype(&::ssh_channel_free) channel_free;
  decltype(&::ssh_set_channel_callbacks) set_channel_callbacks;
  decltype(&::ssh_set_blocking) set_blocking;
  decltype(&::ssh_get_status) get_status;
};

// The library, loaded once; the same failure every time it cannot be.
Result<const Libssh*> LoadLibssh();

}  // namespace kyt::junos
