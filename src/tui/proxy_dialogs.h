// Proxy access: the form for the user name and password of a proxy server,
// a masking filter for password entries, and the question after a proxy
// refused the credentials.
#pragma once

#include <newt.h>
#include <string>

// The credentials the form returns, each at most 4095 characters.
struct auth_pair {
    std::string userName;
    std::string userPassword;
};

// For newtEntrySetFilter, with the caller's buffer of at least 31 bytes as
// `data`: a printable character typed at positions 0 to 30 is stored there
// and the entry gets "*" instead; one typed further on is refused (0); any
// other key is handed on unchanged.
int passwdfilter(newtComponent entry, void* data, int ch, int cursor);

// Asks for a user name and a password (shown as asterisks) in a window
// titled `title`. 0 when the form was left other than by Cancel, with *ret
// filled; -1 for Cancel, *ret untouched. Only with the screen open.
int getProxyUserPassInput(const char* title, auth_pair* ret);

// Whether to go on without downloading a more recent version after the
// proxy refused the credentials: 1 for Yes, 0 for No (which has the focus).
// Only with the screen open.
int WrongProxyCredentialsMessage();
