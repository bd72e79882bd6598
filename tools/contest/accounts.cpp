#include "tools/contest/accounts.h"

#include <sodium.h>

#include <semaphore>

#include "common/runtime_exception.h"
#include "tools/common/text_lines.h"
#include "tools/tournament/names.h"

namespace tessor::contest {
namespace {

// Sessions last a contest day and a night; a longer one is a stolen one more likely.
constexpr std::int64_t kSessionSeconds = 36 * 3600;

// Letters and digits that cannot be mistaken for one another when read off paper.
constexpr char kPasswordAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr int kPasswordLength = 14;  // about 81 bits

// Argon2id holds 64 MiB (MEMLIMIT_INTERACTIVE) for the tenth of a second it runs: the server's
// threads, all taking logins at once, would hold one each (bench/contest_load.py measured 470 MiB
// of peak memory for 300 logins within half a minute). Two at a time, the others wait their turn.
constexpr std::ptrdiff_t kPasswordHashesAtOnce = 2;

std::counting_semaphore<kPasswordHashesAtOnce>& passwordHashSlots() {
  static std::counting_semaphore<kPasswordHashesAtOnce> slots(kPasswordHashesAtOnce);
  return slots;
}

// A slot of passwordHashSlots for one hash, given back however the hash ends.
class PasswordHashSlot {
 public:
  PasswordHashSlot() { passwordHashSlots().acquire(); }
  ~PasswordHashSlot() { passwordHashSlots().release(); }
  PasswordHashSlot(const PasswordHashSlot&) = delete;
  PasswordHashSlot& operator=(const PasswordHashSlot&) = delete;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

std::string generatedPassword() {
  std::string password;
  const std::uint32_t letters = sizeof kPasswordAlphabet - 1;
  for (int i = 0; i < kPasswordLength; ++i) {
    password += kPasswordAlphabet[randombytes_uniform(letters)];
  }
  return password;
}

Account accountOf(const Statement& row, int first) {
  Account account;
  account.id = row.integer(first);
  account.login = row.text(first + 1);
  account.name = row.text(first + 2);
  account.role = row.text(first + 3);
  account.disabled = row.integer(first + 4) != 0;
  return account;
}

std::vector<std::string> csvFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (const char ch : line) {
    if (ch == ',') {
      fields.emplace_back();
    } else {
      fields.back() += ch;
    }
  }
  for (std::string& field : fields) {
    const std::size_t first = field.find_first_not_of(" \t");
    const std::size_t last = field.find_last_not_of(" \t");
    field = first == std::string::npos ? "" : field.substr(first, last - first + 1);
  }
  return fields;
}

bool isPrintableName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (const char ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  }
  return true;
}

}  // namespace

void initialiseCrypto() {
  if (sodium_init() < 0) throw RuntimeException("Knihovnu libsodium nelze pouzit!");
}

std::string randomToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

std::string tokenHash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hex(digest, sizeof digest);
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  const PasswordHashSlot slot;
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw RuntimeException("Na hash hesla neni dost pameti!");
  }
  return hash;
}

