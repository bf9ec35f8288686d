// login, register, get_saved_auth, refresh_user and logout.
#include "service/commands.hpp"
#include "service/http_client.hpp"
#include "service/token_store.hpp"

namespace tarvex::service {

namespace {

// Shared by login and register: only the path and the rejection text differ.
asio::awaitable<Result<json>> sign_in(AppData& data, Endpoint ep, std::string path, std::string email,
    std::string password, const char* rejected)
{
    json credentials{{"email", std::move(email)}, {"password", std::move(password)}};
    auto reply = co_await send(std::move(ep), Method::post, std::move(path), std::nullopt, std::move(credentials));
    if (!reply)
        co_return fail(reply.error());
    auto value = read_json(*reply);
    if (!value)
        co_return fail(value.error());
    // The body is parsed before the status is judged, so a rejection whose body is not JSON fails
    // with the decoding text, not the rejection text.
    if (!is_success(*reply))
        co_return fail(string_field(*value, "error").value_or(rejected));
    // A success without a string token still answers the value and leaves the in-memory token as
    // it was.
    if (auto token = string_field(*value, "token")) {
        write_token(data, *token);
        (void)save_token(*token); // a failed save only means the session will not outlive this run
    }
    co_return value;
}

} // namespace

asio::awaitable<Result<json>> login(AppData& data, Endpoint ep, std::string email, std::string password)
{
    // Not a coroutine: it hands back sign_in's awaitable, whose parameters own the moved strings;
    // the literal has static storage, so it outlives the call.
    return sign_in(data, std::move(ep), "/auth/login", std::move(email), std::move(password),
        "Неверный email или пароль");
}

asio::awaitable<Result<json>> register_account(AppData& data, Endpoint ep, std::string email, std::string password)
{
    return sign_in(data, std::move(ep), "/auth/register", std::move(email), std::move(password), "Ошибка регистрации");
}

asio::awaitable<Result<json>> get_saved_auth(AppData& data, Endpoint ep)
{
    auto token = load_token();
    // No stored token answers null: no session, not an error.
    if (!token)
        co_return nullptr;
    auto reply = co_await send(std::move(ep), Method::get, "/user/profile", token, std::nullopt);
    if (!reply)
        co_return fail(reply.error()); // no answer says nothing about the token: keep it
    // Any non-2xx answer, e.g. 401, drops the stored token and answers null, as if none had been
    // saved.
    if (!is_success(*reply)) {
        clear_token();
        co_return nullptr;
    }
    auto profile = read_json(*reply);
    if (!profile)
        co_return fail(profile.error());
    // The token becomes the session's only once the profile has parsed; the answer is {"user":
    // profile}.
    write_token(data, std::move(*token));
    json answer{{"user", std::move(*profile)}};
    co_return answer;
}

asio::awaitable<Result<json>> refresh_user(AppData& data, Endpoint ep)
{
    auto token = read_token(data);
    // Works from the in-memory token, unlike get_saved_auth, and a rejected profile leaves that
    // token in place.
    if (!token)
        co_return fail("not authenticated");
    auto reply = co_await send(std::move(ep), Method::get, "/user/profile", token, std::nullopt);
    if (!reply)
        co_return fail(reply.error());
    if (!is_success(*reply))
        co_return fail("profile status " + status_line(reply->status));
    co_return read_json(*reply);
}

asio::awaitable<json> logout(AppData& data, std::function<asio::awaitable<void>()> teardown)
{
    if (read_connected(data)) {
        // The teardown's outcome does not matter: the session ends disconnected anyway.
        try {
            if (teardown)
                co_await teardown();
        } catch (...) {
        }
        // Cleared even when teardown threw, since the exception was swallowed above.
        write_connected(data, false);
    }
    // Cleared in memory and in the store, whether or not a tunnel was up.
    write_token(data, std::nullopt);
    clear_token();
    co_return nullptr;
}

} // namespace tarvex::service
