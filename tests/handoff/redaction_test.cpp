#include "handoff/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::handoff {
namespace {

// Fake secrets in the real formats, spelled out of parts so no scanner takes
// this file for a leak.
std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  while (out.size() < n) out += unit;
  out.resize(n);
  return out;
}

struct Planted {
  std::string_view kind;
  std::string text;    // realistic session text holding it
  std::string secret;  // what must not survive
};

std::vector<Planted> PlantedSecrets() {
  const std::string aws_id = "AKIA" + Repeat("Z7Q2XK", 16);
  const std::string aws_secret = Repeat("wJalrXUtnFEMI/K7MDENG+bPxRfiCY", 40);
  const std::string google = "AIza" + Repeat("SyD3k_9xQ-Lm", 35);
  const std::string azure = "DefaultEndpointsProtocol=https;AccountName=devstore;AccountKey=" +
                            Repeat("q9Zk3+Lm/Px7", 88) + "==;EndpointSuffix=core.windows.net";
  const std::string ghp = "ghp_" + Repeat("a1B2c3D4e5", 36);
  const std::string pat = "github_pat_" + Repeat("11ABCDEFG0", 22) + "_" + Repeat("xYz98", 59);
  const std::string glpat = "glpat-" + Repeat("Xy9_k2Lm-Q", 20);
  const std::string slack = "xoxb-" + Repeat("1234567890", 12) + "-" + Repeat("98765", 13) + "-" +
                            Repeat("AbCdEf12", 24);
  const std::string hook =
      "https://hooks.slack.com/services/T0123ABCD/B0456EFGH/" + Repeat("Qw3rTy", 24);
  const std::string stripe = "sk_live_" + Repeat("51HqLm9Zx", 24);
  const std::string npm = "npm_" + Repeat("Tq8LmZ2x", 36);
  const std::string pypi = "pypi-AgEIcHlwaS5vcmc" + Repeat("CJDk3-Mz_x8", 60);
  const std::string openai = "sk-proj-" + Repeat("Ab3_Cd4-Ef5", 74) + "T3BlbkFJ" + Repeat("Gh6Ij7", 74);
  const std::string anthropic = "sk-ant-api03-" + Repeat("Kl8_Mn9-Op0", 93) + "AA";
  const std::string jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." +
                          Repeat("SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c", 43);
  const std::string body = Repeat("MIIEowIBAAKCAQEA7x9Lq3Zp", 64);
  const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n" + body + "\n" +
                          "-----END RSA PRIVATE KEY-----";
  const std::string cut_pem = "-----BEGIN OPENSSH PRIVATE KEY----- " + body + " " + body.substr(0, 40);
  return {
      {"aws_access_key_id", "env | grep AWS\nAWS_ACCESS_KEY_ID=" + aws_id + "\nAWS_REGION=eu-west-1",
       aws_id},
      {"aws_secret_access_key", "aws_secret_access_key = " + aws_secret + "\n", aws_secret},
      {"google_api_key", "The key in web/src/config.js is " + google + ", maps still blank.", google},
      {"azure_connection_string", "AZURE_STORAGE_CONNECTION_STRING=\"" + azure + "\"", azure},
      {"github_token", "git clone https://" + ghp + "@github.com/acme/app.git failed", ghp},
      {"github_token", "export GH_TOKEN=" + pat, pat},
      {"gitlab_token", "curl --header \"PRIVATE-TOKEN: " + glpat + "\" https://gitlab.com/api", glpat},
      {"slack_token", "posting with " + slack + " to #deploys", slack},
      {"slack_webhook", "webhook: " + hook, hook},
      {"stripe_key", "Invalid API Key provided: " + stripe, stripe},
      {"npm_token", "//registry.npmjs.org/:_authToken=" + npm, npm},
      {"pypi_token", "[pypi]\nusername = __token__\npassword = " + pypi, pypi},
      {"openai_key", "OPENAI_API_KEY=" + openai + " set in .env", openai},
      {"anthropic_key", "ANTHROPIC_API_KEY=" + anthropic, anthropic},
      {"jwt", "Authorization: Bearer " + jwt, jwt},
      {"private_key", "$ cat deploy/id_rsa\n" + pem + "\nthat is the deploy key", body},
      {"private_key", "key was " + cut_pem, body.substr(0, 40)},
      {"url_password", "DATABASE_URL=postgres://app_user:Nn8Hcc26zwoF@db.internal:5432/shop",
       "app_user:Nn8Hcc26zwoF"},
      {"password", "Server=sql01;Database=orders;User Id=sa;Password=Tr0ub4dor&3x;", "Tr0ub4dor&3x"},
      {"password", "db_password: hunter2x9", "hunter2x9"},
      {"secret", "client_secret: " + Repeat("k3J9sL0pQ2wE", 32), Repeat("k3J9sL0pQ2wE", 32)},
      {"token", "refresh_token = \"" + Repeat("a8f3c9e1b7d24k6m", 40) + "\"", Repeat("a8f3c9e1b7d24k6m", 40)},
  };
}

TEST(Redact, EveryPlantedSecretBecomesItsMarker) {
  for (const Planted& planted : PlantedSecrets()) {
    std::string text = planted.text;
    const int64_t count = Redact(text);
    EXPECT_GE(count, 1) << planted.kind << ": " << text;
    EXPECT_EQ(text.find(planted.secret), std::string::npos) << planted.kind << ": " << text;
    EXPECT_NE(text.find(RedactionMarker(planted.kind)), std::string::npos)
        << planted.kind << ": " << text;
    // The text around the secret stays, and a second pass finds nothing.
    const std::string once = text;
    EXPECT_EQ(Redact(text), 0) << text;
    EXPECT_EQ(text, once);
  }
}

TEST(Redact, OrdinaryTextIsLeftByteForByte) {
  const std::string_view texts[] = {
      "token: 4096\nmax_tokens = 8192",
      "password = getPassword()\nconst secret = process.env.APP_SECRET;",
      "api_key: ${OPENAI_API_KEY}\npassword: <your-password>\npassword=********",
      "Fixed the tokenizer in src/token_counting.h; token_count = next_token_index + 1",
      "commit 3f9a2c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f touched src/auth/login.go",
      "uuid 123e4567-e89b-12d3-a456-426614174000, sha256 "
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "see https://github.com/acme/app/blob/main/README.md and http://localhost:3000/api",
      "the task-runner and disk-usage-reporter-2024 scripts; sk-learn is not a key",
      "-----BEGIN PUBLIC KEY----- is fine to share",
      "secret: the trick is to run make clean first",
  };
  for (std::string_view original : texts) {
    std::string text(original);
    EXPECT_EQ(Redact(text), 0) << text;
    EXPECT_EQ(text, original);
  }
}

}  // namespace
}  // namespace tessera::handoff
