#pragma once

// Accounts, passwords, sessions and API tokens. Passwords are kept as Argon2id hashes
// (libsodium's crypto_pwhash_str); session and API tokens are 256 random bits, kept only as
// their SHA-256, so a copy of the database opens no account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/contest/storage.h"

namespace tessor::contest {

inline constexpr char kContestant[] = "contestant";
inline constexpr char kOrganiser[] = "organiser";

struct Account {
  std::int64_t id = 0;
  std::string login;
  std::string name;
  std::string role;
  bool disabled = false;
  bool isOrganiser() const { return role == kOrganiser; }
};

struct Session {
  Account account;
  std::string csrfToken;  // what every form of this session must send back
};

struct NewAccount {
  std::string login;
  std::string name;
  std::string role;
  std::string password;  // generated; shown once, never stored
};

// Throws unless libsodium can be used.
void initialiseCrypto();

// 256 random bits as 64 hexadecimal digits.
std::string randomToken();
// What the database keeps of a token: its SHA-256 in hexadecimal.
std::string tokenHash(std::string_view token);
// Equal strings, in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

std::string hashPassword(std::string_view password);
bool passwordMatches(std::string_view hash, std::string_view password);

// The accounts of a CSV file, "login,name[,role]" a line (role: contestant or organiser, the
// default contestant); a first line "login,name,role" is a header. Each gets a generated
// password. Throws with the line at fault, or for a login that exists, and adds none then.
std::vector<NewAccount> addAccounts(Database& db, std::string_view csvText,
                                    const std::string& fileName);

std::optional<Account> accountById(Database& db, std::int64_t id);
std::vector<Account> allAccounts(Database& db);

// The account of the login and password; none for a wrong pair or a disabled account. A login
// that does not exist costs as much time as one that does.
std::optional<Account> logIn(Database& db, std::string_view login, std::string_view password);

struct NewSession {
  std::string token;  // for the cookie; the database keeps only its hash
  std::string csrfToken;
};
NewSession startSession(Database& db, std::int64_t userId, std::int64_t now);
std::optional<Session> sessionOf(Database& db, std::string_view token, std::int64_t now);
void endSession(Database& db, std::string_view token);

// False when the old password is wrong. Every other session of the account ends, and its API
// token with them: whoever had stolen one of them is out.
bool changePassword(Database& db, std::int64_t userId, std::string_view oldPassword,
                    std::string_view newPassword, std::string_view keptSessionToken);

// A new API token for the account, replacing the one before; returned once.
std::string newApiToken(Database& db, std::int64_t userId);
std::optional<Account> accountByApiToken(Database& db, std::string_view token);

// A disabled account cannot log in, its sessions end and its jobs wait.
void setDisabled(Database& db, std::int64_t userId, bool disabled);

}  // namespace tessor::contest
