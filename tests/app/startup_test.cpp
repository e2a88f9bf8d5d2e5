// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "download/context.h"
#include "link/loader_file.h"
#include "sim/loader_image.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Sets an environment variable for one test and puts the old value back.
class EnvironmentVariable {
  public:
    // The old value is copied into a string before the variable changes, since a later setenv may
    // overwrite or free what getenv returned. A nullopt value removes the variable, which is not
    // the same as setting it to an empty string.
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time from its own destructor.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Stays empty when the variable did not exist, so that the destructor unsets it again instead
    // of leaving an empty value behind.
    std::optional<std::string> old_;
};

// An installed tree in a temporary directory: a user's configuration, the
// station's directory, the program's directory and the share directory.
struct LoaderPlaces {
    // Must come first: the members are initialised in order of declaration and the paths below are
    // built from it.
    TempDir dir;
    fs::path config = dir / "config";
    fs::path user = config / "korvel-dl";
    fs::path station = dir / "etc" / "korvel-dl";
    fs::path bin = dir / "usr" / "bin";
    fs::path share = dir / "usr" / "share" / "korvel-dl";

    // Makes the directory with its parents and puts a loader into it. Until this is called a place
    // is only a path, with nothing on disk. The one line written carries no simulator mark, which
    // the last test depends on.
    static void put(const fs::path& directory) {
        fs::create_directories(directory);
        std::ofstream(directory / "flashldr.rec") << "S0030000FC\n";
    }
    // Only bin and station are passed in. The user's directory has to come from the environment
    // and share from bin, so usr/bin and usr/share/korvel-dl must keep their position relative to
    // each other.
    fs::path loader() const { return completeLoaderPath("flashldr.rec", bin.string(), station); }
};

TEST(LoaderLookup, UserThenStationThenBesideTheProgramThenShare) {
    struct Case {
        bool user, station, beside, share;
        const char* expected;  // "user", "station", "bin" or "share"
    };
    const Case cases[] = {
        {true, true, true, true, "user"},    {false, true, true, true, "station"},
        {false, false, true, true, "bin"},   {false, false, false, true, "share"},
        {true, false, false, true, "user"},  {false, true, false, true, "station"},
        {false, false, false, false, "bin"},  // none: the failure names the usual place
    };
    for (const Case& c : cases) {
        // Each row gets a new tree, so no loader from the row before can be found. The variable is
        // declared after the tree and is therefore put back before the tree goes.
        LoaderPlaces places;
        EnvironmentVariable xdg("XDG_CONFIG_HOME", places.config.string());
        if (c.user) LoaderPlaces::put(places.user);
        if (c.station) LoaderPlaces::put(places.station);
        if (c.beside) LoaderPlaces::put(places.bin);
        if (c.share) LoaderPlaces::put(places.share);
        const std::string want = c.expected;
        const fs::path expected = want == "user"      ? places.user
                                  : want == "station" ? places.station
                                  : want == "bin"     ? places.bin
                                                      : places.share;
        EXPECT_EQ(places.loader(), expected / "flashldr.rec")
            << c.user << c.station << c.beside << c.share;
        // completeLoaderPath gives a path even when nothing is there, so this call is what tells a
        // found loader from the fallback: in the last row the path is in bin, yet there is no
        // value here.
        EXPECT_EQ(findLoaderFile(places.bin.string(), places.station).has_value(),
                  c.user || c.station || c.beside || c.share);
    }
}

TEST(LoaderLookup, WithoutXdgConfigHomeTheUsersOwnIsInHomeDotConfig) {
    LoaderPlaces places;
    // Unset explicitly, because the account running the tests may define it and the lookup would
    // then go there instead of to HOME.
    EnvironmentVariable xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvironmentVariable home("HOME", places.dir.path().string());
    LoaderPlaces::put(places.dir / ".config" / "korvel-dl");
    // With a second loader here the test also shows that the home directory wins, not just that it
    // is searched.
    LoaderPlaces::put(places.station);
    EXPECT_EQ(places.loader(), places.dir / ".config" / "korvel-dl" / "flashldr.rec");
}

TEST(LoaderLookup, ADirectoryOfTheLoadersNameIsPassedOver) {
    LoaderPlaces places;
    EnvironmentVariable xdg("XDG_CONFIG_HOME", places.config.string());
    // The directory sits where the user's loader would be. A test for mere existence would stop at
    // it and never reach the share directory.
    fs::create_directories(places.user / "flashldr.rec");
    LoaderPlaces::put(places.share);
    EXPECT_EQ(places.loader(), places.share / "flashldr.rec");
}

TEST(LoaderLookup, AnyOtherLoaderPathStaysAsGiven) {
    LoaderPlaces places;
    EnvironmentVariable xdg("XDG_CONFIG_HOME", places.config.string());
    LoaderPlaces::put(places.user);
    // The user's directory holds a loader, so a lookup that went by the last part of the path
    // would replace the first and third of these. Only the bare name is searched for.
    for (const std::string given : {"/opt/receiver/flashldr.rec", "other.rec", "./flashldr.rec"})
        EXPECT_EQ(completeLoaderPath(given, places.bin.string(), places.station), given);
}

TEST(LoaderLookup, VersionTextNamesTheLoaderOrEveryPlaceLookedIn) {
    LoaderPlaces places;
    EnvironmentVariable xdg("XDG_CONFIG_HOME", places.config.string());
    EXPECT_EQ(describeLoaderFile(places.bin.string(), places.station),
              "Flash loader: none found in " + places.user.string() + ", " +
                  places.station.string() + ", " + places.bin.string() + ", " +
                  places.share.string());
    LoaderPlaces::put(places.station);
    EXPECT_EQ(describeLoaderFile(places.bin.string(), places.station),
              "Flash loader: " + (places.station / "flashldr.rec").string());
}

TEST(LoaderLookup, TheSimulatorsLoaderIsNamedAsSuchAndNoneNamesWhereToPutOne) {
    LoaderPlaces places;
    EnvironmentVariable xdg("XDG_CONFIG_HOME", places.config.string());
    const std::string none = noLoaderText(places.bin.string(), places.station);
    EXPECT_EQ(none, "No flash loader found in " + places.user.string() + ", " +
                        places.station.string() + ", " + places.bin.string() + ", " +
                        places.share.string() + ": put your receiver's flashldr.rec into " +
                        places.user.string() + " or " + places.station.string() +
                        ", or name it with --loader FILE");
    fs::create_directories(places.bin);
    // The checks below read this file, so a failed write ends the test here.
    ASSERT_TRUE(kvsim::writeLoaderFile((places.bin / "flashldr.rec").string()));
    EXPECT_TRUE(isSimulatorLoader(places.bin / "flashldr.rec"));
    EXPECT_EQ(describeLoaderFile(places.bin.string(), places.station),
              "Flash loader: " + (places.bin / "flashldr.rec").string() +
                  " (the simulated receiver's, for kvsim only)");
    LoaderPlaces::put(places.station);  // a receiver's own, without the mark
    // Both files have the same name, so the answer has to come from what is in them.
    EXPECT_FALSE(isSimulatorLoader(places.station / "flashldr.rec"));
}

}  // namespace
}  // namespace korvel
