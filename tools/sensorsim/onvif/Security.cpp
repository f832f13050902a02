// The credentials file, the password digest and the nonce memory of the UsernameToken check.
#include "Security.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace onvif {

// Keeps the one ONVIF account in a file below the device root and checks requests against it.
// loadAccount walks down from the root by descriptors and reads the file through readAccount and
// parseAccount, or makes it with a fresh password. Guard::admit then works on a parsed SOAP
// header: it takes the token apart, recomputes the digest, and only after a match looks at the
// clock and the nonce memory. That memory, a set for lookup and a queue for expiry, is the state
// that requests share, and one mutex covers it.
const char kCredentialsPath[] = "/mnt/mtd/onvif/credentials";

namespace {

// admit compares only the end of the Type and EncodingType attributes, so the URI in front of the
// # does not matter.
const char kDigestType[] = "#PasswordDigest";
const char kBase64Encoding[] = "#Base64Binary";
// readAccount compares the size with this before it allocates the buffer.
const size_t kMaxFile = 4096;

// Owns one file descriptor and closes it on every way out of a function; -1 stands for none.
// Copying is off because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

bool endsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

bool base64Decode(const std::string& in, std::string& out) {
    const std::string text = trimmed(in);
    // EVP_DecodeBlock works on whole groups of four characters. Empty text is refused as well, so
    // an empty nonce or digest never counts as decoded.
    if (text.empty() || text.size() % 4 != 0) return false;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // The block decoder counts the padding as zero bytes.
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    // "QUI=" decodes to three bytes, the last of them only padding; with one '=' counted, two
    // bytes remain: "AB".
    bytes.resize(static_cast<size_t>(n) - padding);
    out = bytes;
    return true;
}

std::string base64Encode(const unsigned char* data, size_t size) {
    // Three bytes become four characters, rounded up, and EVP_EncodeBlock adds a NUL. A 20-byte
    // digest needs 28 + 1 bytes here, and the resize drops the NUL again.
    std::string out((size + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The raw 20 bytes; empty should the digest fail.
std::string sha1(const std::string& input) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) return "";
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// CRYPTO_memcmp takes equally long wherever the bytes differ, so the time does not tell how much
// of a guess was right. The sizes are compared first because it reads a.size() bytes of both.
bool sameBytes(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A name or password of the file: printable ASCII without blanks, so that the serve line can show it.
bool plainWord(const std::string& word) {
    if (word.empty() || word.size() > 64) return false;
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative, hence below
    // the blank, or above '~'.
    for (char c : word)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// Opens (making it when missing) one folder below `parent`, never through a link.
bool openFolder(int parent, const char* name, mode_t mode, Descriptor& folder, std::string& error,
                const std::string& shown) {
    // Opening relative to the parent's descriptor ties each step to the folder already held, even
    // if a folder above is renamed meanwhile.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing folder is made. The second open uses the same flags, so a link put there in
    // between is refused too.
    if (fd < 0 && errno == ENOENT && mkdirat(parent, name, mode) == 0)
        fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = shown + (errno == ELOOP || errno == ENOTDIR ? " is a link or no folder: sensorsim does not follow it"
                                                            : std::string(": ") + std::strerror(errno));
        return false;
    }
    folder.reset(fd);
    return true;
}

bool parseAccount(const std::string& content, Account& account, std::string& error) {
    std::istringstream lines(content);
    std::string line;
    account = Account();
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, value, extra;
        // Blank lines and lines whose first word begins with # are skipped. Elsewhere # is an
        // ordinary character: "password #a" sets "#a", while "user bob # note" is refused for its
        // third word. A missing value stays empty and fails plainWord. When a name comes twice,
        // the last line wins.
        if (!(words >> name) || name[0] == '#') continue;
        words >> value >> extra;
        if ((name != "user" && name != "password") || !plainWord(value) || !extra.empty()) {
            error = std::string(kCredentialsPath) +
                    ": every line is \"user NAME\" or \"password PASSWORD\" (printable, no blanks, at most 64)";
            return false;
        }
        (name == "user" ? account.user : account.password) = value;
    }
    if (account.user.empty() || account.password.empty()) {
        error = std::string(kCredentialsPath) + " names no user or no password";
        return false;
    }
    return true;
}

bool readAccount(int fd, Account& account, std::string& error) {
    struct stat st;
    // The checks use the open descriptor and not the path, so they hold for the very file that is
    // read, even when its name goes to another file meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = std::string(kCredentialsPath) + " is no regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = std::string(kCredentialsPath) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Any permission bit for group or others refuses the file: 0640 leaves 040 under the mask,
    // 0600 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = std::string(kCredentialsPath) + " may be read or written by others (mode " + mode +
                "): make it mode 0600";
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxFile) {
        error = std::string(kCredentialsPath) + " is longer than " + std::to_string(kMaxFile) + " bytes";
        return false;
    }
    std::string content(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // read may return less than asked or be interrupted by a signal, hence the loop. A file that
    // shrank since fstat ends it early, and content is then cut to the bytes that came.
    while (done < content.size()) {
        const ssize_t n = read(fd, &content[done], content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    content.resize(done);
    return parseAccount(content, account, error);
}

// True only after every byte is written and fsync has succeeded, so loadAccount does not announce
// a password that failed to reach the file.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

}  // namespace

bool randomPassword(std::string& password) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const unsigned span = sizeof kAlphabet - 1;  // 62
    password.clear();
    // 256 / 62 * 62 is 248, so bytes 248 to 255 are thrown away; otherwise the first eight
    // characters would each come up for five byte values instead of four. Of 32 bytes 20 must
    // pass; if fewer do, another round is drawn.
    while (password.size() < 20) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
        // Only the bytes below the largest multiple of 62 are taken, so every character is equally likely.
        for (unsigned char b : bytes)
            if (b < 256 / span * span && password.size() < 20) password += kAlphabet[b % span];
    }
    return true;
}

bool randomToken(std::string& token) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    token.clear();
    // The high four bits come first: byte 0x3f gives "3f".
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return true;
}

// An empty secret matches nothing, so a secret that was not set cannot be met by an empty guess.
bool sameSecret(const std::string& given, const std::string& secret) {
    return !secret.empty() && sameBytes(given, secret);
}

bool loadAccount(const std::string& root, Account& account, bool& made, std::string& error) {
    made = false;
    // The root itself may be a link, as O_NOFOLLOW is not set here; the folders below it may not.
    Descriptor top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        error = "cannot open the device root " + root + ": " + std::strerror(errno);
        return false;
    }
    Descriptor mnt, mtd, folder;
    // The path is spelled out folder by folder, and kCredentialsPath serves only the messages
    // here, so moving the file means changing both.
    if (!openFolder(top.get(), "mnt", 0755, mnt, error, "/mnt") ||
        !openFolder(mnt.get(), "mtd", 0755, mtd, error, "/mnt/mtd") ||
        !openFolder(mtd.get(), "onvif", 0700, folder, error, "/mnt/mtd/onvif"))
        return false;
    struct stat st;
    // Whoever can write to the folder could swap the file whatever the file's own mode is. Reading
    // the folder is not refused, since readAccount checks the file itself.
    if (fstat(folder.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        error = "/mnt/mtd/onvif must be this user's and writable by no one else, so that no one can replace "
                "the credentials in it";
        return false;
    }
    // The second round is for a lost race: another process made the file between the failed open
    // and the exclusive create, and the file is then read like any other.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Non-blocking, so that a fifo planted in the file's place cannot hold the start.
        Descriptor file(openat(folder.get(), "credentials", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0) return readAccount(file.get(), account, error);
        if (errno == ELOOP) {
            error = std::string(kCredentialsPath) + " is a link: sensorsim does not follow it";
            return false;
        }
        if (errno != ENOENT) {
            error = std::string("cannot read ") + kCredentialsPath + ": " + std::strerror(errno);
            return false;
        }
        Account fresh{"admin", ""};
        if (!randomPassword(fresh.password)) {
            error = "no random password: the system's random source failed";
            return false;
        }
        // O_EXCL fails when the name exists, even as a link, so nothing already there is
        // overwritten. Mode 0600 applies from creation on, which leaves no moment when others
        // could open the file.
        Descriptor created(openat(folder.get(), "credentials", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  0600));
        if (created.get() < 0 && errno == EEXIST) continue;  // made meanwhile: read that one
        const std::string content =
            "# The ONVIF account of the simulated camera (sensorsim serve --onvif). Edit it to choose your own:\n"
            "# printable characters without blanks. It must stay this user's, mode 0600.\n"
            "user " + fresh.user + "\npassword " + fresh.password + "\n";
        if (created.get() < 0 || !writeAll(created.get(), content)) {
            // The message is built before unlinkat, which may change errno. A half-written file
            // has to go, because the next start would read it instead of making a new one.
            error = std::string("cannot write ") + kCredentialsPath + ": " + std::strerror(errno);
            if (created.get() >= 0) unlinkat(folder.get(), "credentials", 0);
            return false;
        }
        account = fresh;
        made = true;
        return true;
    }
    error = std::string("cannot read ") + kCredentialsPath;
    return false;
}

// `nonce` is the decoded bytes, not the Base64 text of the token, and `created` is the text
// exactly as sent. admit hashes the same three parts in the same order. If SHA-1 fails, the result
// is empty.
std::string passwordDigest(const std::string& nonce, const std::string& created, const std::string& password) {
    const std::string digest = sha1(nonce + created + password);
    return base64Encode(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

bool parseCreated(const std::string& in, std::time_t& when) {
    const std::string text = trimmed(in);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // Nineteen characters of date and time plus at least one for the zone make 20. The %n count
    // must be 19, so that shorter fields such as "2024-5-1" are refused.
    if (text.size() < 20 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour,
                                        &minute, &second, &used) != 6 || used != 19)
        return false;
    // sscanf also takes signs and blanks in a number, so "2024-+5-01T12:00:00Z" would pass with
    // month 5; each digit's place is therefore checked.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!std::isdigit(static_cast<unsigned char>(text[static_cast<size_t>(i)]))) return false;
    size_t i = 19;
    // The fraction is checked for form and then dropped: "12:00:00.9Z" counts as 12:00:00.
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == digits) return false;
    }
    long offset = 0;
    const std::string zone = text.substr(i);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               std::isdigit(static_cast<unsigned char>(zone[1])) && std::isdigit(static_cast<unsigned char>(zone[2])) &&
               std::isdigit(static_cast<unsigned char>(zone[4])) && std::isdigit(static_cast<unsigned char>(zone[5]))) {
        const long hours = std::stol(zone.substr(1, 2)), minutes = std::stol(zone.substr(4, 2));
        if (hours > 14 || minutes > 59) return false;
        // The offset is taken away from the time as written: "12:00:00+02:00" gives 7200, which
        // makes it 10:00:00 UTC.
        offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    } else {
        return false;  // a time without a zone could be any
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970)
        return false;
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t utc = timegm(&parts);
    // timegm moves 31 February to March: such a date is refused.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return false;
    when = utc - offset;
    return true;
}

