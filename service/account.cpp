// login, register, get_saved_auth, refresh_user and logout.
#include "service/commands.hpp"
#include "service/http_client.hpp"
#include "service/token_store.hpp"

namespace tarvex::service {

namespace {

// Shared by login and register: only the path and the rejection text differ.
Result<json> sign_in(AppData& data, const Endpoint& ep, std::string_view path, const std::string& email,
    const std::string& password, const char* rejected)
{
    auto reply = send(ep, Method::post, path, std::nullopt, json{{"email", email}, {"password", password}});
    if (!reply)
        return fail(reply.error());
    auto value = read_json(*reply);
    if (!value)
        return fail(value.error());
    if (!is_success(*reply))
        return fail(string_field(*value, "error").value_or(rejected));
    if (auto token = string_field(*value, "token")) {
        write_token(data, *token);
        (void)save_token(*token); // a failed save only means the session will not outlive this run
    }
    return value;
}

} // namespace

Result<json> login(AppData& data, const Endpoint& ep, const std::string& email, const std::string& password)
{
    return sign_in(data, ep, "/auth/login", email, password, "Неверный email или пароль");
}

Result<json> register_account(AppData& data, const Endpoint& ep, const std::string& email, const std::string& password)
{
    return sign_in(data, ep, "/auth/register", email, password, "Ошибка регистрации");
}

Result<json> get_saved_auth(AppData& data, const Endpoint& ep)
{
    auto token = load_token();
    if (!token)
        return nullptr;
    auto reply = send(ep, Method::get, "/user/profile", token, std::nullopt);
    if (!reply)
        return fail(reply.error()); // no answer says nothing about the token: keep it
    if (!is_success(*reply)) {
        clear_token();
        return nullptr;
    }
    auto profile = read_json(*reply);
    if (!profile)
        return fail(profile.error());
    write_token(data, std::move(*token));
    return json{{"user", std::move(*profile)}};
}

Result<json> refresh_user(AppData& data, const Endpoint& ep)
{
    auto token = read_token(data);
    if (!token)
        return fail("not authenticated");
    auto reply = send(ep, Method::get, "/user/profile", token, std::nullopt);
    if (!reply)
        return fail(reply.error());
    if (!is_success(*reply))
        return fail("profile status " + status_line(reply->status));
    return read_json(*reply);
}

json logout(AppData& data, const std::function<void()>& teardown)
{
    if (read_connected(data)) {
        // The teardown's outcome does not matter: the session ends disconnected anyway.
        try {
            if (teardown)
                teardown();
        } catch (...) {
        }
        write_connected(data, false);
    }
    write_token(data, std::nullopt);
    clear_token();
    return nullptr;
}

} // namespace tarvex::service
