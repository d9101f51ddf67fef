// The user name, asked in a forked child that first takes the identity under
// test (the parent keeps its own).
#include "account/user_name.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vexa {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kNoAccount = 54321;  // an ID the account database does not list

enum class Change { None, RealAndEffective, EffectiveOnly };

// The name the child reported; "!" when it could not take the identity.
std::string userNameAs(uid_t uid, Change change) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "!";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const bool changed =
            change == Change::None ||
            (change == Change::RealAndEffective ? ::setuid(uid) : ::seteuid(uid)) == 0;
        const std::string name = changed ? currentUserName() : "!";
        const bool sent =
            ::write(channel[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string name;
    char chunk[256];
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;) {
        name.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return name;
}

TEST(UserNameTest, NameOfTheEffectiveUserOrItsNumber) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing the user ID needs root";
    }
    ASSERT_EQ(::getpwuid(kNoAccount), nullptr) << "the test needs an ID without an account";
    struct Case {
        uid_t uid;
        Change change;
        const char* name;
    };
    for (const Case& c :
         {Case{0, Change::None, "root"}, Case{kNobody, Change::RealAndEffective, "nobody"},
          Case{kNobody, Change::EffectiveOnly, "nobody"},
          Case{kNoAccount, Change::RealAndEffective, "54321"},
          Case{kNoAccount, Change::EffectiveOnly, "54321"}}) {
        SCOPED_TRACE(testing::Message() << c.uid << " " << static_cast<int>(c.change));
        EXPECT_EQ(userNameAs(c.uid, c.change), c.name);
    }
}

}  // namespace
}  // namespace vexa