bool passwordMatches(std::string_view hash, std::string_view password) {
  const std::string terminated(hash);
  const PasswordHashSlot slot;
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

std::vector<NewAccount> addAccounts(Database& db, std::string_view csvText,
                                    const std::string& fileName) {
  std::vector<NewAccount> accounts;
  int number = 0;
  for (const std::string_view line : splitLines(csvText, CarriageReturn::kDrop)) {
    ++number;
    const std::string where = fileName + ", radek " + std::to_string(number);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::vector<std::string> fields = csvFields(line);
    if (number == 1 && fields[0] == "login") continue;
    if (fields.size() < 2 || fields.size() > 3) {
      throw RuntimeException(where + ": cekam login,jmeno[,role]!");
    }
    NewAccount account{fields[0], fields[1], fields.size() == 3 ? fields[2] : kContestant, ""};
    if (!tournament::isPlainName(account.login)) {
      throw RuntimeException(where + ": login '" + account.login +
                             "' smi mit jen pismena, cislice, '-', '_' a '.'!");
    }
    if (!isPrintableName(account.name)) throw RuntimeException(where + ": spatne jmeno!");
    if (account.role != kContestant && account.role != kOrganiser) {
      throw RuntimeException(where + ": role je contestant nebo organiser, ne '" + account.role +
                             "'!");
    }
    account.password = generatedPassword();
    accounts.push_back(account);
  }
  Transaction transaction(db);
  for (const NewAccount& account : accounts) {
    Statement exists(db, "SELECT 1 FROM users WHERE login = ?");
    if (exists.bind(1, account.login).step()) {
      throw RuntimeException("Ucet '" + account.login + "' uz existuje; nepridan zadny ucet!");
    }
    Statement insert(db, "INSERT INTO users (login, name, role, password_hash) VALUES (?,?,?,?)");
    insert.bind(1, account.login)
        .bind(2, account.name)
        .bind(3, account.role)
        .bind(4, hashPassword(account.password))
        .run();
  }
  transaction.commit();
  return accounts;
}

std::optional<Account> accountById(Database& db, std::int64_t id) {
  Statement row(db, "SELECT id, login, name, role, disabled FROM users WHERE id = ?");
  if (!row.bind(1, id).step()) return std::nullopt;
  return accountOf(row, 0);
}

std::vector<Account> allAccounts(Database& db) {
  std::vector<Account> accounts;
  Statement rows(db, "SELECT id, login, name, role, disabled FROM users ORDER BY login");
  while (rows.step()) accounts.push_back(accountOf(rows, 0));
  return accounts;
}

std::optional<Account> logIn(Database& db, std::string_view login, std::string_view password) {
  // A hash of a password nobody knows, checked when the login does not exist.
  static const std::string decoy = hashPassword(randomToken());
  Statement row(db,
                "SELECT id, login, name, role, disabled, password_hash FROM users WHERE login = ?");
  if (!row.bind(1, login).step()) {
    passwordMatches(decoy, password);
    return std::nullopt;
  }
  const Account account = accountOf(row, 0);
  if (!passwordMatches(row.text(5), password) || account.disabled) return std::nullopt;
  return account;
}

NewSession startSession(Database& db, std::int64_t userId, std::int64_t now) {
  NewSession session{randomToken(), randomToken()};
  Transaction transaction(db);
  Statement(db, "DELETE FROM sessions WHERE expires_at < ?").bind(1, now).run();
  Statement insert(db,
                   "INSERT INTO sessions (token_hash, user_id, csrf_token, expires_at) "
                   "VALUES (?,?,?,?)");
  insert.bind(1, tokenHash(session.token))
      .bind(2, userId)
      .bind(3, session.csrfToken)
      .bind(4, now + kSessionSeconds)
      .run();
  transaction.commit();
  return session;
}

std::optional<Session> sessionOf(Database& db, std::string_view token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  Statement row(db,
                "SELECT u.id, u.login, u.name, u.role, u.disabled, s.csrf_token FROM sessions s "
                "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_at >= ?");
  if (!row.bind(1, tokenHash(token)).bind(2, now).step()) return std::nullopt;
  Session session{accountOf(row, 0), row.text(5)};
  if (session.account.disabled) return std::nullopt;
  return session;
}

void endSession(Database& db, std::string_view token) {
  Transaction transaction(db);
  Statement(db, "DELETE FROM sessions WHERE token_hash = ?").bind(1, tokenHash(token)).run();
  transaction.commit();
}

bool changePassword(Database& db, std::int64_t userId, std::string_view oldPassword,
                    std::string_view newPassword, std::string_view keptSessionToken) {
  Statement row(db, "SELECT password_hash FROM users WHERE id = ?");
  if (!row.bind(1, userId).step() || !passwordMatches(row.text(0), oldPassword)) return false;
  const std::string hash = hashPassword(newPassword);
  Transaction transaction(db);
  Statement(db, "UPDATE users SET password_hash = ?, api_token_hash = NULL WHERE id = ?")
      .bind(1, hash)
      .bind(2, userId)
      .run();
  Statement(db, "DELETE FROM sessions WHERE user_id = ? AND token_hash != ?")
      .bind(1, userId)
      .bind(2, tokenHash(keptSessionToken))
      .run();
  transaction.commit();
  return true;
}

std::string newApiToken(Database& db, std::int64_t userId) {
  const std::string token = randomToken();
  Transaction transaction(db);
  Statement(db, "UPDATE users SET api_token_hash = ? WHERE id = ?")
      .bind(1, tokenHash(token))
      .bind(2, userId)
      .run();
  transaction.commit();
  return token;
}

std::optional<Account> accountByApiToken(Database& db, std::string_view token) {
  if (token.size() != 64) return std::nullopt;
  Statement row(db, "SELECT id, login, name, role, disabled FROM users WHERE api_token_hash = ?");
  if (!row.bind(1, tokenHash(token)).step()) return std::nullopt;
  const Account account = accountOf(row, 0);
  if (account.disabled) return std::nullopt;
  return account;
}

void setDisabled(Database& db, std::int64_t userId, bool disabled) {
  Transaction transaction(db);
  Statement(db, "UPDATE users SET disabled = ? WHERE id = ?")
      .bind(1, disabled ? 1 : 0)
      .bind(2, userId)
      .run();
  if (disabled) Statement(db, "DELETE FROM sessions WHERE user_id = ?").bind(1, userId).run();
  transaction.commit();
}

}  // namespace tessor::contest
