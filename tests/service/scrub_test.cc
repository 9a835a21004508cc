#include "service/scrub.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.h"

namespace kelp {
namespace {

using platform::sim::SimDesktop;

class ScrubTest : public ::testing::Test {
 protected:
  void scrub(std::vector<std::pair<std::string, std::string>> env) {
    sim.env = std::move(env);
    scrubSecretsFromOwnEnvironment(sim.environment(), sim.workspace());
  }
  bool kept(const std::string& name) const { return sim.envValue(name).has_value(); }

  SimDesktop sim;
};

TEST_F(ScrubTest, NamesWithSecretWordsAreRemovedWhateverTheirValue) {
  scrub({{"GITHUB_TOKEN", "plain"},
         {"MONKEYS", "x"},  // "KEY" inside a longer word
         {"AUTHOR", "Jane"},
         {"api_key", "x"},  // matched after upper-casing
         {"DB_PASSWD", ""},
         {"MY_CREDENTIALS", "x"},
         {"CLIENT_SECRET", "x"},
         {"USER_PASSWORD", "x"}});
  EXPECT_TRUE(sim.env.empty());
}

TEST_F(ScrubTest, AgentVariablesAndAskpassAreAlwaysKept) {
  scrub({{"SSH_AUTH_SOCK", "/nonexistent/agent.sock"},
         {"SSH_AGENT_PID", "99"},
         {"GPG_AGENT_INFO", "sk-looks-like-a-key"},
         {"GPG_TTY", "/dev/pts/3"},
         {"ssh_auth_sock", "x"},
         {"SUDO_ASKPASS", "ghp_abcdef"},
         {"git_askpass_token", "x"}});
  EXPECT_EQ(sim.env.size(), 7u);
}

TEST_F(ScrubTest, SecretNamedVariablePointingAtExistingFileIsKept) {
  sim.existingPaths = {"/home/me/.config/key.pem", "/srv/keys"};
  scrub({{"API_KEY", "/home/me/.config/key.pem"},
         {"KEYS_DIR", "/srv/keys"},
         {"OTHER_KEY", "/home/me/missing.pem"},
         {"RELATIVE_KEY", "home/me/.config/key.pem"}});
  EXPECT_TRUE(kept("API_KEY"));
  EXPECT_TRUE(kept("KEYS_DIR"));
  EXPECT_FALSE(kept("OTHER_KEY"));
  EXPECT_FALSE(kept("RELATIVE_KEY"));
}

TEST_F(ScrubTest, TokenShapedValuesAreRemovedCaseSensitively) {
  scrub({{"A", "sk-abc"},
         {"B", "AKIAIOSFODNN7EXAMPLE"},
         {"C", "eyJhbGciOi"},
         {"D", "glpat-xyz"},
         {"E", "github_pat_11"},
         {"F", "Sk-abc"},  // other letter case is not a token prefix
         {"G", "akia123"},
         {"H", "task-sk-abc"}});
  EXPECT_FALSE(kept("A"));
  EXPECT_FALSE(kept("B"));
  EXPECT_FALSE(kept("C"));
  EXPECT_FALSE(kept("D"));
  EXPECT_FALSE(kept("E"));
  EXPECT_TRUE(kept("F"));
  EXPECT_TRUE(kept("G"));
  EXPECT_TRUE(kept("H"));
}

TEST_F(ScrubTest, OrdinaryVariablesAreLeftAlone) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", "/home/me"}, {"LANG", "ko_KR.UTF-8"}, {"TERM", "xterm"}};
  scrub(env);
  EXPECT_EQ(sim.env, env);
  scrub({});
  EXPECT_TRUE(sim.env.empty());
}

TEST_F(ScrubTest, RemovesByTheUnchangedName) {
  scrub({{"Api_Key", "x"}, {"API_KEY_OTHER", "y"}, {"keep", "z"}});
  ASSERT_EQ(sim.env.size(), 1u);
  EXPECT_EQ(sim.env[0].first, "keep");
}

TEST_F(ScrubTest, NamesAreUpperCasedWithFullUnicodeCaseMapping) {
  // "ß" upper-cases to "SS", so "db_paßwd" reads as DB_PASSWD; an accented
  // letter stays a different letter.
  scrub({{"db_paßwd", "x"}, {"tokén", "y"}});
  EXPECT_FALSE(kept("db_paßwd"));
  EXPECT_TRUE(kept("tokén"));
}

}  // namespace
}  // namespace kelp
