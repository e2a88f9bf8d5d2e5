// SPDX-License-Identifier: MIT
#include "records/records_target.h"

#include "base/user_dirs.h"
#include "records/record_spool.h"
#include "records/sqlite_store.h"

namespace korvel {
namespace {

// Turns the text that names a records place into a target, and a target into a store that can
// append. Parsing only looks at the text; opening wraps either kind of target in a SpooledStore,
// which connects on first use. The password stays in the target's url for connecting, while names
// for logs and outbox keys go through withoutPassword.
constexpr std::string_view kSqlitePrefix = "sqlite:";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "a=1&password=x&b=2" without the password parameter.
std::string withoutPasswordParameter(std::string_view query) {
    std::string kept;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        if (!startsWith(item, "password=") && !item.empty()) {
            if (!kept.empty()) kept += '&';
            kept += item;
        }
        // The last item has no '&' after it; going on would add 1 to npos, which wraps to 0, and
        // the loop would not end.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return kept;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t blanksEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// Where a keyword's value that starts at `at` ends: at a blank, or past its
// closing quote when quoted in '' (with \\ escapes in either form).
std::size_t valueEnd(std::string_view text, std::size_t at) {
    // A quoted value may hold blanks: from the quote in "'a b' user=u" the end is 5, just past the
    // closing quote. A backslash skips the next character, so an escaped quote does not end the
    // value.
    const bool quoted = at < text.size() && text[at] == '\'';
    for (at += quoted ? 1 : 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size())
            ++at;
        else if (quoted && text[at] == '\'')
            return at + 1;
        else if (!quoted && isBlank(text[at]))
            return at;
    }
    return at;
}

// "host=db password=x user=u" (libpq's keyword form, blanks around '='
// allowed) without the password.
std::string withoutPasswordKeyword(std::string_view text) {
    std::string kept;
    for (std::size_t at = blanksEnd(text, 0); at < text.size(); at = blanksEnd(text, at)) {
        // The item is copied from here to the end of its value, so blanks around '=' and quotes
        // stay as written; the blanks between items become one space.
        const std::size_t start = at;
        while (at < text.size() && text[at] != '=' && !isBlank(text[at])) ++at;
        const std::string_view key = text.substr(start, at - start);
        at = blanksEnd(text, at);
        if (at < text.size() && text[at] == '=') at = blanksEnd(text, at + 1);
        at = valueEnd(text, at);
        if (key != "password")
            kept += (kept.empty() ? "" : " ") + std::string(text.substr(start, at - start));
    }
    return kept;
}

}  // namespace

std::filesystem::path defaultRecordsPath() {
    return userDirectory("XDG_DATA_HOME", ".local/share") / "units.sqlite";
}

std::optional<RecordsTarget> parseRecordsTarget(std::string_view text, std::string& error) {
    RecordsTarget target;
    // Set for every kind of target, since a server's records wait in this file.
    target.file = defaultRecordsPath();
    if (text.empty()) return target;
    // A bare "sqlite:" without a path is not accepted and ends in the error below.
    if (startsWith(text, kSqlitePrefix) && text.size() > kSqlitePrefix.size()) {
        target.file = std::string(text.substr(kSqlitePrefix.size()));
        return target;
    }
    if (startsWith(text, "postgresql://") || startsWith(text, "postgres://")) {
        target.kind = RecordsTarget::Kind::Postgres;
        target.url = std::string(text);
        return target;
    }
    error = "records go to sqlite:PATH or a postgresql:// URL, not '" + withoutPassword(text) + "'";
    return std::nullopt;
}

std::string withoutPassword(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return withoutPasswordKeyword(url);
    const std::size_t authorityStart = scheme + 3;
    const std::size_t authorityEnd = url.find_first_of("/?", authorityStart);
    // With no path or query authorityEnd is npos, and substr cuts the oversized length at the end
    // of the text.
    const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    std::string text(url.substr(0, authorityStart));
    // The user information ends at the last '@' of the authority; its
    // password follows the first ':'.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        text += user.substr(0, user.find(':'));
        text += authority.substr(at);
    } else {
        text += authority;
    }
    if (authorityEnd == std::string_view::npos) return text;
    std::string_view rest = url.substr(authorityEnd);
    const std::size_t question = rest.find('?');
    text += rest.substr(0, question);
    if (question != std::string_view::npos) {
        const std::string query = withoutPasswordParameter(rest.substr(question + 1));
        // When the password was the only parameter, the '?' goes too.
        if (!query.empty()) text += "?" + query;
    }
    return text;
}

std::string describeTarget(const RecordsTarget& target) {
    return target.kind == RecordsTarget::Kind::Sqlite ? target.file.string()
                                                      : withoutPassword(target.url);
}

std::filesystem::path waitingFile(const RecordsTarget& target) {
    if (target.kind == RecordsTarget::Kind::Postgres) return target.file;
    // A separate file, because here the target's own file is the one that cannot take the record.
    return userStateDirectory() / "records-waiting.sqlite";
}

// Opens no file and no connection, so a place that is away shows up only in the first append or
// history, through lastError().
std::unique_ptr<RecordStore> openRecordStore(const RecordsTarget& target, std::string& /*error*/,
                                             const CancelToken* stop) {
    if (target.kind == RecordsTarget::Kind::Postgres)
        return std::make_unique<SpooledStore>(target.url, target.file, stop);
    // A file that is locked, read-only or full keeps nothing: the record
    // waits as it would for a server.
    const std::filesystem::path file = target.file;
    // The "sqlite:" name is the outbox key for this file. The lambda owns a copy of the path
    // because it runs later, when the target may be gone.
    return std::make_unique<SpooledStore>(
        "sqlite:" + file.string(),
        [file](std::string& why) -> std::unique_ptr<RecordStore> {
            return SqliteStore::open(file, why);
        },
        waitingFile(target));
}

AppendResult appendRecord(const RecordsTarget& target, const UnitRecord& record, std::string& error,
                          const CancelToken* stop) {
    const std::unique_ptr<RecordStore> store = openRecordStore(target, error, stop);
    if (!store) return AppendResult::Failed;
    const AppendResult result = store->append(record);
    // Empty after Stored, so this also clears text the caller's string held before.
    error = store->lastError();
    return result;
}

}  // namespace korvel
