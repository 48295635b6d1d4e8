/*
 * Checks how the session type is told from environment variables and how Qt's platform is chosen
 * from it. The variables to read come from a map through Env, while the choice is written to the
 * real QT_QPA_PLATFORM, so the QtPlatform fixture clears that variable before each of its tests.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "platform/Session.h"

using platform::ChooseQtPlatform;
using platform::Environment;

namespace {

Environment Env(std::map<std::string, std::string> values) {
    // The map is copied into the function, which may therefore outlive the caller's. A name that
    // is missing gives nullopt, unlike one that is set but empty.
    return [values](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Session, WaylandWhenTheSessionSaysSo) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool wayland;
    };
    // Either a socket name or the session type is enough. An empty WAYLAND_DISPLAY counts as not
    // set, and DISPLAY does not speak against Wayland, since XWayland sets it too.
    const std::vector<Case> cases = {
        {"X11 desktop", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false},
        {"nothing said", {}, false},
        {"compositor socket", {{"WAYLAND_DISPLAY", "wayland-1"}}, true},
        {"socket and XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, true},
        {"session type only", {{"XDG_SESSION_TYPE", "wayland"}}, true},
        {"empty socket name", {{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}}, false},
        {"tty session", {{"XDG_SESSION_TYPE", "tty"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::WaylandSession(Env(c.env)), c.wayland) << c.name;
}

class QtPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("QT_QPA_PLATFORM");
        qunsetenv("QT_QPA_PLATFORM");
        // A fatal failure in SetUp skips the test body.
        ASSERT_TRUE(plugins_.isValid() && empty_.isValid());
        // The file stays empty: the plugin is looked for and not loaded here.
        QFile plugin(plugins_.filePath("libqwayland-generic.so"));
        ASSERT_TRUE(plugin.open(QIODevice::WriteOnly));
    }
    void TearDown() override { qputenv("QT_QPA_PLATFORM", saved_); }

    QByteArray saved_;
    QTemporaryDir plugins_, empty_;
};

TEST_F(QtPlatform, WaylandSessionTakesQtsWaylandPlatform) {
    // The plugin lies in the second directory, so the search must go on past the first. An empty
    // result means there is nothing to tell the user.
    EXPECT_EQ(ChooseQtPlatform(Env({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
                               {empty_.path(), plugins_.path()}),
              "");
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "wayland");
}

TEST_F(QtPlatform, X11SessionLeavesQtToItself) {
    // The plugin is there to be found, so it is the session that decides.
    EXPECT_EQ(ChooseQtPlatform(Env({{"DISPLAY", ":0"}}), {plugins_.path()}), "");
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
}

TEST_F(QtPlatform, UsersChoiceStands) {
    // The user's choice is given only through Env. The real variable staying unset shows that
    // nothing was written, and the empty result that the absent plugin is no complaint then.
    EXPECT_EQ(ChooseQtPlatform(Env({{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "xcb"}}),
                               {empty_.path()}),
              "");
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
}

TEST_F(QtPlatform, WithoutTheWaylandPluginSaysWhatToInstall) {
    const std::string why =
        ChooseQtPlatform(Env({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}), {empty_.path()});
    // Only the package name is looked for, so the rest of the message can be reworded freely.
    EXPECT_NE(why.find("qt6-wayland"), std::string::npos) << why;
    // Never the X11 road through XWayland without the user asking for it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
}

TEST(Session, OffscreenIsNotWayland) {
    // Has to come before CurrentSession is asked for its windows.
    platform::LoadSession();
    EXPECT_TRUE(platform::CurrentSession().windows->PlacesOwnWindows());
    EXPECT_EQ(platform::CurrentSession().windows->FreezeForOverlay(), nullptr);
}

}  // namespace
