// quillet-service: the command line of the checking service.
#include "Checker.h"
#include "LanguageModel.h"
#include "Lexicon.h"
#include "Service.h"
#include "Store.h"
#include "Utf.h"
#include "WordModel.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillet;

namespace {

const char kVersion[] = QUILLET_VERSION;

const char kUsage[] = R"(quillet-service: the checking service of the Quillet proofreading client.

Usage:
  quillet-service serve [--listen HOST:PORT] [--data DIR] [--database URL] [--public-url URL]
                        [--threads N] [--hash-slots N] [--no-register] [--trust-proxy]
                        [--lexicon FILE] [--model DIR] [--word-model FILE|none]
      Runs the service. HOST:PORT defaults to 127.0.0.1:8790 (loopback only;
      give 0.0.0.0:PORT to serve other machines); PORT 0 picks a free port.
      Prints one line "quillet-service: listening on http://HOST:PORT/" when
      it is ready; SIGINT or SIGTERM stop it cleanly.
      --public-url  the base URL clients reach the service under (for a service
                    behind a reverse proxy), announced as the checker address;
                    by default it is built from the Host header of each login.
      --threads     worker threads (default 128); each open connection holds one.
                    Facing the internet, put a reverse proxy in front that
                    buffers requests (slow clients then hold the proxy, not
                    the service) and pass --trust-proxy.
      --hash-slots  password hashes computed at once (each takes 64 MiB and a
                    core for a fraction of a second; further logins wait); by
                    default one per core while they take at most a quarter of
                    the available memory.
      --database    keep accounts, tokens, dictionaries, reports, the limits'
                    counters and the sensitive words in PostgreSQL at URL
                    (postgresql://USER:PASSWORD@HOST:PORT/DB, or set
                    QUILLET_DATABASE) instead of the SQLite file in DIR: then
                    any number of instances behind a load balancer serve one
                    user population (docs/deploy.md). The schema is created
                    or updated at start. Prefer the variable for a URL with a
                    password: other local users can read a program's arguments.
      --no-register turn off the registration page; accounts come from "user add".
      --trust-proxy the service sits behind a reverse proxy that sets
                    X-Forwarded-Proto and X-Forwarded-For: the checker address
                    follows the scheme the client used, and limits count the
                    client's address instead of the proxy's. Only when nothing
                    but the proxy can reach the service.
      Failed logins are limited to 10 a minute per user name and per client
      address, registrations to 5 an hour per address (an IPv6 client by its /64).
      GET /healthz answers 200 "ok" while the model is loaded and the database
      answers, else 503 (for a load balancer's health check).
  quillet-service user add NAME [--vip] [--data DIR | --database URL]
      Creates an account; reads the password (8 to 500 characters) from the
      first line of standard input.
  quillet-service user list [--data DIR | --database URL]
      Lists the accounts: name, VIP flag, creation date, words in their dictionary.
  quillet-service user remove NAME [--data DIR | --database URL]
      Removes an account with its tokens, dictionary and reports.
  quillet-service words add WORD [REPLACEMENT] --database URL
  quillet-service words remove WORD --database URL
  quillet-service words list --database URL
      Manages the sensitive words of a PostgreSQL store (every instance reads
      them again within 5 s). With the SQLite store they are the file
      sensitive-words.txt in DIR.
  quillet-service check [--data DIR] [--types LIST] [--lexicon FILE] [--model DIR]
                        [--word-model FILE|none]
      Checks each line of standard input and prints its findings as one JSON
      line (as the check endpoint answers). LIST is a comma-separated subset of
      tong_yin, xing_jin, min_gan_ci, skip (default tong_yin).
  quillet-service --help | --version

DIR (default $XDG_DATA_HOME/quillet-service, i.e. ~/.local/share/quillet-service)
(made readable by its owner only, as are the files the service writes there)
holds the SQLite database quillet.db and the sensitive-word list
sensitive-words.txt (one word a line, optionally "word<TAB>replacement"; edit it
while the service runs, it is reread on change). The lexicon is built with the
program (quillet-lexicon.txt next to the executable); a lexicon.txt in DIR or
--lexicon FILE takes its place. The language model is read from the folder
where Debian's sunpinyin-data installs it (lm_sc.t3g and pydict_sc.bin), or
from --model DIR; the model data is by the SunPinyin developers, licensed under
CC BY-SA 3.0 (https://creativecommons.org/licenses/by-sa/3.0/). A second,
word-level model gives the checker a second opinion when Debian's
libime-data-language-model is installed (zh_CN.lm by the fcitx developers,
LGPL-2.1-or-later), or from --word-model FILE; without it (or with
--word-model none) the checker uses the first model alone.
Options may come in any order after the subcommand.
)";

struct Arguments
{
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool vip = false;
    bool noRegister = false;
    bool trustProxy = false;
    bool help = false;
    std::string error;
};

Arguments parseArguments(int argc, char** argv, int first)
{
    Arguments args;
    static const char* const withValue[] = {"--listen", "--data",  "--lexicon",    "--public-url", "--threads",
                                            "--types",  "--model", "--hash-slots", "--database",   "--word-model"};
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--vip") {
            args.vip = true;
        } else if (a == "--no-register") {
            args.noRegister = true;
        } else if (a == "--trust-proxy") {
            args.trustProxy = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a, value;
            const size_t eq = a.find('=');
            bool known = false;
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
            }
            for (const char* option : withValue)
                known = known || name == option;
            if (!known) {
                args.error = "unknown option " + name;
                return args;
            }
            if (eq == std::string::npos) {
                if (i + 1 >= argc) {
                    args.error = "option " + name + " needs a value";
                    return args;
                }
                value = argv[++i];
            }
            args.options[name] = value;
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

std::string defaultDataDir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/quillet-service";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/quillet-service";
}

bool makeDirs(const std::string& path)
{
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        partial = path.substr(0, end);
        if (!partial.empty())
            mkdir(partial.c_str(), 0700);
        start = end + 1;
    }
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // The folder holds users' dictionaries, reports and password hashes: an
    // existing one that others may read is closed too.
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        std::cerr << "quillet-service: warning: cannot make " << path << " private to its owner\n";
    return true;
}