Guard::Guard(const Account& account, long window, size_t capacity)
    : m_account(account), m_window(window), m_capacity(capacity) {}

// The fault is filled with its subcode first, and each refusal only adds its reason. The order
// matters: nothing is remembered before the digest matches, so senders without the password cannot
// fill the nonce memory.
bool Guard::admit(const Element& header, std::time_t now, Fault& fault) {
    fault = Fault();
    fault.subcodes = {"ter:NotAuthorized"};
    const Element* security = header.child(kSecurityNs, "Security");
    const Element* token = security ? security->child(kSecurityNs, "UsernameToken") : nullptr;
    if (!token) {
        fault.reason = "the sender is not authorized: the request carries no WS-Security UsernameToken";
        return false;
    }
    const Element* password = token->child("Password");
    const Element* nonceElement = token->child("Nonce");
    const std::string created = trimmed(token->childText("Created"));
    if (!password || !endsWith(password->attribute("Type"), kDigestType)) {
        fault.reason = "the sender is not authorized: the password must come as a PasswordDigest";
        return false;
    }
    std::string nonce;
    const std::string encoding = nonceElement ? nonceElement->attribute("EncodingType") : "";
    // EncodingType may be left out, but when given it must name Base64. The upper length also
    // bounds what each remembered nonce takes up.
    if (!nonceElement || (!encoding.empty() && !endsWith(encoding, kBase64Encoding)) ||
        !base64Decode(nonceElement->text, nonce) || nonce.size() < 8 || nonce.size() > 64) {
        fault.reason = "the sender is not authorized: the token needs a Base64 nonce of 8 to 64 bytes";
        return false;
    }
    std::time_t when = 0;
    if (!parseCreated(created, when)) {
        fault.reason = "the sender is not authorized: the token's Created is no UTC time (2024-05-01T12:00:00Z)";
        return false;
    }
    std::string given;
    const std::string expected = sha1(nonce + created + m_account.password);
    // Both results are worked out before either is tested, so a wrong user name does not skip the
    // digest comparison.
    const bool userMatches = sameBytes(trimmed(token->childText("Username")), m_account.user);
    const bool digestMatches = base64Decode(password->text, given) && !expected.empty() && sameBytes(given, expected);
    if (!(userMatches && digestMatches)) {
        fault.reason = "the sender is not authorized: wrong user name or password";
        return false;
    }
    // Only a token that proves the password gets this far: the rest may say what was wrong.
    const long skew = static_cast<long>(when - now);
    if (skew > m_window || skew < -m_window) {
        fault.reason = "the sender is not authorized: the token was created " + std::to_string(skew < 0 ? -skew : skew) +
                       " s " + (skew < 0 ? "before" : "after") + " the camera's clock, more than " +
                       std::to_string(m_window) + " s (GetSystemDateAndTime tells the camera's clock)";
        return false;
    }
    // One hold covers both the lookup and the insert; otherwise two threads with the same nonce
    // could both find it absent.
    std::lock_guard<std::mutex> hold(m_lock);
    // Expired nonces leave the queue and the set together, before the lookup and the count below.
    // Each entry is stamped with now plus a constant, so the oldest stands in front while the
    // clock runs forward.
    while (!m_ages.empty() && m_ages.front().first <= now) {
        m_seen.erase(m_ages.front().second);
        m_ages.pop_front();
    }
    if (m_seen.count(nonce) != 0) {
        fault.reason = "the sender is not authorized: this nonce was used before (a replayed request)";
        return false;
    }
    // A full memory refuses the new request; dropping an old nonce instead would let that one be
    // used again.
    if (m_seen.size() >= m_capacity) {
        fault.reason = "the sender is not authorized: more than " + std::to_string(m_capacity) +
                       " requests in the replay window; try again later";
        return false;
    }
    m_seen.insert(nonce);
    // Created may lie ahead of the clock, hence twice the window: with 300 s, a token stamped 1300
    // and taken at 1000 stays within the time check until 1600, the time stored here.
    m_ages.emplace_back(now + 2 * m_window, nonce);
    return true;
}

}  // namespace onvif
