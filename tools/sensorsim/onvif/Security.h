// Who may drive the camera over ONVIF: the one account of the device root's credentials file, proved by a
// WS-Security UsernameToken with a password digest, each nonce taken once within the window of time.
#ifndef SENSORSIM_ONVIF_SECURITY_H
#define SENSORSIM_ONVIF_SECURITY_H

#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

#include "Soap.h"

namespace onvif {

struct Account {
    std::string user;
    std::string password;
};

// The credentials file's device path.
extern const char kCredentialsPath[];

// Reads the account of the root's credentials file, making the file with user "admin" and a random password
// first when there is none (`made` says so). Every folder below the root and the file itself are opened
// without following links; the file must be a regular file of this user that no one else may read or write.
// False with a one-line reason otherwise.
bool loadAccount(const std::string& root, Account& account, bool& made, std::string& error);

// A random password: 20 letters and digits, from the system's random source through OpenSSL.
bool randomPassword(std::string& password);

// A secret for an address: 32 hexadecimal digits from the same source.
bool randomToken(std::string& token);

// Whether two secrets are the same, in a time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& secret);

// Base64(SHA-1(nonce + created + password)), as the UsernameToken profile defines the password digest.
std::string passwordDigest(const std::string& nonce, const std::string& created, const std::string& password);

// xs:dateTime with a time zone ("2024-05-01T12:00:00Z", "...00.123+02:00") as seconds since the epoch.
bool parseCreated(const std::string& text, std::time_t& when);

// The UsernameToken check with its memory of nonces.
class Guard {
public:
    // Created times more than `window` seconds from the camera's clock are refused; each nonce is kept for
    // twice as long, and at most `capacity` nonces at a time.
    explicit Guard(const Account& account, long window = 300, size_t capacity = 65536);

    // True when the header carries a valid token of the account. Otherwise the fault to answer: the reason
    // names what was wrong with the token, but never whether the user or the password was. `now` is the
    // camera's clock, in seconds since the epoch.
    bool admit(const Element& header, std::time_t now, Fault& fault);

    const Account& account() const { return m_account; }

private:
    Account m_account;
    long m_window;
    size_t m_capacity;
    std::mutex m_lock;
    std::unordered_set<std::string> m_seen;                 // nonces within the window
    std::deque<std::pair<std::time_t, std::string>> m_ages;  // when each may be forgotten, oldest first
};

}  // namespace onvif

#endif
