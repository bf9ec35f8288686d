// Placeholder bodies until the service client lands.
#include "service/commands.hpp"

namespace tarvex::service {

// Every command below except logout answers this same failure.
static Result<json> not_yet() { return fail("not implemented yet"); }

Result<json> login(AppData&, const Endpoint&, const std::string&, const std::string&) { return not_yet(); }
Result<json> register_account(AppData&, const Endpoint&, const std::string&, const std::string&) { return not_yet(); }
Result<json> get_saved_auth(AppData&, const Endpoint&) { return not_yet(); }
Result<json> refresh_user(AppData&, const Endpoint&) { return not_yet(); }
// Clears only the in-memory token and answers null, so logout never fails and runs no teardown.
json logout(AppData& data, const std::function<void()>&) { write_token(data, std::nullopt); return nullptr; }
Result<json> get_servers(const Endpoint&) { return not_yet(); }
asio::awaitable<Result<json>> ping_server(std::string) { co_return not_yet(); }
Result<json> check_for_updates(const Endpoint&, std::string_view) { return not_yet(); }

} // namespace tarvex::service

#include "service/token_store.hpp"

namespace tarvex::service {
// Answers an empty path; load_token always finds nothing, so a saved session is never restored.
std::filesystem::path token_dir() { return {}; }
std::optional<std::string> load_token() { return std::nullopt; }
// Always fails, which sign_in ignores: the token then lives only for this run.
Status save_token(const std::string&) { return fail("not implemented yet"); }
void clear_token() {}
} // namespace tarvex::service
