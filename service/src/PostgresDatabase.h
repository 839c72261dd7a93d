#pragma once

#include "Database.h"

#include <condition_variable>
#include <mutex>
#include <vector>

struct pg_conn;

namespace quillet {

// The store on a PostgreSQL server, shared by any number of service processes:
// a small pool of connections (opened on demand and again after the server
// dropped them), quotas checked and written in one transaction that locks the
// user's row, counters updated in single statements.
class PostgresDatabase : public Database
{
public:
    // Connections one process keeps at most; further callers wait their turn.
    static constexpr int kPoolSize = 8;

    PostgresDatabase() = default;
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    // location is a libpq connection URL (postgresql://user:password@host:port/db?…).
    bool open(const std::string& location, std::string* error) override;
    bool shared() const override { return true; }
    bool ping() override;

    Insert insertUser(const std::string& name, const std::string& passwordHash, bool vip, int64_t created) override;
    bool removeUser(const std::string& name) override;
    std::vector<UserRow> listUsers() override;
    int64_t userCount() override;
    std::optional<UserRow> findUser(const std::string& name) override;
    std::optional<std::pair<UserRow, std::string>> passwordRecord(const std::string& name) override;

    bool insertToken(const std::string& tokenHash, int64_t userId, int64_t expires, int64_t now) override;
    std::optional<UserRow> userForToken(const std::string& tokenHash, int64_t now, bool* failed) override;
    std::string tokenPasswordCheck(const std::string& tokenHash) override;
    bool setTokenPasswordCheck(const std::string& tokenHash, const std::string& check) override;
    int64_t tokenCount(int64_t userId) override;

    Write addWord(int64_t userId, const std::string& word, int64_t maxWords, int64_t now) override;
    std::vector<std::string> userWords(int64_t userId) override;
    Write addReport(int64_t userId, const std::string& message, const std::string& errorText,
                    const std::string& sentence, const std::string& client, int64_t maxReports, int64_t since,
                    int64_t now) override;
    std::vector<std::string> reportMessages(int64_t userId) override;

    int64_t reserveEvent(const std::string& key, int limit, int64_t window, int64_t now) override;
    void releaseEvent(const std::string& key, int64_t reservedAt) override;
    int64_t eventWait(const std::string& key, int limit, int64_t now) override;

    std::vector<std::pair<std::string, std::string>> sensitiveWords() override;
    bool addSensitiveWord(const std::string& word, const std::string& replacement) override;
    bool removeSensitiveWord(const std::string& word) override;

private:
    class Lease;
    pg_conn* connect(std::string* error);
    pg_conn* acquire();
    void release(pg_conn* connection);
    bool migrate(pg_conn* connection, std::string* error);

    std::string m_url;
    std::mutex m_poolMutex;
    std::condition_variable m_poolFree;
    std::vector<pg_conn*> m_idle;
    int m_open = 0;
    std::mutex m_purgeMutex;
    int64_t m_lastPurge = 0;
};

} // namespace quillet