bool fileExists(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string executableDir()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string lexiconPath(const Arguments& args, const std::string& dataDir)
{
    const auto it = args.options.find("--lexicon");
    if (it != args.options.end())
        return it->second;
    if (fileExists(dataDir + "/lexicon.txt"))
        return dataDir + "/lexicon.txt";
    return executableDir() + "/quillet-lexicon.txt";
}

std::string dataDirOf(const Arguments& args)
{
    const auto it = args.options.find("--data");
    return it != args.options.end() ? it->second : defaultDataDir();
}

// The PostgreSQL URL from --database or QUILLET_DATABASE; empty for the SQLite file.
std::string databaseOf(const Arguments& args)
{
    const auto it = args.options.find("--database");
    if (it != args.options.end())
        return it->second;
    const char* variable = std::getenv("QUILLET_DATABASE");
    return variable ? variable : "";
}

bool openStore(Store& store, const Arguments& args)
{
    const std::string database = databaseOf(args);
    std::string location;
    if (!database.empty()) {
        if (!Store::isDatabaseUrl(database)) {
            std::cerr << "quillet-service: --database wants a postgresql:// URL\n";
            return false;
        }
        location = database;
    } else {
        const std::string dataDir = dataDirOf(args);
        if (!makeDirs(dataDir)) {
            std::cerr << "quillet-service: cannot create the data folder " << dataDir << "\n";
            return false;
        }
        location = dataDir + "/quillet.db";
    }
    std::string error;
    if (!store.open(location, &error)) {
        std::cerr << "quillet-service: " << error << "\n";
        return false;
    }
    return true;
}

bool loadLexicon(Lexicon& lexicon, const Arguments& args, const std::string& dataDir)
{
    std::string error;
    if (!lexicon.load(lexiconPath(args, dataDir), &error)) {
        std::cerr << "quillet-service: " << error << "\n";
        return false;
    }
    return true;
}

bool loadModel(LanguageModel& model, const Arguments& args)
{
    const auto it = args.options.find("--model");
    std::string error;
    if (!model.load(it != args.options.end() ? it->second : LanguageModel::kDefaultFolder, &error)) {
        std::cerr << "quillet-service: " << error << "\n";
        return false;
    }
    return true;
}

// The optional word model: from --word-model FILE (an error when it cannot be
// read), from where Debian installs it, or none (--word-model none, or
// nothing installed, with a note when verbose).
bool loadWordModel(WordModel& words, const Arguments& args, bool verbose)
{
    const auto it = args.options.find("--word-model");
    if (it != args.options.end() && it->second == "none")
        return true;
    std::string error;
    if (it != args.options.end()) {
        if (!words.load(it->second, &error)) {
            std::cerr << "quillet-service: " << error << "\n";
            return false;
        }
        return true;
    }
    if (!words.load(WordModel::kDefaultPath, &error) && verbose)
        std::cerr << "quillet-service: " << error << "; checking without it\n";
    return true;
}

int commandServe(const Arguments& args)
{
    std::string listen = "127.0.0.1:8790";
    if (args.options.count("--listen"))
        listen = args.options.at("--listen");
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        std::cerr << "quillet-service: --listen wants HOST:PORT\n";
        return 2;
    }
    std::string host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (*end || port < 0 || port > 65535 || colon + 1 == listen.size()) {
        std::cerr << "quillet-service: bad port in " << listen << "\n";
        return 2;
    }

    Service::Settings settings;
    settings.dataDir = dataDirOf(args);
    settings.openRegistration = !args.noRegister;
    settings.trustProxy = args.trustProxy;
    if (args.options.count("--hash-slots"))
        settings.hashSlots = std::max(1, std::atoi(args.options.at("--hash-slots").c_str()));
    if (args.options.count("--threads"))
        settings.threads = std::max(2, std::atoi(args.options.at("--threads").c_str()));
    if (args.options.count("--public-url")) {
        settings.publicUrl = args.options.at("--public-url");
        if (settings.publicUrl.empty() || settings.publicUrl.back() != '/')
            settings.publicUrl += '/';
    }

    Store store;
    if (!openStore(store, args))
        return 1;
    Lexicon lexicon;
    if (!loadLexicon(lexicon, args, settings.dataDir))
        return 1;
    LanguageModel model;
    if (!loadModel(model, args))
        return 1;
    WordModel words;
    if (!loadWordModel(words, args, true))
        return 1;
    if (!store.database()->shared())
        Service::ensureSensitiveFile(settings.dataDir);

    // Signals are taken by one thread with sigwait(), which then stops the
    // server from outside any signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Service service(store, lexicon, model, settings, &words);
    const int bound = service.bind(host, int(port));
    if (bound < 0) {
        std::cerr << "quillet-service: cannot listen on " << listen << "\n";
        return 1;
    }
    std::thread waiter([&service, signals] {
        int received = 0;
        sigwait(&signals, &received);
        service.stop();
    });
    const bool v6 = host.find(':') != std::string::npos;
    std::cout << "quillet-service: listening on http://" << (v6 ? "[" + host + "]" : host) << ":" << bound << "/"
              << std::endl;
    const bool ok = service.run();
    if (waiter.joinable()) {
        // The server may also end by itself; wake the waiter so it can finish.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    std::cout << "quillet-service: stopped" << std::endl;
    return ok ? 0 : 1;
}

int commandUser(const Arguments& args)
{
    if (args.positional.size() < 2) {
        std::cerr << "quillet-service: user add|list|remove, see --help\n";
        return 2;
    }
    const std::string& action = args.positional[1];
    Store store;
    if (!openStore(store, args))
        return 1;
    if (action == "add" && args.positional.size() == 3) {
        const std::string& name = args.positional[2];
        std::string password;
        std::getline(std::cin, password);
        while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
            password.pop_back();
        if (Store::validPassword(password) && !Store::strongEnoughPassword(password)) {
            std::cerr << "quillet-service: the password must have at least " << Store::kMinNewPassword
                      << " characters\n";
            return 1;
        }
        switch (store.addUser(name, password, args.vip)) {
        case Store::AddResult::Added:
            std::cout << "added user " << name << (args.vip ? " (VIP)" : "") << "\n";
            return 0;
        case Store::AddResult::Exists:
            std::cerr << "quillet-service: user " << name << " exists already\n";
            return 1;
        case Store::AddResult::Invalid:
            std::cerr << "quillet-service: invalid name or password (name: 1-64 characters, password: 8-500 "
                         "characters on standard input)\n";
            return 1;
        case Store::AddResult::Failed:
            std::cerr << "quillet-service: could not store the user\n";
            return 1;
        }
    }
    if (action == "list" && args.positional.size() == 2) {
        for (const Store::User& user : store.listUsers())
            std::cout << user.name << "\t" << (user.vip ? "vip" : "-") << "\t" << user.words << " words\n";
        return 0;
    }
    if (action == "remove" && args.positional.size() == 3) {
        if (store.removeUser(args.positional[2])) {
            std::cout << "removed user " << args.positional[2] << "\n";
            return 0;
        }
        std::cerr << "quillet-service: no user " << args.positional[2] << "\n";
        return 1;
    }
    std::cerr << "quillet-service: user add NAME | user list | user remove NAME, see --help\n";
    return 2;
}

int commandWords(const Arguments& args)
{
    const std::string& action = args.positional.size() >= 2 ? args.positional[1] : std::string();
    if (databaseOf(args).empty()) {
        std::cerr << "quillet-service: with the SQLite store the sensitive words are the file " << dataDirOf(args)
                  << "/" << Service::kSensitiveFile << "; edit it (words needs --database)\n";
        return 2;
    }
    Store store;
    if (!openStore(store, args))
        return 1;
    Database& db = *store.database();
    const size_t count = args.positional.size();
    if (action == "add" && (count == 3 || count == 4)) {
        const std::string& word = args.positional[2];
        const std::string replacement = count == 4 ? args.positional[3] : std::string();
        if (!isValidUtf8(word) || !isValidUtf8(replacement) || word.empty() || word.size() > 200 ||
            replacement.size() > 200) {
            std::cerr << "quillet-service: a word is 1 to 200 bytes of UTF-8\n";
            return 1;
        }
        if (!db.addSensitiveWord(word, replacement)) {
            std::cerr << "quillet-service: could not store the word\n";
            return 1;
        }
        std::cout << "added " << word << "\n";
        return 0;
    }
    if (action == "remove" && count == 3) {
        if (db.removeSensitiveWord(args.positional[2])) {
            std::cout << "removed " << args.positional[2] << "\n";
            return 0;
        }
        std::cerr << "quillet-service: no word " << args.positional[2] << "\n";
        return 1;
    }
    if (action == "list" && count == 2) {
        for (const auto& [word, replacement] : db.sensitiveWords())
            std::cout << word << (replacement.empty() ? "" : "\t" + replacement) << "\n";
        return 0;
    }
    std::cerr << "quillet-service: words add WORD [REPLACEMENT] | words remove WORD | words list, see --help\n";
    return 2;
}

int commandCheck(const Arguments& args)
{
    const std::string dataDir = dataDirOf(args);
    Lexicon lexicon;
    if (!loadLexicon(lexicon, args, dataDir))
        return 1;
    LanguageModel model;
    if (!loadModel(model, args))
        return 1;
    WordModel words;
    if (!loadWordModel(words, args, false))
        return 1;
    Checker::Options options;
    if (args.options.count("--types")) {
        options.homophone = false;
        std::string types = args.options.at("--types") + ",";
        for (size_t start = 0, comma; (comma = types.find(',', start)) != std::string::npos; start = comma + 1) {
            const std::string t = types.substr(start, comma - start);
            if (t == "tong_yin")
                options.homophone = true;
            else if (t == "xing_jin")
                options.shape = true;
            else if (t == "min_gan_ci")
                options.sensitive = true;
            else if (t == "skip")
                options.collocation = true;
            else if (!t.empty()) {
                std::cerr << "quillet-service: unknown check type " << t << "\n";
                return 2;
            }
        }
    }
    SensitiveList sensitive;
    sensitive.load(dataDir + "/" + Service::kSensitiveFile);
    Checker checker(lexicon, model, &words);
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::json errors = nlohmann::json::array();
        for (const Finding& f : checker.check(line, options, &sensitive)) {
            nlohmann::json suggestions = nlohmann::json::array();
            for (const auto& s : f.suggestions)
                suggestions.push_back(s.first);
            errors.push_back({{"text", f.text}, {"type", f.type}, {"spans", f.spans}, {"suggestions", suggestions}});
        }
        // One answer a line as it is made: a caller may wait for it before sending the next.
        std::cout << nlohmann::json{{"errors", errors}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Everything the service writes (database, journals, the starter word list)
    // is its owner's alone.
    umask(077);
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "quillet-service " << kVersion << "\n"
                  << LanguageModel::kAttribution << "\n"
                  << WordModel::kAttribution << (WordModel::supported() ? "" : " (not built in)") << "\n";
        return 0;
    }
    const Arguments args = parseArguments(argc, argv, 1);
    if (args.help) {
        std::cout << kUsage;
        return 0;
    }
    if (!args.error.empty()) {
        std::cerr << "quillet-service: " << args.error << "\n";
        return 2;
    }
    if (command == "serve")
        return commandServe(args);
    if (command == "user")
        return commandUser(args);
    if (command == "words")
        return commandWords(args);
    if (command == "check")
        return commandCheck(args);
    std::cerr << "quillet-service: unknown command " << command << "; see --help\n";
    return 2;
}
