// Where an account's tokens live between runs: a JSON file of its own
// (directory 0700, file 0600, replaced atomically), or a command the user
// gives (a keyring) that reads and writes the same JSON.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/descriptor.h"
#include "util/secret.h"

namespace quillo {

struct StoredTokens {
  Secret refreshToken;
  Secret accessToken;
  std::optional<std::chrono::system_clock::time_point> expiresAt;
  std::string scope;
  std::string tokenEndpoint;
};

// The JSON of tokens; TokensFromJson gives none for text that is not.
std::string TokensToJson(const StoredTokens& tokens);
std::optional<StoredTokens> TokensFromJson(std::string_view json);

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // None when nothing is stored yet. Throws OAuthClientError (kStore).
  virtual std::optional<StoredTokens> Load() = 0;
  // Throws OAuthClientError (kStore).
  virtual void Save(const StoredTokens& tokens) = 0;
  // Held from before a Load to after the Save of a refresh, so that two
  // runs do not both spend one refresh token: a server that rotates them
  // takes the second use for a stolen token and revokes the login. Waits
  // for another run's lock; an invalid descriptor where the store cannot
  // lock. Throws OAuthClientError (kStore).
  virtual Descriptor Lock() { return {}; }
};

// $XDG_STATE_HOME/quillo/oauth2/ACCOUNT.json, else under $HOME/.local/state.
std::filesystem::path DefaultTokenStorePath(std::string_view account);

std::unique_ptr<TokenStore> MakeFileTokenStore(std::filesystem::path path);
// `sh -c COMMAND load` prints the JSON (nothing when none is stored);
// `sh -c COMMAND save` reads it on its standard input.
std::unique_ptr<TokenStore> MakeCommandTokenStore(std::string command,
                                                  std::chrono::milliseconds timeLimit);

}  // namespace quillo
