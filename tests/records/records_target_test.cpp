// SPDX-License-Identifier: MIT
#include "records/records_target.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace korvel {
namespace {

// A place is recognized by its prefix alone: sqlite: with a path, or a PostgreSQL URL in either of
// its two spellings. Anything else is refused with a message instead of being guessed at.
TEST(RecordsTarget, TextsNameAFileOrAServer) {
    struct Case {
        const char* text;
        std::optional<RecordsTarget::Kind> kind;  // none: refused
        const char* where;                        // the file or the URL
    };
    // The path is kept as written, relative or not, and a URL keeps its password, which is needed
    // to connect. Refused are a prefix without a path, a bare file name, libpq's keyword form and
    // the URL of another database.
    const Case cases[] = {
        {"sqlite:/srv/line/units.sqlite", RecordsTarget::Kind::Sqlite, "/srv/line/units.sqlite"},
        {"sqlite:relative.sqlite", RecordsTarget::Kind::Sqlite, "relative.sqlite"},
        {"postgresql://line-db/records", RecordsTarget::Kind::Postgres,
         "postgresql://line-db/records"},
        {"postgres://u:pw@line-db/records", RecordsTarget::Kind::Postgres,
         "postgres://u:pw@line-db/records"},
        {"sqlite:", std::nullopt, ""},
        {"units.sqlite", std::nullopt, ""},
        {"host=line-db dbname=records", std::nullopt, ""},
        {"mysql://u:pw@line-db/records", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto target = parseRecordsTarget(c.text, error);
        ASSERT_EQ(target.has_value(), c.kind.has_value()) << c.text;
        if (!target) {
            EXPECT_NE(error.find("sqlite:PATH or a postgresql:// URL"), std::string::npos);
            // The mysql case carries a password, so this fails if the refusal repeats the rejected
            // text unchanged.
            EXPECT_EQ(error.find("pw"), std::string::npos) << error;
            // A refused text has no target, so the checks below, which dereference it, must not
            // run.
            continue;
        }
        EXPECT_EQ(target->kind, *c.kind) << c.text;
        EXPECT_EQ(target->kind == RecordsTarget::Kind::Sqlite ? target->file.string() : target->url,
                  c.where);
    }
}

// The result is for display and for naming a server in the local file, so everything except the
// password has to stay recognizable.
TEST(RecordsTarget, PasswordsAreTakenOutOfUrls) {
    struct Case {
        const char* url;
        const char* shown;
    };
    // The user part ends at the last @ before the host: in line:p@ss@db, stopping at the first
    // would leave ss in the result. Colons of a port or inside [::1] are not password marks. A
    // password parameter goes together with its separator, and the question mark goes too when
    // nothing else follows. The key passfile stays, as it names a file and not a secret.
    const Case cases[] = {
        {"postgresql://line:pw@db.example/records", "postgresql://line@db.example/records"},
        {"postgresql://line@db.example/records", "postgresql://line@db.example/records"},
        {"postgresql://db.example:5433/records", "postgresql://db.example:5433/records"},
        {"postgresql://:pw@db/records", "postgresql://@db/records"},
        {"postgresql://line:p@ss@db/records", "postgresql://line@db/records"},
        {"postgresql://line:pw@[::1]:5432", "postgresql://line@[::1]:5432"},
        {"postgresql://line:pw@h1:5432,h2:5433/records?sslmode=require&password=pw&"
         "connect_timeout=3",
         "postgresql://line@h1:5432,h2:5433/records?sslmode=require&connect_timeout=3"},
        {"postgresql:///records?host=/run/pg&password=pw", "postgresql:///records?host=/run/pg"},
        {"postgresql://line:pw@db?password=pw", "postgresql://line@db"},
        {"postgresql://line:pw@db?password=pw&password=again", "postgresql://line@db"},
        {"postgresql://line@db/records?passfile=/etc/korvel/pgpass",
         "postgresql://line@db/records?passfile=/etc/korvel/pgpass"},
        // libpq's keyword form, which is refused as a place but echoed.
        {"host=db password=secret user=line", "host=db user=line"},
        {"host=db password = secret dbname=records", "host=db dbname=records"},
        {"password='se cr\\'et' host=db", "host=db"},
        {"host=db passfile=/etc/korvel/pgpass", "host=db passfile=/etc/korvel/pgpass"},
    };
    for (const Case& c : cases) EXPECT_EQ(withoutPassword(c.url), c.shown) << c.url;
}

TEST(RecordsTarget, TheDefaultFileFollowsXdgDataHome) {
    const char* oldData = std::getenv("XDG_DATA_HOME");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> saved =
        oldData ? std::optional<std::string>(oldData) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    std::string error;
    // An empty text is not an error but asks for the default file.
    const auto target = parseRecordsTarget("", error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, RecordsTarget::Kind::Sqlite);
    EXPECT_EQ(target->file, "/srv/data/korvel-dl/units.sqlite");
    // A relative value is ignored, as the base directory rules say.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    // The expected path is built from HOME, so the check makes sense only where HOME is an
    // absolute path.
    if (home && *home == '/') {
        EXPECT_EQ(defaultRecordsPath(),
                  std::filesystem::path(home) / ".local/share/korvel-dl/units.sqlite");
    }
    // The environment belongs to the whole process, so later tests would otherwise see the changed
    // value. A variable that was unset is removed again, not set to an empty text.
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace korvel
