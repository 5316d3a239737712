// Texts for exercising the scanner: real source text with planted secrets, and dense
// random mixtures of the fragments the rules look for. Header-only so the benchmark can
// share it.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"

namespace kestrum::testing {

// Up to `max_bytes` of UTF-8 headers under /usr/include, whole files in path order.
inline std::string source_corpus(std::size_t max_bytes) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && (it->path().extension() == ".h" || it->path().extension() == ".hpp")) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string corpus;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!is_valid_utf8(content)) continue;
    if (corpus.size() + content.size() > max_bytes) break;
    corpus += content;
  }
  return corpus;
}

inline std::string random_chars(std::mt19937_64& random, std::size_t count, std::string_view alphabet) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(alphabet[random() % alphabet.size()]);
  return out;
}

inline constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// One secret of every rule, and one random high-entropy value.
inline std::vector<std::string> secret_samples(std::mt19937_64& random) {
  return {
      "-----BEGIN RSA PRIVATE KEY-----",
      "ghp_" + random_chars(random, 36, kAlnum),
      "github_pat_" + random_chars(random, 40, kAlnum),
      "glpat-" + random_chars(random, 20, kAlnum),
      "AKIA" + random_chars(random, 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"),
      "aws_secret_access_key = " + random_chars(random, 40, kBase64),
      "xoxb-" + random_chars(random, 10, "0123456789") + "-" + random_chars(random, 24, kAlnum),
      "https://discord.com/api/webhooks/" + random_chars(random, 18, "0123456789") + "/" +
          random_chars(random, 68, kAlnum),
      "sk_live_" + random_chars(random, 24, kAlnum),
      "AIza" + random_chars(random, 35, kAlnum),
      "eyJ" + random_chars(random, 20, kAlnum) + ".eyJ" + random_chars(random, 30, kAlnum) + "." +
          random_chars(random, 43, kAlnum),
      "Authorization: Bearer " + random_chars(random, 40, kAlnum),
      "DB_PASSWORD=" + random_chars(random, 12, kAlnum),
      "\"api_key\": \"" + random_chars(random, 16, kAlnum) + "\"",
      "nonce = " + random_chars(random, 40, kBase64),
      "value " + random_chars(random, 40, kAlnum) + "+" + random_chars(random, 8, kAlnum),
  };
}

// `corpus` with the samples planted after line feeds, `count` of them in all.
inline std::string with_planted_secrets(const std::string& corpus, std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = corpus.find('\n', random() % std::max<std::size_t>(corpus.size(), 1));
    if (at != std::string::npos) cuts.push_back(at + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  std::size_t copied = 0;
  for (const std::size_t cut : cuts) {
    out.append(corpus, copied, cut - copied);
    const auto samples = secret_samples(random);
    out += samples[random() % samples.size()];
    out += '\n';
    copied = cut;
  }
  out.append(corpus, copied, std::string::npos);
  return out;
}

template <std::size_t N>
std::string_view pick(std::mt19937_64& random, const std::array<std::string_view, N>& choices) {
  return choices[random() % N];
}

// Random white space: mostly none or a space, sometimes line ends and Unicode spaces.
inline std::string random_space(std::mt19937_64& random) {
  static constexpr std::array<std::string_view, 20> kSpaces{
      "",       "",       "",       "",       " ",      " ",      "\t",     "\n",     "\r\n", "\n\n  ",
      "\u00A0", "\u2003", "\u3000", "\u0085", "\u2028", "\u1680", "\u205F", "\u202F", "\v",   "\f"};
  std::string out;
  const auto count = random() % 3;
  for (std::uint64_t i = 0; i < count; ++i) out += pick(random, kSpaces);
  return out;
}

// Something shaped like a secret of one of the rules, often slightly off: a wrong
// prefix, a short or long tail, a missing separator, odd case, spaces and line ends.
inline std::string secret_shape(std::mt19937_64& random, bool fold_aliases) {
  static constexpr std::string_view kToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.";
  static constexpr std::array<std::string_view, 14> kPrefixes{
      "ghp_", "gho_",  "ghx_",  "github_pat_", "glpat-",   "glpat_",   "AKIA",
      "ASIA", "xoxb-", "xoxq-", "sk_live_",    "rk_test_", "sk_prod_", "AIza"};
  static constexpr std::array<std::string_view, 16> kKeywords{
      "password",         "PASSWORD", "Passwd",     "token",       "TOKEN",
      "secret",           "api_key",  "API-KEY",    "apikey",      "private_key",
      "privateKey",       "nonce",    "credential", "signing_key", "aws_secret_access_key",
      "SECRET_ACCESS_KEY"};
  static constexpr std::array<std::string_view, 6> kSeparators{"=", "=", ":", " : ", "==", ";"};
  static constexpr std::array<std::string_view, 5> kQuotes{"", "", "\"", "'", "\"'"};
  switch (random() % 6) {
    case 0: {
      const std::string_view prefix = pick(random, kPrefixes);
      if (prefix == "AKIA" || prefix == "ASIA") {
        return std::string(prefix) + random_chars(random, 14 + random() % 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
      }
      const std::size_t length = prefix == "AIza" ? 33 + random() % 5 : 14 + random() % 26;
      return std::string(prefix) + random_chars(random, length, kToken.substr(0, 62 + random() % 4));
    }
    case 1: {
      static constexpr std::array<std::string_view, 5> kHosts{"discord.com", "discordapp.com", "canary.discord.com",
                                                              "ptb.discordapp.com", "canary.discordapp.com"};
      return "https://" + std::string(pick(random, kHosts)) + "/api/webhooks/" +
             random_chars(random, 8 + random() % 6, "0123456789") + ((random() % 4) ? "/" : "") +
             random_chars(random, 15 + random() % 15, kToken);
    }
    case 2:
      return "eyJ" + random_chars(random, 6 + random() % 6, kToken.substr(0, 64)) + ((random() % 5) ? "." : "") +
             random_chars(random, 6 + random() % 6, kToken.substr(0, 64)) + "." +
             random_chars(random, 6 + random() % 10, kToken.substr(0, 64));
    case 3: {
      static constexpr std::array<std::string_view, 5> kKinds{"", "RSA ", "OPENSSH ", "EC ", "rsa "};
      static constexpr std::array<std::string_view, 3> kEnds{"PRIVATE KEY-----", "PRIVATE KEY----", "PUBLIC KEY-----"};
      return "-----BEGIN " + std::string(pick(random, kKinds)) + std::string(pick(random, kEnds));
    }
    case 4:
      return std::string((random() % 2) ? "Bearer" : "bearer") + random_space(random) + " " +
             random_chars(random, 15 + random() % 15,
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~+/=-");
    default: {
      std::string out = random_space(random);
      const std::string quote(pick(random, kQuotes));
      if (random() % 2) out += quote;
      if (random() % 3 == 0) out += random_chars(random, 1 + random() % 4, "ABCDXYZ_09");
      if (fold_aliases && random() % 4 == 0) out += "DB\u017F_";
      // U+017F and U+212A are "s" and "k" to a case-insensitive rule.
      static constexpr std::array<std::string_view, 6> kAliasedKeywords{"pa\u017F\u017Fword", "to\u212Aen",
                                                                        "\u017Fecret",        "api_\u212Aey",
                                                                        "\u017Figning_key",   "SECRET_ACCE\u017FS_KEY"};
      out += fold_aliases && random() % 3 == 0 ? pick(random, kAliasedKeywords) : pick(random, kKeywords);
      if (random() % 3 == 0) out += random_chars(random, 1 + random() % 4, "ABCDXYZ_09");
      out += quote + random_space(random) + std::string(pick(random, kSeparators)) + random_space(random);
      if (random() % 6 == 0) out += "#";
      out += quote + random_chars(random, 3 + random() % 40, kBase64) + quote;
      return out;
    }
  }
}

// Dense random text built from what the rules and their windows turn on: keywords in
// mixed case, separators, quotes, ASCII and Unicode white space, line ends, vendor
// prefixes, runs of token characters, and whole secret shapes. With `fold_aliases` it
// also holds U+017F and U+212A, which case-insensitive rules treat as "s" and "k".
inline std::string tricky_text(std::mt19937_64& random, std::size_t bytes, bool fold_aliases) {
  static constexpr std::array<std::string_view, 78> kFragments{"password",
                                                               "PASSWORD",
                                                               "PassWord",
                                                               "passwd",
                                                               "token",
                                                               "TOKEN",
                                                               "Token",
                                                               "api_key",
                                                               "API-KEY",
                                                               "apikey",
                                                               "private_key",
                                                               "PRIVATE-KEY",
                                                               "privatekey",
                                                               "secret",
                                                               "SECRET",
                                                               "aws_secret_access_key",
                                                               "AWS_SECRET_ACCESS_KEY",
                                                               "secretaccesskey",
                                                               "secret_access_key",
                                                               "Bearer",
                                                               "bearer",
                                                               "BEARER",
                                                               "nonce",
                                                               "credential",
                                                               "signing_key",
                                                               "signing-key",
                                                               "signingkey",
                                                               "=",
                                                               "=",
                                                               ":",
                                                               " = ",
                                                               ": ",
                                                               "\"",
                                                               "'",
                                                               " ",
                                                               " ",
                                                               "\t",
                                                               "\n",
                                                               "\n",
                                                               "\r\n",
                                                               "\n\n",
                                                               "\r",
                                                               "\u00A0",
                                                               "\u2003",
                                                               "\u3000",
                                                               "\u0085",
                                                               "\u2028",
                                                               "\u1680",
                                                               "#",
                                                               "-----BEGIN ",
                                                               "RSA ",
                                                               "OPENSSH ",
                                                               "PRIVATE KEY-----",
                                                               "github_pat_",
                                                               "ghp_",
                                                               "gho_",
                                                               "ghr_",
                                                               "glpat-",
                                                               "AKIA",
                                                               "ASIA",
                                                               "xoxb-",
                                                               "xoxs-",
                                                               "https://",
                                                               "discord.com",
                                                               "discordapp.com",
                                                               "canary.",
                                                               "ptb.",
                                                               "/api/webhooks/",
                                                               "sk_live_",
                                                               "rk_test_",
                                                               "AIza",
                                                               "eyJ",
                                                               ".",
                                                               "/",
                                                               "+",
                                                               "-",
                                                               "_",
                                                               "\u00E9"};
  std::string out;
  while (out.size() < bytes) {
    const auto roll = random() % 100;
    if (roll < 40) {
      out += kFragments[random() % kFragments.size()];
    } else if (roll < 55) {
      // Half of them stand apart, so that word boundaries hold around them.
      const bool apart = random() % 2;
      if (apart) out += ' ';
      out += secret_shape(random, fold_aliases);
      if (apart) out += ' ';
    } else if (roll < 70) {
      out += random_chars(random, 1 + random() % 40, kAlnum);
    } else if (roll < 82) {
      out += random_chars(random, 10 + random() % 290,
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=_-");
    } else if (roll < 87) {
      out += random_chars(random, 8 + random() % 8, "0123456789");
    } else if (roll < 94) {
      out += random_chars(random, 1 + random() % 6, " \t\n");
    } else if (fold_aliases && roll < 97) {
      out += (random() % 2) ? "\u017F" : "\u212A";
    } else {
      out += "\u65E5\u672C";
    }
  }
  return out;
}

}  // namespace kestrum::testing
